/*
 * Open-addressing hash table with linear probing: lookup and insert walk the same slots from a
 * key's hash, wrapping at the end.
 */
#include "parser/SQLKeyMap.h"

namespace vendrake::engine {

namespace {

uint32_t firstSlot(int32_t key) {
    return (static_cast<uint32_t>(key) * 0x9E3779B1u) >> 23;  // 9 bits: 0..511
}

}  // namespace

KeyMap* newKeyMap(Heap heap) {
    // Nothing is set here, so the block must come zeroed: zero positions mean free slots.
    return static_cast<KeyMap*>(vm.heapAlloc(heap, sizeof(KeyMap)));
}

int32_t keyMapGet(const KeyMap* map, int32_t key) {
    if (!map) return -1;
    for (uint32_t slot = firstSlot(key), probes = 0; probes < KEY_MAP_SLOTS;
         slot = (slot + 1) & (KEY_MAP_SLOTS - 1), probes++) {
        // Entries are never removed, so a free slot proves the key absent.
        if (map->positions[slot] == 0) return -1;
        if (map->keys[slot] == key) return map->positions[slot] - 1;
    }
    return -1;
}

bool keyMapPut(KeyMap* map, int32_t key, int32_t position) {
    for (uint32_t slot = firstSlot(key), probes = 0; probes < KEY_MAP_SLOTS;
         slot = (slot + 1) & (KEY_MAP_SLOTS - 1), probes++) {
        if (map->positions[slot] != 0 && map->keys[slot] != key) continue;
        if (map->positions[slot] == 0) {
            // Checked only for a new key, so replacing still works in a full map.
            if (map->size >= KEY_MAP_CAPACITY) return false;
            map->size++;
        }
        map->keys[slot] = key;
        map->positions[slot] = static_cast<int16_t>(position + 1);
        return true;
    }
    return false;
}

}  // namespace vendrake::engine
