// NormalFile: a disk file seen through one write-back cache window.
//
// Window:
//   | field                  | meaning                                                          |
//   |------------------------|------------------------------------------------------------------|
//   | winStart .. winEnd     | file bytes held in cacheBuf[0 .. winEnd - winStart)              |
//   | winCapacity            | allocated bytes of cacheBuf (>= 2048, >= 4 x the largest access)  |
//   | dirtyFrom .. dirtyTo   | bytes changed since the last write-back (empty when !hasDirty)   |
//   | cursor                 | position of the next read or write                               |
//   | filePos                | position after the last seekTo or write                          |
//   | logicalEnd             | nonzero: the file is cut to this size when closed                |
// Invariants:
//   1. winStart <= winEnd <= winStart + winCapacity; dirty bytes lie in [winStart, winStart + winCapacity).
//   2. An access that does not lie wholly in [winStart, winEnd) moves the window to start at the access,
//      writing the dirty bytes back first, except for writes that continue the window's bytes within its
//      capacity (they extend winEnd, so appends stay in the window; the bytes reach the disk at the next
//      write-back) and for reads that the disk answers as they are: with no changes in the window, or, on
//      a file that reads beside its changes (readsBesideChanges), a read lying wholly outside
//      [winStart, winStart + winCapacity), a read is served from held read cache blocks (or, in the second
//      case, from the disk) and leaves the window as it is. A row file's changes are thus written back at
//      the next access elsewhere, where a failed write-back shows. A widened window (widenWindow) never
//      moves for a read wholly outside [winStart, winStart + winCapacity): such a read is served from held
//      blocks, the side buffer or the disk, and a move of it reads the disk past the read cache (the side
//      buffer holds disk bytes, patched by every write-back, emptied by a resize).
//   2a. winEnd is the end of the disk data held, or of what writes put after it.
//   3. Cache bytes past winEnd that no write filled are zero.
//   4. byteSize is never below the end of what reached the disk.
//   5. The changes of `writtenFirst` reach the system before any of this file's: every write-back (a move of
//      the window, a flush, a close) writes them back first, and stops if that fails. One write-back is one
//      positional write, so a process killed during it leaves each row within one page either as it was or
//      as it became; `beforeWriteBack` runs before that write, so the row store can keep the rows across a
//      page boundary of it where a repair finds them (PageJournal.h).
//
// Read cache: a reload fills the window from whole aligned disk blocks of READ_BLOCK bytes kept in memory,
// so that walks that jump around a file (index searches, rows found through an index and their texts) or
// read it in order do not cost a system call per window; a read outside the window that the held blocks
// cover is copied from them and leaves the window where it is. Block b lives in slot b % slots. The slots
// are one allocation: 4 at first, then four times as many once the file has more blocks than slots
// and as many blocks were read from the disk as there are slots (the blocks held move into the new slots).
// Slots are a power of two, never more than the least one that covers the file's blocks (up to its logical
// end when it has one) nor than 4096 (16 MiB); all open files' caches together have at most
// READ_CACHE_BUDGET bytes of slots. So only a file that is read much gets a large cache, a file's slots past
// its blocks are never touched, and memory stays bounded however many files are open. When a cache should
// grow and the budget is spent, the slots of caches of the same connection that went idle are freed, least
// recently used first (reclaimIdleSlots), so the budget follows use instead of staying with the first files
// read; a freed cache starts again from 4 slots at its file's next read.
//   | field          | meaning                                                                  |
//   |----------------|--------------------------------------------------------------------------|
//   | blockNo[s]     | disk block held in slot s, -1 when none                                  |
//   | valid[s]       | bytes of that block on the disk when it was read (< READ_BLOCK: the end) |
//   | data[s]        | READ_BLOCK bytes at data + s * READ_BLOCK                                |
// Invariant: a held block equals what the disk holds. A write-back copies what it wrote into the full blocks
// it covers; it and every resize drop each block that ends short of READ_BLOCK (the file's end), and a
// resize or failed write drops the blocks whose bytes it may have changed.
#include "storage/NormalFile.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/Messages.h"
#include "storage/NormalFileReadCache.h"

