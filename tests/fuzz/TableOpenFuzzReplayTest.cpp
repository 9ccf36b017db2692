// The table-open fuzz target's input function in the ordinary build: inputs run one after another leave no
// host objects behind (each input's exceptions and strings are swept), so a long fuzzing run keeps its
// memory flat.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/Host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(TableOpenFuzzReplay, InputsOneAfterAnotherLeaveNoObjectsBehind) {
    // A .db file of 8 bytes, too short for a header, and a .dbo file of one byte: refused every time.
    const std::vector<uint8_t> damaged = {8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 'x'};
    LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
    int64_t live = host::liveObjectCount();
    for (int i = 0; i < 200; i++) LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
    EXPECT_EQ(host::liveObjectCount(), live);
}

}  // namespace
