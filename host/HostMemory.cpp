// Plain allocator and heaps (arenas) of the host, both zero-filling, with a failure countdown for tests.
//
// Plain blocks carry a 16-byte header holding the usable size, so privateXrealloc can zero what it adds:
//
//   | offset | size | meaning                      |
//   |--------|------|------------------------------|
//   | 0      | 8    | usable size in bytes         |
//   | 8      | 8    | unused (keeps 16-byte alignment) |
//   | 16     | size | the caller's bytes           |
//
// A heap is a chain of chunks. Allocation takes 16-byte aligned pieces from the newest chunk; a chunk that
// is too small is followed by a new one twice its size (4 KB up to 64 KB); a request bigger than that gets
// a chunk of its own. Pieces are never freed one by one: heapDestroyPrivate frees every chunk.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/HostInternal.h"

struct HostHeap {
    struct Chunk* chunks;  // newest first
    bool armed;            // a failed allocation throws HeapOutOfMemory
    size_t nextChunkSize;
};

struct Chunk {
    Chunk* next;
    size_t capacity;
    size_t used;
    size_t reserved;  // keeps the payload 16-byte aligned
};

namespace host {
namespace {

constexpr size_t HEADER = 16;
constexpr size_t ALIGNMENT = 16;
constexpr size_t FIRST_CHUNK = 4096;
constexpr size_t LARGEST_CHUNK = 65536;
constexpr size_t LARGEST_REQUEST = size_t{1} << 31;  // bigger requests (usually wrapped sizes) fail

std::atomic<int64_t> plainCountdown{0};
std::atomic<int64_t> heapCountdown{0};
std::atomic<int64_t> allocationCount{0};

// Counts one allocation and tells whether the countdown says it must fail.
bool injectedFailure(std::atomic<int64_t>& countdown) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    int64_t left = countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
    }
    return false;
}

size_t* headerOf(const void* block) {
    return reinterpret_cast<size_t*>(static_cast<char*>(const_cast<void*>(block)) - HEADER);
}

size_t alignUp(size_t size) {
    return (size + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
}

char* payload(Chunk* chunk) {
    return reinterpret_cast<char*>(chunk + 1);
}

Chunk* newChunk(size_t capacity) {
    void* memory = std::calloc(1, sizeof(Chunk) + capacity);
    if (!memory) return nullptr;
    Chunk* chunk = static_cast<Chunk*>(memory);
    chunk->capacity = capacity;
    return chunk;
}

void* allocateFromChunks(Heap heap, size_t size) {
    if (size > LARGEST_REQUEST) return nullptr;
    size_t needed = alignUp(size == 0 ? 1 : size);
    Chunk* current = heap->chunks;
    if (current && current->capacity - current->used >= needed) {
        void* piece = payload(current) + current->used;
        current->used += needed;
        return piece;
    }
    if (needed > LARGEST_CHUNK / 2) {  // a chunk of its own, kept behind the current one
        Chunk* own = newChunk(needed);
        if (!own) return nullptr;
        own->used = needed;
        if (current) {
            own->next = current->next;
            current->next = own;
        } else {
            heap->chunks = own;
        }
        return payload(own);
    }
    size_t capacity = heap->nextChunkSize;
    while (capacity < needed) capacity *= 2;
    Chunk* chunk = newChunk(capacity);
    if (!chunk) return nullptr;
    if (heap->nextChunkSize < LARGEST_CHUNK) heap->nextChunkSize *= 2;
    chunk->next = heap->chunks;
    heap->chunks = chunk;
    chunk->used = needed;
    return payload(chunk);
}

}  // namespace

namespace detail {

void* rawAlloc(size_t size) {
    if (size > LARGEST_REQUEST) return nullptr;
    void* memory = std::calloc(1, HEADER + size);
    if (!memory) return nullptr;
    *static_cast<size_t*>(memory) = size;
    return static_cast<char*>(memory) + HEADER;
}

void* rawRealloc(void* block, size_t size) {
    if (!block) return rawAlloc(size);
    if (size > LARGEST_REQUEST) return nullptr;
    size_t old = *headerOf(block);
    void* memory = std::realloc(headerOf(block), HEADER + size);
    if (!memory) return nullptr;
    *static_cast<size_t*>(memory) = size;
    char* bytes = static_cast<char*>(memory) + HEADER;
    if (size > old) std::memset(bytes + old, 0, size - old);
    return bytes;
}

void rawFree(void* block) {
    if (block) std::free(headerOf(block));
}

size_t blockSize(const void* block) {
    return block ? *headerOf(block) : 0;
}

}  // namespace detail

void* privateXmalloc(size_t size) {
    if (injectedFailure(plainCountdown)) return nullptr;
    return detail::rawAlloc(size);
}

void* privateXrealloc(void* block, size_t size) {
    if (injectedFailure(plainCountdown)) return nullptr;
    return detail::rawRealloc(block, size);
}

void privateXfree(void* block) {
    detail::rawFree(block);
}

Heap privateHeapCreate() {
    if (injectedFailure(plainCountdown)) return nullptr;
    Heap heap = static_cast<Heap>(std::calloc(1, sizeof(HostHeap)));
    if (heap) heap->nextChunkSize = FIRST_CHUNK;
    return heap;
}

int32_t privateHeapSetJump(Heap heap) {
    if (heap) heap->armed = true;
    return 0;
}

void* heapAlloc(Heap heap, size_t size) {
    if (!heap) return nullptr;
    void* piece = injectedFailure(heapCountdown) ? nullptr : allocateFromChunks(heap, size);
    if (!piece && heap->armed) throw HeapOutOfMemory{};
    return piece;
}

char* hstrdup(const char* text, Heap heap) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(heapAlloc(heap, length + 1));
    if (copy) std::memcpy(copy, text, length);
    return copy;
}

void heapDestroyPrivate(Heap heap) {
    if (!heap) return;
    for (Chunk* chunk = heap->chunks; chunk;) {
        Chunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
    std::free(heap);
}

void heapReset(Heap heap) {
    if (!heap || !heap->chunks) return;
    Chunk* kept = heap->chunks;
    for (Chunk* chunk = kept->next; chunk;) {
        Chunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
    kept->next = nullptr;
    std::memset(payload(kept), 0, kept->used);
    kept->used = 0;
}

void failPlainAllocationAfter(int64_t count) {
    plainCountdown.store(count < 0 ? 0 : count);
}
void failHeapAllocationAfter(int64_t count) {
    heapCountdown.store(count < 0 ? 0 : count);
}
int64_t allocationsMade() {
    return allocationCount.load();
}

}  // namespace host
