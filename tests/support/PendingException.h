// Checking the exception a call left pending in a host context.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/Host.h"

namespace testsupport {

// Expects an exception of class `className` with `message` pending in `context`, then clears it.
inline void expectPendingThenClear(Context context, const std::string& className,
                                   const std::string& message) {
    EXPECT_EQ(host::pendingExceptionClass(context), className) << message;
    EXPECT_EQ(host::pendingExceptionMessage(context), message);
    host::clearPendingException(context);
}

}  // namespace testsupport
