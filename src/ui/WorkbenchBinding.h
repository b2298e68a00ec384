#pragma once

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
    // the owner is gone (a command may run after its page's store was replaced).
    template <class Owner, class Setter>
    static WorkbenchBinding guarded(Owner* owner, const T& (Owner::*get)() const, Setter set)
    {
        QPointer<Owner> guard(owner);
        return {[guard, get] { return guard ? (guard.data()->*get)() : T(); },
                [guard, set](const T& value) {
                    if (guard)
                        (guard.data()->*set)(value);
                }};
    }
};
