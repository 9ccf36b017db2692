// Library start-up and shutdown, and the result-size cache.
#include <gtest/gtest.h>

#include "Vendrake.h"
#include "host/Host.h"
#include "query/QuerySizeCache.h"
#include "tests/support/TestSupport.h"
#include "vendrake/Library.hpp"

using namespace vendrake::engine;

namespace {

// Exercises the result-size cache by itself, then makes LibOpen fail at one allocation after
// another until it succeeds. Both tests start the engine first; the second shuts it down again and
// opens it by hand, so that it can watch the engine's globals stay null after each failure, become
// set on success and return to null after LibClose.
TEST(VendrakeQuerySizeCache, KeepsTwoValuesPerShapeAndOverwritesThem) {
    testsupport::startEngine();
    int32_t first = -1, second = -1;
    EXPECT_FALSE(querySizeCacheGet(0x5EED, &first, &second));
    // A pair of zeros is a real entry: only the return value tells it from an absent one.
    ASSERT_TRUE(querySizeCachePut(0x5EED, 0, 0));
    ASSERT_TRUE(querySizeCacheGet(0x5EED, &first, &second));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    ASSERT_TRUE(querySizeCachePut(0x5EED, 4096, -7));
    ASSERT_TRUE(querySizeCacheGet(0x5EED, &first, &second));
    EXPECT_EQ(first, 4096);
    EXPECT_EQ(second, -7);
    ASSERT_TRUE(querySizeCachePut(-1, INT32_MAX, INT32_MIN));
    ASSERT_TRUE(querySizeCacheGet(-1, &first, &second));
    EXPECT_EQ(first, INT32_MAX);
    EXPECT_EQ(second, INT32_MIN);
}

TEST(VendrakeStartup, OutOfMemoryAtEveryStartupAllocationFailsCleanly) {
    testsupport::startEngine();
    vendrake::shutdown();  // the library is started by hand below, then closed again
    Context context = host::currentContext();
    StartupRecord startup{nullptr, host::lookup, nullptr, context};
    bool opened = false;
    int failures = 0;
    for (int64_t n = 1; n < 2000 && !opened; n++) {
        SCOPED_TRACE(n);
        // Round n fails the n-th plain allocation; start-up succeeds once it needs fewer than n.
        host::failPlainAllocationAfter(n);
        int32_t result = LibOpen(&startup);
        host::failPlainAllocationAfter(0);
        if (result == 1) {
            opened = true;
            break;
        }
        failures++;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(host::pendingExceptionClass(context), "java.lang.OutOfMemoryError");
        // A failed start must leave no half-built tables, because the next round calls LibOpen
        // again on the same globals.
        EXPECT_EQ(connectionRegistry.impl, nullptr);
        EXPECT_EQ(querySizeCache.impl, nullptr);
        host::clearPendingException(context);
    }
    EXPECT_TRUE(opened);
    EXPECT_GE(failures, 3);  // the registry, the size cache and the keyword table at least
    EXPECT_NE(connectionClass, nullptr);
    EXPECT_NE(connectionRegistry.impl, nullptr);
    LibClose();
    EXPECT_EQ(connectionRegistry.impl, nullptr);
    EXPECT_EQ(connectionClass, nullptr);
}

}  // namespace
