#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

// A two-way binding to a value its owner keeps: the view reads the current value when it needs it
// and writes through `set`. Main thread only, like the views that hold one.
template <class T>
struct WorkbenchBinding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    // A binding to a variable that outlives the binding.
    static WorkbenchBinding to(T& variable)
    {
        return {[&variable] { return variable; }, [&variable](const T& value) { variable = value; }};
    }

    // A binding to the `get`/`set` pair of `owner` that reads a default value and writes nothing once
    // the owner is gone (a command may run after its page's store was replaced). `get` is called with
    // the owner, `set` with the owner and the value: member functions or callables.
    template <class Owner, class Getter, class Setter>
    static WorkbenchBinding guarded(Owner* owner, Getter get, Setter set)
    {
        QPointer<Owner> guard(owner);
        return {[guard, get] { return guard ? T(std::invoke(get, *guard.data())) : T(); },
                [guard, set](const T& value) {
                    if (guard)
                        std::invoke(set, *guard.data(), value);
                }};
    }

    // This binding while `owner` lives (a default value, no writes after), calling `written` after
    // each write through it.
    WorkbenchBinding whileAlive(QObject* owner, std::function<void()> written = {}) const
    {
        QPointer<QObject> guard(owner);
        return {[guard, get = get] { return guard ? get() : T(); },
                [guard, set = set, written = std::move(written)](const T& value) {
                    if (!guard)
                        return;
                    set(value);
                    if (written)
                        written();
                }};
    }
};
