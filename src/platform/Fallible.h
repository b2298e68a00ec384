#pragma once

#include <exception>
#include <optional>
#include <utility>

// One item of a batch that goes on past failures: the value, or the error that stands in its place.
// Exactly one of the two is set. A value type; safe to pass between threads like `T` itself.
template <class T>
class Fallible {
public:
    static Fallible success(T value) { return Fallible(std::move(value), nullptr); }
    static Fallible failure(std::exception_ptr error) { return Fallible(std::nullopt, std::move(error)); }
    template <class E>
    static Fallible failure(const E& error)
    {
        return failure(std::make_exception_ptr(error));
    }

    bool succeeded() const { return value_.has_value(); }
    // The value of a success; nothing for a failure.
    const std::optional<T>& value() const { return value_; }
    // The error of a failure; null for a success.
    const std::exception_ptr& error() const { return error_; }

private:
    Fallible(std::optional<T> value, std::exception_ptr error) : value_(std::move(value)), error_(std::move(error)) {}
    std::optional<T> value_;
    std::exception_ptr error_;
};
