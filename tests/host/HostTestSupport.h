// The fixture of host tests that work in the current context: the host started, no exception pending, and
// unpinned objects swept before and after each test.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace hosttest
