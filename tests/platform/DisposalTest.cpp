#include "platform/async/Disposal.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Records the thread that destroys it and its place in the order of destructions.
struct Recorder {
    struct Log {
        std::mutex mutex;
        std::vector<int> order;
        std::vector<std::thread::id> threads;
    };
    Recorder(Log& log, int id) : log(log), id(id) {}
    ~Recorder()
    {
        std::lock_guard lock(log.mutex);
        log.order.push_back(id);
        log.threads.push_back(std::this_thread::get_id());
    }
    Log& log;
    int id;
};

TEST(Disposal, DestroysInHandOverOrderOffTheCallingThread)
{
    Recorder::Log log;
    for (int i = 0; i < 5; ++i)
        Disposal::later(std::make_unique<Recorder>(log, i));
    Disposal::drain();
    ASSERT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (std::thread::id thread : log.threads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(Disposal, AnObjectStillOwnedElsewhereOutlivesTheHandOver)
{
    Recorder::Log log;
    auto shared = std::make_shared<Recorder>(log, 7);
    Disposal::later(std::shared_ptr<void>(shared));
    Disposal::drain();
    EXPECT_TRUE(log.order.empty());
    shared.reset(); // the last owner destroys it, here
    ASSERT_EQ(log.order, (std::vector<int>{7}));
    EXPECT_EQ(log.threads.front(), std::this_thread::get_id());
}

// A writer must go before the sources it refers to: the owners are handed over in the order given,
// also when the scope is left by an exception, and are left empty.
TEST(Disposal, HandOverOnExitKeepsTheOrderGivenOnEveryWayOut)
{
    for (const bool throws : {false, true}) {
        Recorder::Log log;
        auto first = std::make_unique<Recorder>(log, 1);
        auto second = std::make_shared<Recorder>(log, 2);
        std::unique_ptr<Recorder> none;
        try {
            const Disposal::HandOverOnExit handover{first, none, second};
            if (throws)
                throw std::runtime_error("left early");
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
        Disposal::drain();
        ASSERT_EQ(log.order, (std::vector<int>{1, 2})) << "throws=" << throws;
        for (std::thread::id thread : log.threads)
            EXPECT_NE(thread, std::this_thread::get_id());
    }
}

} // namespace