namespace vendrake::engine {

namespace {

constexpr int32_t MIN_WINDOW = 2048;
constexpr int32_t ZERO_BLOCK = 64 * 1024;  // zeros a growth writes per system call
constexpr int32_t ERROR_TEXT_CAPACITY = 1025;
constexpr int32_t OWNED_OPEN_ATTEMPTS = 3;
constexpr int32_t OS_FILE_HELD_DATA = -1;  // a file to be created already holds bytes

bool outsideWindow(const StorageFile* file, int32_t count) {
    return file->winCapacity < count || file->cursor < file->winStart ||
           static_cast<int64_t>(file->cursor) + count > file->winEnd;
}

void freeSide(StorageFile* file) {
    vm.privateXfree(file->sideBuf);
    file->sideBuf = nullptr;
    file->sideStart = file->sideEnd = 0;
}

bool reportIfFailed(Context context, int32_t error, const StorageFile* file) {
    if (error == 0) return true;
    raiseFileError(context, error, file->fileName);
    return false;
}

// The window holds no changes: the dirty range is empty, so a later write does not widen it over bytes a
// resize may have cut off since.
void clearDirtyRange(StorageFile* file) {
    file->hasDirty = false;
    file->dirtyFrom = file->winEnd;
    file->dirtyTo = file->winStart;
}

void normalSeekTo(StorageFile* file, int32_t pos) {
    file->cursor = pos;
    file->filePos = pos;
}

// True when [cursor, cursor + count) lies wholly outside what the window may hold (its capacity from
// winStart), so the disk holds those bytes as they are.
bool besideWindowSpan(const StorageFile* file, int32_t count) {
    return static_cast<int64_t>(file->cursor) + count <= file->winStart ||
           file->cursor >= static_cast<int64_t>(file->winStart) + file->winCapacity;
}

// Whether a read beside the window's changes may leave them held: on a file not flushed to the medium
// (index files), and on a file that another file writes back first (a table's text file, whose new texts
// then wait for the row write-back that carries them and its flush).
bool readsBesideChanges(const StorageFile* file) {
    return file->skipOsFlush || file->writtenBefore;
}

// On such a file, a read beside a window with changes (a node read while another waits to be written, an
// older text read while a new one waits for its row) is served from the disk through the read cache, so the
// changes are not written back and the window does not move for it. Bytes past the end of the disk data read
// as zeros, as from a window. Row files keep writing their changes back at the next access elsewhere: the
// handling of failed row writes counts on a failed write-back showing at that access.
bool readBesideWindow(Context context, StorageFile* file, uint8_t* dst, int32_t count) {
    int32_t bytesRead = 0;
    if (!reportIfFailed(context, readThroughCache(file, file->cursor, dst, count, &bytesRead), file))
        return false;
    memset(dst + bytesRead, 0, count - bytesRead);
    file->cursor += count;
    return true;
}

// True when the read cache holds every block of [pos, pos + count) up to the end of the file's data.
bool cacheHoldsSpan(const ReadCache* cache, int32_t pos, int32_t count) {
    int32_t last = static_cast<int32_t>((static_cast<int64_t>(pos) + count - 1) / READ_BLOCK);
    for (int32_t block = pos / READ_BLOCK; block <= last; block++) {
        int32_t slot = slotOf(cache, block);
        if (cache->blockNo[slot] != block) return false;
        if (cache->valid[slot] < READ_BLOCK) return true;  // the end of the file: zeros follow
    }
    return true;
}

// Copies [pos, pos + count) out of held blocks (cacheHoldsSpan), zeros past the end of the file's data.
void copyHeldSpan(const ReadCache* cache, int32_t pos, uint8_t* dst, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        int32_t at = pos + done;
        int32_t slot = slotOf(cache, at / READ_BLOCK);
        int32_t offset = at % READ_BLOCK;
        int32_t available = std::max(cache->valid[slot] - offset, 0);
        int32_t n = std::min(available, count - done);
        memcpy(dst + done, cache->data + static_cast<size_t>(slot) * READ_BLOCK + offset, n);
        done += n;
        if (cache->valid[slot] < READ_BLOCK) break;
    }
    memset(dst + done, 0, count - done);
}

// A read outside the window may be served from held read cache blocks, leaving the window where it is, when
// the disk holds what the read must see: the window has no changes, or (readsBesideChanges) the read lies
// beside them. A row file with changes writes them back at the next access elsewhere instead.
bool heldBlocksServe(const StorageFile* file, int32_t count) {
    return hasSlots(file->readCache) && count > 0 &&
           static_cast<int64_t>(file->cursor) + count <= INT32_MAX &&
           (!file->hasDirty || (readsBesideChanges(file) && besideWindowSpan(file, count)));
}

// The bytes [cursor, cursor + count) inside one held block, or null.
const uint8_t* withinOneHeldBlock(const StorageFile* file, int32_t count) {
    const ReadCache* cache = file->readCache;
    int32_t offset = file->cursor % READ_BLOCK;
    if (offset + count > READ_BLOCK) return nullptr;
    int32_t slot = slotOf(cache, file->cursor / READ_BLOCK);
    if (cache->blockNo[slot] != file->cursor / READ_BLOCK || cache->valid[slot] < offset + count)
        return nullptr;
    return cache->data + static_cast<size_t>(slot) * READ_BLOCK + offset;
}

// Copies [cursor, cursor + count) out of held blocks when they hold all of it, moving past it.
bool copyHeldBlocks(StorageFile* file, uint8_t* dst, int32_t count) {
    noteUse(file->readCache);
    if (const uint8_t* bytes = withinOneHeldBlock(file, count)) {
        memcpy(dst, bytes, count);
    } else {
        if (!cacheHoldsSpan(file->readCache, file->cursor, count)) return false;
        copyHeldSpan(file->readCache, file->cursor, dst, count);
    }
    file->cursor += count;
    return true;
}

bool readFromHeldBlocks(StorageFile* file, uint8_t* dst, int32_t count) {
    return heldBlocksServe(file, count) && copyHeldBlocks(file, dst, count);
}

// ---------------------------------------------------------------------------------------------------------
// The side buffer of a widened window (NormalFile.h). It holds disk bytes as the read cache does: every
// write-back copies what it wrote into it, and a failed write-back or any resize empties it.

void dropSide(StorageFile* file) {
    file->sideStart = file->sideEnd = 0;
}

bool sideHolds(const StorageFile* file, int32_t count) {
    return file->sideBuf && file->cursor >= file->sideStart &&
           static_cast<int64_t>(file->cursor) + count <= file->sideEnd;
}

// A read beside the window that goes forward: the first one, one ahead of the side buffer's start by less
// than twice its size, or one that follows the latest read beside the window by less than its size.
bool readsForward(const StorageFile* file) {
    int64_t at = file->cursor, size = file->winCapacity;
    return file->sideEnd == file->sideStart || (at >= file->sideStart && at < file->sideStart + 2 * size) ||
           (at >= file->besideEnd && at < file->besideEnd + size);
}

void noteBesideRead(StorageFile* file, int32_t count) {
    file->besideEnd =
        static_cast<int32_t>(std::min<int64_t>(INT32_MAX, static_cast<int64_t>(file->cursor) + count));
}

// Fills the side buffer from the cursor in one positional read; the system's error code.
int32_t fillSide(StorageFile* file) {
    dropSide(file);
    int32_t got = 0;
    int32_t error = osReadAt(file, file->cursor, file->sideBuf, file->winCapacity, &got);
    if (error != 0) return error;
    file->sideStart = file->cursor;
    file->sideEnd = file->cursor + got;
    return 0;
}

// Brings the side buffer in line with `count` bytes just written at `from`.
void patchSide(StorageFile* file, int32_t from, const uint8_t* bytes, int32_t count) {
    if (!file->sideBuf) return;
    int64_t first = std::max<int64_t>(file->sideStart, from);
    int64_t last = std::min<int64_t>(file->sideEnd, static_cast<int64_t>(from) + count);
    if (first < last)
        memcpy(file->sideBuf + (first - file->sideStart), bytes + (first - from),
               static_cast<size_t>(last - first));
}

// [cursor, cursor + count) beside a widened window in place: in the side buffer or in one held block.
const uint8_t* viewBesideWidened(StorageFile* file, int32_t count) {
    if (sideHolds(file, count)) return file->sideBuf + (file->cursor - file->sideStart);
    if (!hasSlots(file->readCache) || count <= 0) return nullptr;
    const uint8_t* bytes = withinOneHeldBlock(file, count);
    if (bytes) noteUse(file->readCache);
    return bytes;
}

// A read wholly beside a widened window, which stays where it is: from the side buffer, held blocks, the side
// buffer filled anew (forward reads) or the read cache.
bool readBesideWidened(Context context, StorageFile* file, uint8_t* dst, int32_t count) {
    bool forward = readsForward(file);
    noteBesideRead(file, count);
    if (const uint8_t* bytes = viewBesideWidened(file, count)) {
        memcpy(dst, bytes, count);
        file->cursor += count;
        return true;
    }
    if (hasSlots(file->readCache) && count > 0 && copyHeldBlocks(file, dst, count)) return true;
    if (forward && count <= file->winCapacity) {
        if (!reportIfFailed(context, fillSide(file), file)) return false;
        if (sideHolds(file, count)) {
            memcpy(dst, file->sideBuf + (file->cursor - file->sideStart), count);
            file->cursor += count;
            return true;
        }
    }
    return readBesideWindow(context, file, dst, count);
}

// Reads up to `count` disk bytes from `pos` as osReadAt does, past the read cache: those at the start that
// the side buffer holds from it, the rest in one positional read.
int32_t readPastCache(StorageFile* file, int32_t pos, uint8_t* dst, int32_t count, int32_t* bytesRead) {
    int32_t done = 0;
    if (file->sideBuf && pos >= file->sideStart && pos < file->sideEnd) {
        done = std::min(file->sideEnd - pos, count);
        memcpy(dst, file->sideBuf + (pos - file->sideStart), done);
    }
    int32_t rest = 0;
    int32_t error = done < count ? osReadAt(file, pos + done, dst + done, count - done, &rest) : 0;
    *bytesRead = done + rest;
    return error;
}

// The next `count` bytes in place when the window or one held block has them as a read would see them.
const uint8_t* normalViewNext(StorageFile* file, int32_t count) {
    if (count < 0 || file->cursor < 0) return nullptr;
    const uint8_t* bytes = nullptr;
    if (!outsideWindow(file, count)) {
        bytes = file->cacheBuf + (file->cursor - file->winStart);
    } else if (file->sideBuf && besideWindowSpan(file, count)) {
        if ((bytes = viewBesideWidened(file, count))) noteBesideRead(file, count);
    } else if (heldBlocksServe(file, count) && (bytes = withinOneHeldBlock(file, count))) {
        noteUse(file->readCache);
    }
    if (bytes) file->cursor += count;
    return bytes;
}

bool normalReadNext(Context context, StorageFile* file, void* dst, int32_t count) {
    if (count < 0 || file->cursor < 0) return reportIfFailed(context, EINVAL, file);
    if (outsideWindow(file, count)) {
        if (file->sideBuf && besideWindowSpan(file, count))
            return readBesideWidened(context, file, static_cast<uint8_t*>(dst), count);
        if (readFromHeldBlocks(file, static_cast<uint8_t*>(dst), count)) return true;
        if (readsBesideChanges(file) && file->hasDirty && besideWindowSpan(file, count))
            return readBesideWindow(context, file, static_cast<uint8_t*>(dst), count);
        if (!reloadWindow(context, file, count)) return false;
    }
    memcpy(dst, file->cacheBuf + (file->cursor - file->winStart), count);
    file->cursor += count;
    return true;
}

// True when a write starts inside the window's bytes or at their end and fits its capacity: it stays in the
// window, which then holds the bytes up to the write's end (an append to the end of a file's data does not
// move the window).
bool continuesWindow(const StorageFile* file, int32_t count) {
    return file->cacheBuf && file->cursor >= file->winStart && file->cursor <= file->winEnd &&
           static_cast<int64_t>(file->cursor) + count <=
               static_cast<int64_t>(file->winStart) + file->winCapacity;
}

bool normalWriteNext(Context context, StorageFile* file, const void* src, int32_t count) {
    if (file->readOnly) return reportIfFailed(context, EBADF, file);
    if (count < 0 || file->cursor < 0 || static_cast<int64_t>(file->cursor) + count > INT32_MAX)
        return reportIfFailed(context, EFBIG, file);
    if (outsideWindow(file, count) && !continuesWindow(file, count) && !reloadWindow(context, file, count))
        return false;
    assert(file->cursor + count <= file->winStart + file->winCapacity);
    memcpy(file->cacheBuf + (file->cursor - file->winStart), src, count);
    file->hasDirty = true;
    file->dirtyFrom = std::min(file->dirtyFrom, file->cursor);
    file->cursor += count;
    file->filePos = file->cursor;
    file->dirtyTo = std::max(file->dirtyTo, file->cursor);
    file->winEnd = std::max(file->winEnd, file->cursor);
    return true;
}

bool writeZeros(Context context, StorageFile* file, int32_t from, int32_t count) {
    static const uint8_t zeros[ZERO_BLOCK] = {};
    while (count > 0) {
        int32_t chunk = std::min(count, ZERO_BLOCK);
        int32_t written = 0;
        if (!reportIfFailed(context, osWriteAt(file, from, zeros, chunk, &written), file)) return false;
        from += chunk;
        count -= chunk;
    }
    return true;
}

bool normalResizeTo(Context context, StorageFile* file, int32_t newSize) {
    if (file->readOnly) return reportIfFailed(context, EBADF, file);
    if (newSize < 0) return reportIfFailed(context, EFBIG, file);
    dropCachedBlocks(file, newSize, INT64_MAX);
    dropSide(file);
    if (!reportIfFailed(context, osSetSize(file, newSize), file)) return false;
    if (newSize > file->byteSize && !writeZeros(context, file, file->byteSize, newSize - file->byteSize))
        return false;
    file->byteSize = newSize;
    file->filePos = newSize;
    // Bytes cut off must not come back with a later write-back of the window.
    if (file->winEnd > newSize) file->winEnd = std::max(newSize, file->winStart);
    if (file->dirtyTo > newSize) {
        file->dirtyTo = std::max(newSize, file->dirtyFrom);
        if (file->dirtyTo <= file->dirtyFrom) clearDirtyRange(file);
    }
    return true;
}

bool normalCloseStorage(Context context, StorageFile* file) {
    if (file->osHandle == INVALID_HANDLE) {
        vm.privateXfree(file->cacheBuf);
        file->cacheBuf = nullptr;
        freeReadCache(file);
        freeSide(file);
        return true;
    }
    bool ok = true;
    if (file->readOnly) file->hasDirty = false, file->logicalEnd = 0;
    if (file->hasDirty) ok = writeBackWindow(context, file);
    freeReadCache(file);
    freeSide(file);
    vm.privateXfree(file->cacheBuf);
    file->cacheBuf = nullptr;
    file->winCapacity = file->winStart = file->winEnd = 0;
    file->hasDirty = false;
    if (file->logicalEnd != 0) {
        int32_t error = osSetSize(file, file->logicalEnd);
        if (error != 0 && ok) raiseFileError(context, error, file->fileName);
        if (error == 0) file->byteSize = file->logicalEnd;
        ok = ok && error == 0;
    }
    int32_t error = osClose(file->osHandle);
    file->osHandle = INVALID_HANDLE;
    if (error != 0 && ok) raiseFileError(context, error, file->fileName);
    return ok && error == 0;
}

// Full path: the folder (8-bit), a separator unless it ends in one, the file name.
}  // namespace

