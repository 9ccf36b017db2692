// Plain allocator, heaps and the allocation failure countdown.
#include <gtest/gtest.h>

#include <cstring>

#include "host/Host.h"

namespace {

// Exercises the host's plain allocator and private heaps without starting the host. It checks that
// new and regrown bytes are zero, that heap pieces do not overlap, and that an armed failure hits
// exactly the counted allocation. The two countdowns outlive a test, so the fixture disarms both
// in TearDown; one left armed would make an allocation in a later test fail.
class HostMemory : public ::testing::Test {
  protected:
    void TearDown() override {
        host::failPlainAllocationAfter(0);
        host::failHeapAllocationAfter(0);
    }
};

bool allZero(const void* block, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; i++)
        if (bytes[i]) return false;
    return true;
}

TEST_F(HostMemory, PlainBlocksAndTheirGrowthAreZeroFilled) {
    char* block = static_cast<char*>(host::privateXmalloc(100));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(allZero(block, 100));
    std::memset(block, 0xAB, 100);
    block = static_cast<char*>(host::privateXrealloc(block, 5000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char>(block[99]), 0xAB);
    EXPECT_TRUE(allZero(block + 100, 4900));
    // Bytes 10 to 19 still held 0xAB before the cut, so the growth to 20 must clear them even if
    // the block never moves.
    block = static_cast<char*>(host::privateXrealloc(block, 10));
    block = static_cast<char*>(host::privateXrealloc(block, 20));
    EXPECT_TRUE(allZero(block + 10, 10)) << "bytes cut off and grown back are zero again";
    host::privateXfree(block);
    host::privateXfree(nullptr);
    void* fresh = host::privateXrealloc(nullptr, 8);
    EXPECT_TRUE(allZero(fresh, 8));
    host::privateXfree(fresh);
}

TEST_F(HostMemory, HeapPiecesAreZeroFilledAlignedAndDistinct) {
    Heap heap = host::privateHeapCreate();
    ASSERT_NE(heap, nullptr);
    // Small sizes follow large ones, such as 3 after 70000, and pieces stay filled with 0xFF, so a
    // piece handed out over an earlier one fails the zero check.
    for (size_t size : {1, 7, 16, 100, 3000, 5000, 70000, 3, 200000, 9}) {
        char* piece = static_cast<char*>(host::heapAlloc(heap, size));
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % 8, 0u);
        EXPECT_TRUE(allZero(piece, size)) << size;
        std::memset(piece, 0xFF, size);  // a later piece must not overlap this one
    }
    char* copy = host::hstrdup("person", heap);
    EXPECT_STREQ(copy, "person");
    EXPECT_EQ(host::hstrdup(nullptr, heap), nullptr);
    host::heapDestroyPrivate(heap);
}

TEST_F(HostMemory, ArmedHeapThrowsAndUnarmedHeapReturnsNull) {
    Heap heap = host::privateHeapCreate();
    host::failHeapAllocationAfter(1);
    EXPECT_EQ(host::heapAlloc(heap, 10), nullptr);
    EXPECT_NE(host::heapAlloc(heap, 10), nullptr) << "only the counted allocation fails";
    // From here on a failed allocation in this heap throws, where the same failure above returned
    // null.
    ASSERT_EQ(host::privateHeapSetJump(heap), 0);
    host::failHeapAllocationAfter(2);
    EXPECT_NE(host::heapAlloc(heap, 10), nullptr);
    EXPECT_THROW(host::heapAlloc(heap, 10), HeapOutOfMemory);
    EXPECT_THROW(host::heapAlloc(heap, SIZE_MAX / 2), HeapOutOfMemory) << "a real failure throws too";
    host::heapDestroyPrivate(heap);
}

TEST_F(HostMemory, CountdownFailsTheNthPlainAllocation) {
    int64_t before = host::allocationsMade();
    host::failPlainAllocationAfter(3);
    void* first = host::privateXmalloc(8);
    // Creating a heap counts as a plain allocation, here the second, which is why the third count
    // falls on the next privateXmalloc.
    Heap second = host::privateHeapCreate();
    void* third = host::privateXmalloc(8);
    void* fourth = host::privateXmalloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    EXPECT_NE(host::heapAlloc(second, 8), nullptr) << "heap allocations have a countdown of their own";
    // Three privateXmalloc calls, one heap creation and one heapAlloc make five: the failed call
    // is counted as well.
    EXPECT_EQ(host::allocationsMade(), before + 5);

    host::failPlainAllocationAfter(1);
    EXPECT_EQ(host::privateHeapCreate(), nullptr);
    host::failPlainAllocationAfter(1);
    EXPECT_EQ(host::privateXrealloc(first, 64), nullptr);
    EXPECT_NE(first, nullptr) << "a failed realloc keeps the block";
    host::privateXfree(first);
    host::privateXfree(fourth);
    host::heapDestroyPrivate(second);
}

}  // namespace
