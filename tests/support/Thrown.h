#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>

// The error of type E that `action` throws; a test failure when it throws another or nothing.
template <typename E>
E thrownBy(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("nothing thrown");
}
