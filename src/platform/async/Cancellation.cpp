/*
 * Keeps one stop token for each thread and one flag for the whole process; work counts as
 * cancelled when either asks. Scopes exchange the thread's token on entry and put the old one back
 * on exit, so they nest.
 */
#include "platform/async/Cancellation.h"

#include <atomic>

namespace Cancellation {
namespace {
thread_local std::stop_token currentToken;
// Publishes no other data, so relaxed access is enough.
std::atomic<bool> everything{false};
}

std::stop_token current() { return currentToken; }

bool isCancelled() { return currentToken.stop_requested() || everything.load(std::memory_order_relaxed); }

void check()
{
    if (isCancelled())
        throw TaskCancelled();
}

void check(const std::stop_token& token)
{
    if (token.stop_requested() || everything.load(std::memory_order_relaxed))
        throw TaskCancelled();
}

void cancelEverything() { everything.store(true, std::memory_order_relaxed); }

Scope::Scope(std::stop_token token) : previous_(std::move(currentToken)) { currentToken = std::move(token); }

Scope::~Scope() { currentToken = std::move(previous_); }

bool isCancellation(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        // Rethrowing is how the stored exception's type gets tested.
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace Cancellation
