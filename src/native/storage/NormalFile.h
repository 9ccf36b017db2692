// Files: the StorageFile record with its two variants (a disk file seen through one write-back cache
// window, and a growable memory buffer), and the thin layer over the operating system's file services.
#pragma once

#include <cerrno>
#include <cstdint>

#include "base/HostApi.h"

namespace vendrake::engine {

inline constexpr int32_t INVALID_HANDLE = -1;
inline constexpr int32_t PATH_CAPACITY = 260;  // UTF-16 characters of a full path, terminator included
inline constexpr int32_t FILE_NAME_CAPACITY = 44;

// Open modes of osCreate.
enum OsOpenMode : int32_t {
    OPEN_EXISTING = 2,
    OPEN_READ_ONLY = 3,
    CREATE_OR_OPEN = 4,
    CREATE_TRUNCATE = 5,
    CREATE_KEEP = 6,  // read and write access, created when missing, never truncated
};
inline constexpr int32_t OS_FILE_NOT_FOUND = 2;
inline constexpr int32_t OS_FILE_LOCKED = EWOULDBLOCK;  // osLockExclusive: another descriptor holds it

struct ReadCache;

struct StorageFile {
    int32_t osHandle;  // INVALID_HANDLE when closed or no disk file
    JChar fullPath[PATH_CAPACITY];
    uint8_t* cacheBuf;
    uint8_t* memBuf;
    int32_t cursor;
    int32_t winStart;
    int32_t winEnd;
    int32_t winCapacity;
    int32_t dirtyFrom;
    int32_t dirtyTo;
    bool hasDirty;
    bool skipOsFlush;
    // Written to (or resized, or opened) since its latest successful flush: set by the write, resize and
    // open calls below, cleared by a flush that succeeded. A file without it has nothing to flush.
    bool unflushed;
    int32_t byteSize;
    int32_t filePos;
    int32_t logicalEnd;
    char fileName[FILE_NAME_CAPACITY];
    ReadCache* readCache;  // disk blocks behind the window (NormalFile), made on the first reload; or null
    // The folder pointer the file was opened with: a connection's files all share its one pointer and are
    // used under its lock only, so one of them may take the read cache slots of another that went idle.
    const void* cacheGroup;
    // A file whose held changes are written back before this file's, or null: the row file of a table
    // names its text file, so that no row reaches the system before the texts it points at.
    StorageFile* writtenFirst;
    // Set on the file that some file names as its writtenFirst: its changes may wait in the window while
    // older bytes of it are read (they are written back, at the latest, by that file's next write-back).
    bool writtenBefore;
    bool readOnly;  // opened read-only: writes and resizes are refused, closing writes nothing
    // Called by a write-back just before its one positional write of `count` bytes at `from` (`bytes`, what
    // it writes), or null: the row store keeps there what a write stopped between two pages would damage.
    // False (its exception raised) stops the write-back before anything of it is written.
    bool (*beforeWriteBack)(Context context, void* owner, int32_t from, const uint8_t* bytes, int32_t count);
    void* writeBackOwner;
    // While the window is widened (widenWindow): disk bytes [sideStart, sideEnd) read beside the window, in
    // a buffer of the window's capacity, and the end of the latest read beside it; sideBuf null otherwise.
    uint8_t* sideBuf;
    int32_t sideStart;
    int32_t sideEnd;
    int32_t besideEnd;
};

// The operations, chosen per row store: the NormalFile set or the MemoryFile set.
struct StorageOps {
    void (*seekTo)(StorageFile* file, int32_t pos);
    bool (*resizeTo)(Context context, StorageFile* file, int32_t newSize);
    bool (*readNext)(Context context, StorageFile* file, void* dst, int32_t count);
    bool (*writeNext)(Context context, StorageFile* file, const void* src, int32_t count);
    bool (*closeStorage)(Context context, StorageFile* file);
    // The next `count` bytes as readNext would give them, left in place (valid until the next operation on
    // this file or on another disk file of its connection, which may take its read cache slots back),
    // moving past them as readNext does; null, moving nothing, when they are not held in memory
    // or the read must do more (the caller then reads them with readNext).
    const uint8_t* (*viewNext)(StorageFile* file, int32_t count);
};
extern const StorageOps normalFileOps;
extern const StorageOps memoryFileOps;

// NormalFile
bool openDiskFile(Context context, const char* name, bool createNew, const char* sourcePath, int32_t slot,
                  StorageFile* file, int32_t initialWindow);
// Opens an existing file for reading only (integrity checks): nothing of it can be written or cut.
bool openDiskFileReadOnly(Context context, const char* name, const char* sourcePath, int32_t slot,
                          StorageFile* file, int32_t initialWindow);
// Opens (createNew: creates when missing, never truncating) the file that identifies an owned object (a
// table's .db) and takes its exclusive lock for as long as it is open. Refused, with the file closed and
// nothing read or written: message 87 naming `ownerName` when another connection or process holds it,
// message 34 when createNew finds it holding bytes, else the file error.
bool openOwnedDiskFile(Context context, const char* name, bool createNew, const char* sourcePath,
                       int32_t slot, StorageFile* file, const char* ownerName);
// The same for reading only (integrity checks): the lock is taken all the same, nothing can be written.
bool openOwnedDiskFileReadOnly(Context context, const char* name, const char* sourcePath, int32_t slot,
                               StorageFile* file, const char* ownerName);
bool reloadWindow(Context context, StorageFile* file, int32_t count);
// A statement that changes many rows in slot order widens its table's windows for the time it writes them,
// so that their changes reach the system in fewer, larger writes. A widened window stays where it writes:
// a read wholly beside its span leaves it there and is served from held read cache blocks or from the side
// buffer, which one positional read fills from the read position when the reads go forward (the rows of
// a walk in slot order, and their texts); other reads beside it go through the read cache. A move of the
// widened window reads the disk (or the side buffer) in one positional read, past the read cache.
// widenWindow gives the window room for `capacity` bytes and makes the side buffer; restoreWindow gives it
// `capacity` bytes back and frees the side buffer. Both write back what the window holds changed first, and
// leave it holding nothing. False (the write-back's error or out of memory raised) with the window as it was.
bool widenWindow(Context context, StorageFile* file, int32_t capacity);
bool restoreWindow(Context context, StorageFile* file, int32_t capacity);
// Writes the window's changes back and (unless skipOsFlush) flushes the file to the medium. The held changes
// of `writtenFirst` are written back first; when both files are flushed, both flushes run side by side
// after both writes (osFlushPair), so a kill still finds them in that order and the write-back waits about
// one flush instead of two.
bool writeBackWindow(Context context, StorageFile* file);
// Writes back the window's changes of `first`, then those of `second`, and flushes both files to the
// medium side by side (osFlushPair): a kill finds first's changes written before second's, and the caller
// waits about one flush instead of two. A file with nothing unflushed is not flushed (the other alone then
// is). False with the file error raised (first's before second's); nothing of `second` is written when
// first's write-back fails.
bool flushPairToMedium(Context context, StorageFile* first, StorageFile* second);
// Bytes of read cache slots that all open disk files hold together (a budget shared by every file bounds it;
// a file that needs more takes the slots of files of its connection unused for a while).
int64_t readCacheBytesHeld();
int64_t readCacheBudget();
// Bytes of read cache slots the file holds now.
int64_t readCacheBytesOf(const StorageFile* file);
bool renameDiskFile(Context context, StorageFile* file, const char* newName, const char* sourcePath,
                    int32_t slot);
bool deleteDiskFile(Context context, StorageFile* file, const char* sourcePath, int32_t slot);
// Makes `target` hold exactly the first `size` bytes of `source` (its held changes written back first): the
// bytes are written over the target from offset 0, the target is cut to `size` and flushed to the medium.
// The target's window and read cache are emptied. Memory: one copy buffer, whatever the size.
bool copyDiskFileOver(Context context, StorageFile* source, StorageFile* target, int32_t size);
// Forgets the bytes the file's window and read cache hold, changed or not, without writing them: the
// caller writes the file over with positional writes and sizes it next.
void forgetHeldBytes(StorageFile* file);
// Flushes the entries of the folder `sourcePath` to the medium (file error naming `fileName` on failure).
bool flushFolder(Context context, const char* sourcePath, const char* fileName);
// Full path of a file in a folder: the folder, a '/' unless it ends in a separator, the name (UTF-16,
// zero-terminated, PATH_CAPACITY). Fails with "Invalid path: %s." when it does not fit.
bool makeFullPath(Context context, const char* sourcePath, const char* name, JChar* path);
// Raises vendrake.DriverException: the system's text for `errorCode`, a blank, and `fileName`.
void raiseFileError(Context context, int32_t errorCode, const char* fileName);

// Operating-system layer: each returns 0 or the system's error code.
int32_t osCreate(StorageFile* file, const JChar* path, int32_t mode);
// Takes the exclusive advisory lock of an open file without waiting: 0, OS_FILE_LOCKED when another open
// descriptor holds it (of another process, or another descriptor of this one), or the system's error. The
// lock belongs to the descriptor and ends when it is closed, or with its process.
int32_t osLockExclusive(StorageFile* file);
// Whether the open file is still the one that `path` names (not deleted or replaced since it was opened).
bool osSameFile(StorageFile* file, const JChar* path);
int32_t osClose(int32_t handle);
int32_t osRead(StorageFile* file, void* dst, int32_t count, int32_t* bytesRead);
int32_t osWrite(StorageFile* file, const void* src, int32_t count, int32_t* bytesWritten);
int32_t osSeek(StorageFile* file, int32_t pos);
// Positional forms (one system call each; the file's own position is left as it was).
int32_t osReadAt(StorageFile* file, int32_t pos, void* dst, int32_t count, int32_t* bytesRead);
int32_t osWriteAt(StorageFile* file, int32_t pos, const void* src, int32_t count, int32_t* bytesWritten);
int32_t osGetSize(StorageFile* file, int32_t* size);
int32_t osSetSize(StorageFile* file, int32_t newSize);
// Flushes the file's data (and the metadata needed to read it back, such as its size) to the medium.
int32_t osFlush(StorageFile* file);
// Flushes two files as osFlush does, at the same time: `first` on the flush helper thread (or, when that is
// busy or cannot start, after `second` on the caller's), `second` on the caller's. 0 when both succeeded;
// otherwise the error of the first one that failed (`first` before `second`), naming it in `failed`.
int32_t osFlushPair(StorageFile* first, StorageFile* second, StorageFile** failed);
// Starts writing the file's changed bytes pos .. pos + count - 1 (count 0: to the end) to the medium without
// waiting, so that a later osFlush finds less to do. Durability still comes from osFlush only.
void osStartWriteBack(StorageFile* file, int32_t pos, int32_t count);
int32_t osMove(int32_t handle, const JChar* oldPath, const JChar* newPath, bool closeFirst);
int32_t osDelete(int32_t handle, const JChar* path, bool closeFirst);
// Forces the folder's entries (names created, renamed or deleted in it) to the medium.
int32_t osFlushFolder(const JChar* path);
bool osExists(const JChar* path, int32_t slot);
int32_t osCreateFolder(const JChar* path);

// Injected failures for tests: the N-th write, flush, resize, rename, file deletion or folder flush from
// now fails with `errorCode` (0: off). PAGE_CUT: the N-th write that crosses a page boundary writes the
// bytes up to the first one and then ends the process (any nonzero code), as a kill between two page copies
// of the system leaves it.
enum class OsFault { WRITE, FLUSH, RESIZE, RENAME, DELETE, FOLDER_FLUSH, PAGE_CUT };
// An injected failure with this code ends the process at that call, before it runs (a crash trial).
inline constexpr int32_t OS_INJECTED_CRASH = -1;
// The unit in which the system copies a write into a file: a kill stops a write only at a multiple of it.
inline constexpr int32_t OS_PAGE_BYTES = 4096;
inline constexpr int OS_CRASH_EXIT_STATUS = 86;
void osInjectFailure(OsFault kind, int32_t afterCalls, int32_t errorCode);
void osClearInjectedFailures();

}  // namespace vendrake::engine
