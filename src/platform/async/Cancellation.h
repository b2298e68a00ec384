#pragma once

#include <exception>
#include <stop_token>

// Cancellation is its own outcome: it carries no message, so a missed guard can never show it.
class TaskCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// The cancellation token of the work running on this thread. BackgroundWorker installs the
// caller's token for the duration of an operation, so deep code (page loops, renderPreview,
// FilePublisher) can check for cancellation without every signature carrying a token.
namespace Cancellation {

// The token installed on this thread; a default (never cancelled) token when none is.
std::stop_token current();

// True when the current token asks to stop.
bool isCancelled();

// Throws TaskCancelled when the current token asks to stop.
void check();

// Throws TaskCancelled when `token` asks to stop.
void check(const std::stop_token& token);

// From now on every token counts as cancelled, on every thread: for a process that is ending and
// wants its running work to unwind (removing its temporary files) rather than finish. Any thread;
// cannot be undone.
void cancelEverything();

// True when `error` holds a TaskCancelled; false for any other failure and for no error at all.
bool isCancellation(const std::exception_ptr& error);

// Installs `token` as the current one for this thread for the scope's lifetime.
class Scope {
public:
    explicit Scope(std::stop_token token);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::stop_token previous_;
};

} // namespace Cancellation
