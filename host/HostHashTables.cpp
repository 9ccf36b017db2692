// Host hash tables: 32-bit keys to one 8-byte value, read either as an int32 or as a pointer.
//
// Storage (HashTable::impl) is one plain block: a header, then a power-of-two array of slots searched by
// linear probing. Removal shifts the following slots back, so there are no tombstones. The table grows to
// twice its slots when it would pass three quarters full; when growing fails, an entry is still added while
// a free slot remains, and otherwise the put fails and sets `error`.
#include <cstring>

#include "host/HostInternal.h"

namespace host {
namespace {

struct Slot {
    int32_t key;
    int32_t used;
    int64_t value;
};

struct Storage {
    uint32_t slotCount;  // a power of two
    uint32_t reserved;
};

Slot* slotsOf(Storage* storage) {
    return reinterpret_cast<Slot*>(storage + 1);
}

constexpr uint32_t SMALLEST = 8;

Storage* storageOf(HashTable* table) {
    return table ? static_cast<Storage*>(table->impl) : nullptr;
}

uint32_t spread(int32_t key) {
    uint32_t h = static_cast<uint32_t>(key) * 0x9E3779B1u;
    return h ^ (h >> 16);
}

Storage* newStorage(uint32_t slotCount) {
    Storage* storage = static_cast<Storage*>(
        privateXmalloc(sizeof(Storage) + sizeof(Slot) * static_cast<size_t>(slotCount)));
    if (storage) storage->slotCount = slotCount;
    return storage;
}

uint32_t slotCountFor(int64_t entries) {
    uint32_t count = SMALLEST;
    while (count < (1u << 30) && entries * 4 > static_cast<int64_t>(count) * 3) count *= 2;
    return count;
}

// The slot of the key, or the free slot where it belongs.
Slot* findSlot(Storage* storage, int32_t key) {
    uint32_t mask = storage->slotCount - 1;
    for (uint32_t i = spread(key) & mask;; i = (i + 1) & mask) {
        Slot* slot = &slotsOf(storage)[i];
        if (!slot->used || slot->key == key) return slot;
    }
}

Slot* findEntry(HashTable* table, int32_t key) {
    Storage* storage = storageOf(table);
    if (!storage) return nullptr;
    Slot* slot = findSlot(storage, key);
    return slot->used ? slot : nullptr;
}

bool grow(HashTable* table, uint32_t slotCount) {
    Storage* old = storageOf(table);
    Storage* storage = newStorage(slotCount);
    if (!storage) return false;
    for (uint32_t i = 0; old && i < old->slotCount; i++)
        if (slotsOf(old)[i].used) *findSlot(storage, slotsOf(old)[i].key) = slotsOf(old)[i];
    privateXfree(old);
    table->impl = storage;
    return true;
}

// Stores a value under the key; an existing entry is overwritten only when `overwrite` is set.
bool put(HashTable* table, int32_t key, int64_t value, bool overwrite) {
    if (!table) return false;
    if (Slot* existing = findEntry(table, key)) {
        if (overwrite) existing->value = value;
        return true;
    }
    Storage* storage = storageOf(table);
    uint32_t wanted = slotCountFor(static_cast<int64_t>(table->size) + 1);
    if (!storage || wanted > storage->slotCount) {
        bool grown = grow(table, wanted);
        storage = storageOf(table);
        if (!grown && (!storage || static_cast<uint32_t>(table->size) + 1 >= storage->slotCount)) {
            table->error = 1;
            return false;
        }
    }
    Slot* slot = findSlot(storage, key);
    *slot = Slot{key, 1, value};
    table->size++;
    return true;
}

int64_t pointerBits(void* value) {
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

void* bitsPointer(int64_t bits) {
    void* value = nullptr;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Detaches the storage first, so a visit that touches the table finds it empty.
template <typename Visit>
void freeTable(HashTable* table, Visit visit) {
    Storage* storage = storageOf(table);
    if (!storage) return;
    table->impl = nullptr;
    table->size = 0;
    for (uint32_t i = 0; i < storage->slotCount; i++)
        if (slotsOf(storage)[i].used && slotsOf(storage)[i].value)
            visit(bitsPointer(slotsOf(storage)[i].value));
    privateXfree(storage);
}

}  // namespace

HashTable htNew(int32_t capacity) {
    HashTable table{nullptr, 0, 0};
    table.impl = newStorage(slotCountFor(capacity < 0 ? 0 : capacity));
    return table;
}

int32_t htGet32(HashTable* table, int32_t key) {
    Slot* slot = findEntry(table, key);
    return slot ? static_cast<int32_t>(slot->value) : 0;
}

int32_t htGet32Inv(HashTable* table, int32_t key) {
    Slot* slot = findEntry(table, key);
    return slot ? static_cast<int32_t>(slot->value) : -1;
}

bool htPut32(HashTable* table, int32_t key, int32_t value) {
    return put(table, key, value, true);
}
bool htPut32IfNew(HashTable* table, int32_t key, int32_t value) {
    return put(table, key, value, false);
}

void* htGetPtr(HashTable* table, int32_t key) {
    Slot* slot = findEntry(table, key);
    return slot ? bitsPointer(slot->value) : nullptr;
}

bool htPutPtr(HashTable* table, int32_t key, void* value) {
    return put(table, key, pointerBits(value), true);
}

void htRemove(HashTable* table, int32_t key) {
    Slot* slot = findEntry(table, key);
    if (!slot) return;
    Storage* storage = storageOf(table);
    uint32_t mask = storage->slotCount - 1;
    uint32_t hole = static_cast<uint32_t>(slot - slotsOf(storage));
    slotsOf(storage)[hole].used = 0;
    table->size--;
    // Move back every following entry whose home lies at or before the hole, so searches stay unbroken.
    for (uint32_t i = (hole + 1) & mask; slotsOf(storage)[i].used; i = (i + 1) & mask) {
        uint32_t home = spread(slotsOf(storage)[i].key) & mask;
        bool reachesHole = ((i - home) & mask) >= ((i - hole) & mask);
        if (!reachesHole) continue;
        slotsOf(storage)[hole] = slotsOf(storage)[i];
        slotsOf(storage)[i].used = 0;
        hole = i;
    }
}

void htFree(HashTable* table, VisitElementFunc freeElement) {
    freeTable(table, [&](void* element) {
        if (freeElement) freeElement(element);
    });
}

void htFreeContext(Context context, HashTable* table, VisitElementContextFunc freeElement) {
    freeTable(table, [&](void* element) {
        if (freeElement) freeElement(context, element);
    });
}

}  // namespace host
