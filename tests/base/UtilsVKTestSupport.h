// The fixture of the value and date utility tests: the host bound, the messages filled, no exception pending
// before a test, and what a test left unpinned (exceptions, date objects) swept after it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/Messages.h"
#include "host/Host.h"
#include "tests/support/PendingException.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

class UtilsVKFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::bindHost();
        fillMessageTable();
        context = host::currentContext();
        host::clearPendingException(context);
    }
    void TearDown() override {
        host::clearPendingException(context);
        host::sweep();
    }

    // Expects vendrake.SQLParseException with `message` pending, then clears it.
    void expectRaised(const std::string& message) {
        testsupport::expectPendingThenClear(context, "vendrake.SQLParseException", message);
    }

    Context context = nullptr;
};
