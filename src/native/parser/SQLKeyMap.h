// A small map from 32-bit keys to positions, held in a statement heap: the FROM alias map of a parse and
// the occurrence map of a WHERE or HAVING clause. It lives and dies with the heap, so nothing has to be
// freed on any path (success, refusal or an out-of-memory unwind).
#pragma once

#include <cstdint>

#include "base/HostApi.h"

namespace vendrake::engine {

inline constexpr int32_t KEY_MAP_CAPACITY = 254;  // entries
inline constexpr int32_t KEY_MAP_SLOTS = 512;     // power of two, at least twice the capacity

struct KeyMap {
    int32_t keys[KEY_MAP_SLOTS];
    int16_t positions[KEY_MAP_SLOTS];  // position + 1; 0 marks a free slot
    int32_t size;
};

// Allocates an empty map from the heap (throws HeapOutOfMemory on an armed heap that is exhausted).
KeyMap* newKeyMap(Heap heap);
// The position stored under `key`, or -1 when absent (a null map holds nothing).
int32_t keyMapGet(const KeyMap* map, int32_t key);
inline bool keyMapHas(const KeyMap* map, int32_t key) {
    return keyMapGet(map, key) >= 0;
}
// Stores or replaces `key` -> `position` (0..32766); false when the map already holds KEY_MAP_CAPACITY
// other keys.
bool keyMapPut(KeyMap* map, int32_t key, int32_t position);

}  // namespace vendrake::engine