bool makeFullPath(Context context, const char* sourcePath, const char* name, JChar* path) {
    size_t folderLength = strlen(sourcePath);
    size_t nameLength = strlen(name);
    bool needsSeparator =
        folderLength > 0 && sourcePath[folderLength - 1] != '/' && sourcePath[folderLength - 1] != '\\';
    if (folderLength + needsSeparator + nameLength + 1 > static_cast<size_t>(PATH_CAPACITY)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, name);  // "Invalid path: %s."
        return false;
    }
    int32_t n = 0;
    for (size_t i = 0; i < folderLength; i++) path[n++] = static_cast<unsigned char>(sourcePath[i]);
    if (needsSeparator) path[n++] = '/';
    for (size_t i = 0; i < nameLength; i++) path[n++] = static_cast<unsigned char>(name[i]);
    path[n] = 0;
    return true;
}

namespace {

bool storeFileName(Context context, StorageFile* file, const char* name) {
    if (strlen(name) >= static_cast<size_t>(FILE_NAME_CAPACITY)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, name);
        return false;
    }
    strcpy(file->fileName, name);
    file->skipOsFlush = strchr(name, '$') != nullptr || strchr(name, '&') != nullptr;
    return true;
}

}  // namespace

const StorageOps normalFileOps = {normalSeekTo,    normalResizeTo,     normalReadNext,
                                  normalWriteNext, normalCloseStorage, normalViewNext};

