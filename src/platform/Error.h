#pragma once

#include <QString>

#include <exception>
#include <string>

// Base of every error that carries a Chinese message for the user. Components derive small error
// types from it whose cases carry the fixed messages; cancellation is not one of them.
class UserError : public std::exception {
public:
    virtual QString message() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string what_;
};

// A failed system call. The message is Chinese: strerror is English and users read these.
class SystemError : public UserError {
public:
    explicit SystemError(int code) : code_(code) {}
    int code() const { return code_; }
    QString message() const override;
    static QString describe(int code);

private:
    int code_;
};

// Throws SystemError(errno) when `result` is negative; returns it otherwise.
long checkSystemCall(long result);
