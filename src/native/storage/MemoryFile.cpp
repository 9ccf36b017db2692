// MemoryFile operations (layout and invariants in MemoryFile.h).
#include "storage/MemoryFile.h"

#include <cstring>

#include "base/Messages.h"

namespace vendrake::engine {

namespace {

bool outsideBuffer(Context context, const StorageFile* file, int32_t count) {
    // Summed in 64 bits so a position near INT32_MAX cannot wrap; with byteSize 100 and filePos
    // 96, 4 bytes pass and 5 are refused.
    if (count >= 0 && file->filePos >= 0 && static_cast<int64_t>(file->filePos) + count <= file->byteSize)
        return false;
    raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION,
               file->filePos);  // "Invalid file position: %d."
    return true;
}

// Takes any position, even a negative one; the next read, write or view checks it.
void memorySeekTo(StorageFile* file, int32_t pos) {
    file->filePos = pos;
}

// Leaves filePos where it was, so after a shrink it can lie past the end until the next seek.
bool memoryResizeTo(Context context, StorageFile* file, int32_t newSize) {
    if (newSize < 0) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_FILE_POSITION, newSize);
        return false;
    }
    if (newSize == 0) {
        vm.privateXfree(file->memBuf);
        file->memBuf = nullptr;
        file->byteSize = 0;
        return true;
    }
    auto* buffer = static_cast<uint8_t*>(file->memBuf ? vm.privateXrealloc(file->memBuf, newSize)
                                                      : vm.privateXmalloc(newSize));
    if (!buffer) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    // Growing from 100 to 160 zeroes bytes 100 to 159 before the new size makes them readable.
    if (newSize > file->byteSize) memset(buffer + file->byteSize, 0, newSize - file->byteSize);
    file->memBuf = buffer;
    file->byteSize = newSize;
    return true;
}

bool memoryReadNext(Context context, StorageFile* file, void* dst, int32_t count) {
    if (outsideBuffer(context, file, count)) return false;
    memcpy(dst, file->memBuf + file->filePos, count);
    file->filePos += count;
    return true;
}

// Does not grow the buffer, so appending needs a resize first; a refused write changes neither
// content nor filePos.
bool memoryWriteNext(Context context, StorageFile* file, const void* src, int32_t count) {
    if (outsideBuffer(context, file, count)) return false;
    memcpy(file->memBuf + file->filePos, src, count);
    file->filePos += count;
    return true;
}

// Points into memBuf itself, so the bytes stay valid only until a resize or close; a range that
// does not fit gives null without an exception.
const uint8_t* memoryViewNext(StorageFile* file, int32_t count) {
    if (count < 0 || file->filePos < 0 || static_cast<int64_t>(file->filePos) + count > file->byteSize)
        return nullptr;
    const uint8_t* bytes = file->memBuf + file->filePos;
    file->filePos += count;
    return bytes;
}

bool memoryCloseStorage(Context, StorageFile* file) {
    vm.privateXfree(file->memBuf);
    file->memBuf = nullptr;
    // With the size at zero, later reads of one byte or more are refused.
    file->byteSize = 0;
    return true;
}

}  // namespace

const StorageOps memoryFileOps = {memorySeekTo,    memoryResizeTo,     memoryReadNext,
                                  memoryWriteNext, memoryCloseStorage, memoryViewNext};

}  // namespace vendrake::engine