void raiseFileError(Context context, int32_t errorCode, const char* fileName) {
    char text[ERROR_TEXT_CAPACITY] = {};
    vm.getErrorMessage(errorCode, text, ERROR_TEXT_CAPACITY - 1);
    vm.throwExceptionNamed(context, DRIVER_EXCEPTION, "%s %s", text, fileName);
}

namespace {

bool openOwnedIn(Context context, const char* name, int32_t mode, const char* sourcePath, StorageFile* file,
                 const char* ownerName) {
    memset(file, 0, sizeof *file);
    file->osHandle = INVALID_HANDLE;
    file->cacheGroup = sourcePath;
    if (!storeFileName(context, file, name) || !makeFullPath(context, sourcePath, name, file->fullPath))
        return false;
    file->readOnly = mode == OPEN_READ_ONLY;
    int32_t error = 0;
    for (int32_t attempt = 0; attempt < OWNED_OPEN_ATTEMPTS; attempt++) {
        error = osCreate(file, file->fullPath, mode);
        if (error != 0) break;
        error = osLockExclusive(file);
        // A file deleted or replaced between the open and the lock is not the table's any more: open again.
        if (error == 0 && !osSameFile(file, file->fullPath)) error = OS_FILE_NOT_FOUND;
        if (error == 0) error = osGetSize(file, &file->byteSize);
        if (error == 0 && mode == CREATE_KEEP && file->byteSize > 0) error = OS_FILE_HELD_DATA;
        if (error == 0) return true;
        osClose(file->osHandle);
        file->osHandle = INVALID_HANDLE;
        if (error != OS_FILE_NOT_FOUND) break;
    }
    if (error == OS_FILE_LOCKED)
        raiseError(context, DRIVER_EXCEPTION, Message::TABLE_IN_USE, ownerName);
    else if (error == OS_FILE_HELD_DATA)
        raiseError(context, ALREADY_CREATED_EXCEPTION, Message::TABLE_ALREADY_CREATED,
                   ownerName);  // "Table already created: %s."
    else
        raiseFileError(context, error, name);
    return false;
}

bool openDiskFileIn(Context context, const char* name, int32_t mode, const char* sourcePath,
                    StorageFile* file, int32_t initialWindow) {
    memset(file, 0, sizeof *file);
    file->osHandle = INVALID_HANDLE;
    file->cacheGroup = sourcePath;
    if (!storeFileName(context, file, name) || !makeFullPath(context, sourcePath, name, file->fullPath))
        return false;
    if (initialWindow != -1) {
        file->cacheBuf = static_cast<uint8_t*>(vm.privateXmalloc(std::max(initialWindow, 1)));
        if (!file->cacheBuf) {
            vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
            return false;
        }
        file->winCapacity = initialWindow;
    }
    file->readOnly = mode == OPEN_READ_ONLY;
    int32_t error = osCreate(file, file->fullPath, mode);
    if (error == 0) {
        error = osGetSize(file, &file->byteSize);
        if (error != 0) {
            osClose(file->osHandle);
            file->osHandle = INVALID_HANDLE;
        }
    }
    if (error != 0) {
        vm.privateXfree(file->cacheBuf);
        file->cacheBuf = nullptr;
        file->winCapacity = 0;
        raiseFileError(context, error, name);
        return false;
    }
    return true;
}

}  // namespace

