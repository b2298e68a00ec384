#pragma once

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
};
