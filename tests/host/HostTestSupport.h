// The fixture of host tests that work in the current context: the host started, no exception pending, and
// unpinned objects swept before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "host/Host.h"

namespace hosttest {

class HostContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::start();
        context = host::currentContext();
        host::clearPendingException(context);
        host::sweep();
    }
    void TearDown() override {
        host::clearPendingException(context);
        host::sweep();
    }
    Context context = nullptr;
};

// Two threads taking turns: each waits for a stage number the other advances to.
class Stages {
  public:
    void waitFor(int wanted) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return stage_ == wanted; });
    }
    void advance() {
        std::lock_guard guard(lock_);
        stage_++;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int stage_ = 0;
};

}  // namespace hosttest