bool openDiskFile(Context context, const char* name, bool createNew, const char* sourcePath, int32_t /*slot*/,
                  StorageFile* file, int32_t initialWindow) {
    return openDiskFileIn(context, name, createNew ? CREATE_TRUNCATE : OPEN_EXISTING, sourcePath, file,
                          initialWindow);
}

bool openDiskFileReadOnly(Context context, const char* name, const char* sourcePath, int32_t /*slot*/,
                          StorageFile* file, int32_t initialWindow) {
    return openDiskFileIn(context, name, OPEN_READ_ONLY, sourcePath, file, initialWindow);
}

bool openOwnedDiskFile(Context context, const char* name, bool createNew, const char* sourcePath,
                       int32_t /*slot*/, StorageFile* file, const char* ownerName) {
    return openOwnedIn(context, name, createNew ? CREATE_KEEP : OPEN_EXISTING, sourcePath, file, ownerName);
}

bool openOwnedDiskFileReadOnly(Context context, const char* name, const char* sourcePath, int32_t /*slot*/,
                               StorageFile* file, const char* ownerName) {
    return openOwnedIn(context, name, OPEN_READ_ONLY, sourcePath, file, ownerName);
}

bool reloadWindow(Context context, StorageFile* file, int32_t count) {
    if (file->hasDirty && !writeBackWindow(context, file)) return false;
    if (!file->cacheBuf || file->winCapacity < count) {
        int32_t capacity = std::max(count > INT32_MAX / 4 ? INT32_MAX : 4 * count, MIN_WINDOW);
        auto* buffer = static_cast<uint8_t*>(vm.privateXrealloc(file->cacheBuf, capacity));
        if (!buffer) {
            vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
            return false;
        }
        file->cacheBuf = buffer;
        file->winCapacity = capacity;
    }
    int32_t bytesRead = 0;
    int32_t error = file->sideBuf
                        ? readPastCache(file, file->cursor, file->cacheBuf, file->winCapacity, &bytesRead)
                        : readThroughCache(file, file->cursor, file->cacheBuf, file->winCapacity, &bytesRead);
    if (!reportIfFailed(context, error, file)) {
        file->winStart = file->winEnd = 0;  // nothing valid is held
        return false;
    }
    memset(file->cacheBuf + bytesRead, 0, file->winCapacity - bytesRead);
    file->winStart = file->cursor;
    file->winEnd = file->cursor + bytesRead;
    file->dirtyFrom = file->winEnd;
    file->dirtyTo = file->cursor;
    assert(file->winStart <= file->winEnd &&
           file->winEnd <= file->winStart + file->winCapacity);  // invariant 1
    return true;
}

