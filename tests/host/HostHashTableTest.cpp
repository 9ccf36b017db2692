// Host hash tables: absent values, overwriting, removal, growth, storage failure and freeing.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "host/Host.h"

namespace {

// Checks the host's integer-keyed hash table: what getters answer for missing keys, how puts and
// removals change the size, and what happens when storage runs out. A long random run is compared
// with a std::map, and the freeing tests pass callbacks that report through file-level variables,
// since a callback receives just the element and, in one form, the context.
TEST(HostHashTable, AbsentKeysGiveTheDefaultsOfEachGetter) {
    HashTable table = host::htNew(10);
    ASSERT_NE(table.impl, nullptr);
    EXPECT_EQ(host::htGet32(&table, 5), 0);
    EXPECT_EQ(host::htGet32Inv(&table, 5), -1);
    EXPECT_EQ(host::htGetPtr(&table, 5), nullptr);
    ASSERT_TRUE(host::htPut32(&table, 5, 0));
    // htGet32 answers 0 for a missing key too, so only the Inv getter, with its -1, can tell a
    // stored zero from nothing.
    EXPECT_EQ(host::htGet32Inv(&table, 5), 0) << "a stored zero is not absent";
    host::htFree(&table, nullptr);
    EXPECT_EQ(table.impl, nullptr);
    // A freed table can still be asked and answers as an empty one.
    EXPECT_EQ(host::htGet32Inv(&table, 5), -1);
}

TEST(HostHashTable, PutOverwritesAndPutIfNewDoesNot) {
    HashTable table = host::htNew(0);
    int a = 1, b = 2;
    EXPECT_TRUE(host::htPut32(&table, -7, 10));
    EXPECT_TRUE(host::htPut32(&table, -7, 11));
    // True here means that storage did not fail, not that 12 was stored: the key exists and keeps
    // 11.
    EXPECT_TRUE(host::htPut32IfNew(&table, -7, 12));
    EXPECT_EQ(host::htGet32(&table, -7), 11);
    EXPECT_TRUE(host::htPut32IfNew(&table, 8, 13));
    EXPECT_EQ(host::htGet32(&table, 8), 13);
    EXPECT_TRUE(host::htPutPtr(&table, 9, &a));
    EXPECT_TRUE(host::htPutPtr(&table, 9, &b));
    EXPECT_EQ(host::htGetPtr(&table, 9), &b);
    EXPECT_EQ(table.size, 3);
    host::htRemove(&table, 8);
    // Removing a key that is already gone changes nothing, so the size drops from 3 to 2 and not
    // to 1.
    host::htRemove(&table, 8);
    EXPECT_EQ(table.size, 2);
    EXPECT_EQ(host::htGet32Inv(&table, 8), -1);
    EXPECT_EQ(host::htGet32(&table, -7), 11);
    host::htFree(&table, nullptr);
}

TEST(HostHashTable, MatchesAMapThroughThousandsOfPutsAndRemovals) {
    HashTable table = host::htNew(4);
    std::map<int32_t, int32_t> expected;
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(7);
    for (int step = 0; step < 30000; step++) {
        int32_t key = static_cast<int32_t>(random() % 5000) - 2500;  // collisions and negative keys
        if (random() % 3 == 0) {
            host::htRemove(&table, key);
            expected.erase(key);
        } else {
            ASSERT_TRUE(host::htPut32(&table, key, step));
            expected[key] = step;
        }
    }
    ASSERT_EQ(table.size, static_cast<int32_t>(expected.size()));
    for (int32_t key = -2500; key < 2500; key++) {
        auto found = expected.find(key);
        // Stored values are step numbers from 0 up, so -1 can only mean an absent key.
        ASSERT_EQ(host::htGet32Inv(&table, key), found == expected.end() ? -1 : found->second) << key;
    }
    host::htFree(&table, nullptr);
}

int freedCount = 0;
void countFree(void* element) {
    freedCount += *static_cast<int*>(element);
}
void countFreeWithContext(Context context, void* element) {
    // Adds nothing without a context, so a missing one shows up as a wrong sum.
    if (context) freedCount += *static_cast<int*>(element);
}

TEST(HostHashTable, FreeVisitsEveryPointerOnce) {
    int values[100];
    HashTable table = host::htNew(10);
    for (int i = 0; i < 100; i++) {
        values[i] = i;
        ASSERT_TRUE(host::htPutPtr(&table, i * 1000, &values[i]));
    }
    freedCount = 0;
    host::htFree(&table, countFree);
    // The numbers 0 to 99 add up to 4950; skipping or repeating a non-zero element would change
    // the sum.
    EXPECT_EQ(freedCount, 4950);
    EXPECT_EQ(table.size, 0);

    host::start();
    table = host::htNew(2);
    host::htPutPtr(&table, 1, &values[40]);
    host::htPutPtr(&table, 2, &values[2]);
    freedCount = 0;
    host::htFreeContext(host::currentContext(), &table, countFreeWithContext);
    EXPECT_EQ(freedCount, 42);
}

HashTable* tableBeingFreed = nullptr;
void removeWhileFreeing(void* element) {
    // Each element points to its own key, so the callback removes the very entry that is being
    // freed.
    host::htRemove(tableBeingFreed, *static_cast<int*>(element));
}

TEST(HostHashTable, AFreeFunctionMayTouchTheTable) {
    int keys[] = {1, 2, 3};
    HashTable table = host::htNew(3);
    // The loop variable is a reference, so the stored addresses are those of the array and not of
    // a temporary copy.
    for (int& key : keys) host::htPutPtr(&table, key, &key);
    tableBeingFreed = &table;
    host::htFree(&table, removeWhileFreeing);
    EXPECT_EQ(table.impl, nullptr);
}

TEST(HostHashTable, StorageFailuresAreReported) {
    host::failPlainAllocationAfter(1);
    HashTable empty = host::htNew(10);
    EXPECT_EQ(empty.impl, nullptr);
    EXPECT_EQ(empty.size, 0);

    HashTable table = host::htNew(1);
    int32_t key = 0;
    for (;; key++) {  // every attempt to grow fails: the table fills the slots it has, then refuses
        // Armed again before each put, as a put that needs no storage leaves the failure waiting
        // while one that tries to grow uses it up.
        host::failPlainAllocationAfter(1);
        if (!host::htPut32(&table, key, key)) break;
    }
    host::failPlainAllocationAfter(0);
    EXPECT_EQ(table.error, 1);
    EXPECT_GE(key, 6);
    // key is the first one refused; keys 0 to key - 1 went in, which makes exactly key entries.
    EXPECT_EQ(table.size, key);
    EXPECT_EQ(host::htGet32Inv(&table, key), -1);
    for (int32_t k = 0; k < key; k++) ASSERT_EQ(host::htGet32(&table, k), k);
    EXPECT_TRUE(host::htPut32(&table, key, key)) << "growing works again";
    host::htFree(&table, nullptr);
}

}  // namespace
