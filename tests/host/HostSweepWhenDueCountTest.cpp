// sweepWhenDue skips its work when there is none: no sweep below a batch, and no count of the context's
// sweeps unless the thread left objects unrooted since it was last counted. Objects another thread unpinned
// must still be spared until that thread passes sweepWhenDue, and freed after.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/Host.h"
#include "host/ManagedClasses.h"
#include "tests/host/HostTestSupport.h"

namespace {

class HostSweepWhenDueCount : public hosttest::HostContextTest {
  protected:
    TCObject unpinnedDate() {
        TCObject date = host::createObject(context, managed::DATE_CLASS);
        host::setObjectLock(date, 0);
        return date;
    }
};

TEST_F(HostSweepWhenDueCount, WorkOnlyWhileObjectsWaitAndTheCountMatters) {
    EXPECT_FALSE(host::sweepWhenDueHasWork()) << "swept registry";
    int64_t before = host::liveObjectCount();
    unpinnedDate();
    EXPECT_TRUE(host::sweepWhenDueHasWork()) << "this thread left an object unrooted";
    host::sweepWhenDue();
    EXPECT_FALSE(host::sweepWhenDueHasWork()) << "counted, and fewer than a batch wait";
    EXPECT_EQ(host::liveObjectCount(), before + 1) << "no sweep below a batch";
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
    EXPECT_FALSE(host::sweepWhenDueHasWork());
}

TEST_F(HostSweepWhenDueCount, ABatchOfWaitingObjectsIsSwept) {
    int64_t before = host::liveObjectCount();
    for (size_t i = 0; i + 1 < host::SWEEP_BATCH; i++) unpinnedDate();
    host::sweepWhenDue();
    EXPECT_EQ(host::liveObjectCount(), before + static_cast<int64_t>(host::SWEEP_BATCH) - 1);
    unpinnedDate();
    EXPECT_TRUE(host::sweepWhenDueHasWork());
    host::sweepWhenDue();
    EXPECT_EQ(host::liveObjectCount(), before);
    EXPECT_FALSE(host::sweepWhenDueHasWork());
}

// The other thread's unpinned object survives the main thread's sweeps until that thread passes
// sweepWhenDue, even after a call of sweepWhenDue with nothing of its own waiting.
TEST_F(HostSweepWhenDueCount, AnotherThreadsObjectIsFreedOnlyAfterItsThreadWasCounted) {
    int64_t before = host::liveObjectCount();
    hosttest::Stages stages;
    std::thread other([&] {
        host::sweepWhenDue();  // nothing of its own waits: no work
        TCObject returned = host::createStringObjectFromCharP(host::currentContext(), "result", -1);
        host::setObjectLock(returned, 0);
        stages.advance();  // 1: main sweeps, the string must survive
        stages.waitFor(2);
        EXPECT_EQ(stringLength(returned), 6);
        host::sweepWhenDue();  // counted: the string is no longer on its way anywhere
        stages.advance();      // 3: main sweeps again
        stages.waitFor(4);
        host::releaseCurrentContext();
    });
    stages.waitFor(1);
    host::sweep();
    host::sweepWhenDue();
    EXPECT_EQ(host::liveObjectCount(), before + 1);
    stages.advance();
    stages.waitFor(3);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
    stages.advance();
    other.join();
}

}  // namespace