namespace {

// The window's capacity becomes `capacity`, with a side buffer of that size when `widened`.
bool changeWindow(Context context, StorageFile* file, int32_t capacity, bool widened) {
    capacity = std::max(capacity, MIN_WINDOW);
    if (file->hasDirty && !writeBackWindow(context, file)) return false;
    uint8_t* side = widened ? static_cast<uint8_t*>(vm.privateXmalloc(capacity)) : nullptr;
    auto* buffer =
        widened && !side ? nullptr : static_cast<uint8_t*>(vm.privateXrealloc(file->cacheBuf, capacity));
    if (!buffer) {
        vm.privateXfree(side);
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    freeSide(file);
    file->sideBuf = side;
    file->besideEnd = 0;
    file->cacheBuf = buffer;
    file->winCapacity = capacity;
    file->winStart = file->winEnd = 0;  // nothing is held: the next access reloads
    clearDirtyRange(file);
    return true;
}

}  // namespace

bool widenWindow(Context context, StorageFile* file, int32_t capacity) {
    return changeWindow(context, file, capacity, true);
}

bool restoreWindow(Context context, StorageFile* file, int32_t capacity) {
    return changeWindow(context, file, capacity, false);
}

int64_t readCacheBytesHeld() {
    return readCacheBytesInUseNow();
}

int64_t readCacheBudget() {
    return READ_CACHE_BUDGET;
}

int64_t readCacheBytesOf(const StorageFile* file) {
    return file->readCache ? blockBytes(file->readCache->slots) : 0;
}

namespace {

// Writes the window's changes to the system (one positional write), without flushing them to the medium.
bool writeHeldChanges(Context context, StorageFile* file) {
    int32_t count = file->dirtyTo - file->dirtyFrom;
    if (count > 0) {
        int32_t written = 0;
        const uint8_t* bytes = file->cacheBuf + (file->dirtyFrom - file->winStart);
        if (file->beforeWriteBack &&
            !file->beforeWriteBack(context, file->writeBackOwner, file->dirtyFrom, bytes, count))
            return false;
        int32_t error = osWriteAt(file, file->dirtyFrom, bytes, count, &written);
        if (error != 0) {
            dropCachedBlocks(file, file->dirtyFrom, file->dirtyTo);
            dropSide(file);
        }
        if (!reportIfFailed(context, error, file)) return false;
        patchCachedBlocks(file, file->dirtyFrom, bytes, count);
        patchSide(file, file->dirtyFrom, bytes, count);
        file->byteSize = std::max(file->byteSize, file->dirtyTo);
    }
    clearDirtyRange(file);
    return true;
}

}  // namespace

bool writeBackWindow(Context context, StorageFile* file) {
    StorageFile* first = file->writtenFirst;
    // The changes of `first` reach the system before this file's; when both files are flushed, the two
    // flushes then run side by side (first's flush still ends before this write-back reports success).
    StorageFile* flushedBeside = nullptr;
    if (first && first->hasDirty && first->osHandle != INVALID_HANDLE) {
        bool beside = !first->skipOsFlush && !file->skipOsFlush;
        if (!(beside ? writeHeldChanges(context, first) : writeBackWindow(context, first))) return false;
        if (beside) flushedBeside = first;
    }
    if (!writeHeldChanges(context, file)) return false;
    if (flushedBeside) {
        StorageFile* failed = nullptr;
        int32_t error = osFlushPair(flushedBeside, file, &failed);
        return reportIfFailed(context, error, failed);
    }
    if (!file->skipOsFlush) return reportIfFailed(context, osFlush(file), file);
    return true;
}

bool flushPairToMedium(Context context, StorageFile* first, StorageFile* second) {
    if (!writeHeldChanges(context, first) || !writeHeldChanges(context, second)) return false;
    if (!first->unflushed || !second->unflushed) {
        StorageFile* file = first->unflushed ? first : second;
        return !file->unflushed || reportIfFailed(context, osFlush(file), file);
    }
    StorageFile* failed = nullptr;
    int32_t error = osFlushPair(first, second, &failed);
    return reportIfFailed(context, error, failed);
}

bool renameDiskFile(Context context, StorageFile* file, const char* newName, const char* sourcePath,
                    int32_t /*slot*/) {
    JChar newPath[PATH_CAPACITY];
    if (strlen(newName) >= static_cast<size_t>(FILE_NAME_CAPACITY)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, newName);
        return false;
    }
    if (!makeFullPath(context, sourcePath, newName, newPath)) return false;
    // The file is moved while open: its descriptor, and the owner's lock on it, stay as they are.
    if (!reportIfFailed(context, osMove(file->osHandle, file->fullPath, newPath, false), file)) return false;
    memcpy(file->fullPath, newPath, sizeof newPath);
    strcpy(file->fileName, newName);
    file->skipOsFlush = strchr(newName, '$') != nullptr || strchr(newName, '&') != nullptr;
    return true;
}

