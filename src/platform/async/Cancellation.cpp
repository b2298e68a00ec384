#include "platform/async/Cancellation.h"

namespace Cancellation {
namespace {
thread_local std::stop_token currentToken;
}

std::stop_token current() { return currentToken; }

bool isCancelled() { return currentToken.stop_requested(); }

void check()
{
    if (currentToken.stop_requested())
        throw TaskCancelled();
}

void check(const std::stop_token& token)
{
    if (token.stop_requested())
        throw TaskCancelled();
}

Scope::Scope(std::stop_token token) : previous_(std::move(currentToken)) { currentToken = std::move(token); }

Scope::~Scope() { currentToken = std::move(previous_); }

bool isCancellation(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace Cancellation
