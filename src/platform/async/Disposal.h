#pragma once

#include <memory>
#include <tuple>

// Destroys large structures on a background thread, so the work that used them does not wait for
// their teardown (freeing a parsed 10 000-page document takes longer than some whole exports).
// Objects are destroyed one at a time, in the order they were handed over. Whatever is still
// queued when the process exits is destroyed before exit returns; objects handed over after that
// are destroyed on the spot.
namespace Disposal {

// Hands `object` over; it is destroyed on the disposal thread once this was its last owner. The
// caller must not use anything the object still points into from another thread at the same time,
// except through reference counts.
void later(std::shared_ptr<void> object);

template <typename T>
void later(std::unique_ptr<T> object)
{
    if (object)
        later(std::shared_ptr<void>(std::move(object)));
}

// Hands the given owners' objects over when the scope ends, on every way out, in the order given
// (a writer before the sources it refers to). Each owner (a unique_ptr or shared_ptr) is left empty.
template <typename... Owners>
class HandOverOnExit {
public:
    explicit HandOverOnExit(Owners&... owners) : owners_(owners...) {}
    ~HandOverOnExit()
    {
        std::apply([](auto&... owner) { (later(std::move(owner)), ...); }, owners_);
    }
    HandOverOnExit(const HandOverOnExit&) = delete;
    HandOverOnExit& operator=(const HandOverOnExit&) = delete;

private:
    std::tuple<Owners&...> owners_;
};

// Blocks until everything handed over before the call is destroyed. Never call it from a
// destructor that runs on the disposal thread.
void drain();

} // namespace Disposal