bool deleteDiskFile(Context context, StorageFile* file, const char* /*sourcePath*/, int32_t /*slot*/) {
    // Deleted before it is closed, so a lock held on it lasts until its name is gone.
    int32_t error = osDelete(INVALID_HANDLE, file->fullPath, false);
    if (file->osHandle != INVALID_HANDLE) {
        int32_t closeError = osClose(file->osHandle);
        if (error == 0) error = closeError;
    }
    file->osHandle = INVALID_HANDLE;
    freeReadCache(file);
    freeSide(file);
    vm.privateXfree(file->cacheBuf);
    file->cacheBuf = nullptr;
    file->winCapacity = file->winStart = file->winEnd = 0;
    file->hasDirty = false;
    return reportIfFailed(context, error, file);
}

bool copyDiskFileOver(Context context, StorageFile* source, StorageFile* target, int32_t size) {
    constexpr int32_t COPY_CHUNK = 1 << 20;
    if (source->hasDirty && !writeBackWindow(context, source)) return false;
    if (target->hasDirty && !writeBackWindow(context, target)) return false;
    // Nothing the target held in memory describes its bytes once they are replaced.
    freeReadCache(target);
    dropSide(target);
    target->winStart = target->winEnd = 0;
    clearDirtyRange(target);
    auto* buffer = static_cast<uint8_t*>(vm.privateXmalloc(std::min(std::max(size, 1), COPY_CHUNK)));
    if (!buffer) {
        vm.throwExceptionNamed(context, OUT_OF_MEMORY_ERROR, nullptr);
        return false;
    }
    bool ok = true;
    for (int32_t done = 0; ok && done < size;) {
        int32_t chunk = std::min(size - done, COPY_CHUNK);
        int32_t count = 0;
        ok = reportIfFailed(context, osReadAt(source, done, buffer, chunk, &count), source);
        if (ok && count != chunk) ok = reportIfFailed(context, EIO, source);  // the source is shorter
        if (ok) ok = reportIfFailed(context, osWriteAt(target, done, buffer, chunk, &count), target);
        if (ok) osStartWriteBack(target, done, chunk);
        done += chunk;
    }
    vm.privateXfree(buffer);
    ok = ok && reportIfFailed(context, osSetSize(target, size), target) &&
         reportIfFailed(context, osFlush(target), target);
    if (ok) target->byteSize = size;
    // A failed copy leaves the target's size unknown: it never shrinks below what may have been written.
    else
        target->byteSize = std::max(target->byteSize, size);
    return ok;
}

void forgetHeldBytes(StorageFile* file) {
    freeReadCache(file);
    file->winStart = file->winEnd = 0;
    file->cursor = 0;
    clearDirtyRange(file);
}

bool flushFolder(Context context, const char* sourcePath, const char* fileName) {
    JChar path[PATH_CAPACITY];
    size_t length = strlen(sourcePath);
    if (length >= static_cast<size_t>(PATH_CAPACITY)) {
        raiseError(context, DRIVER_EXCEPTION, Message::INVALID_PATH, sourcePath);
        return false;
    }
    for (size_t i = 0; i <= length; i++) path[i] = static_cast<unsigned char>(sourcePath[i]);
    int32_t error = osFlushFolder(path);
    if (error == 0) return true;
    raiseFileError(context, error, fileName);
    return false;
}

}  // namespace vendrake::engine
