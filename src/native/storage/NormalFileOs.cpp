// The operating-system layer under NormalFile: POSIX calls on UTF-8 paths converted from UTF-16, each
// returning 0 or the system's error code, and the injected failures that tests use to drive error paths.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "storage/NormalFile.h"

namespace vendrake::engine {

namespace {

constexpr int32_t UTF8_PATH_CAPACITY = PATH_CAPACITY * 3 + 1;

// Countdown per fault kind: 0 is off, 1 fails the next call.
constexpr int FAULT_KINDS = 7;
std::atomic<int32_t> faultCountdown[FAULT_KINDS];
std::atomic<int32_t> faultCode[FAULT_KINDS];

bool injectedFailure(OsFault kind, int32_t* code) {
    auto k = static_cast<int>(kind);
    int32_t left = faultCountdown[k].load();
    if (left <= 0) return false;
    faultCountdown[k].store(left - 1);
    if (left != 1) return false;
    *code = faultCode[k].load();
    if (*code == OS_INJECTED_CRASH) ::_exit(OS_CRASH_EXIT_STATUS);
    return true;
}

// UTF-16 (zero-terminated) to UTF-8; unpaired surrogates become U+FFFD. False when it does not fit.
bool toUtf8(const JChar* path, char* out, int32_t capacity) {
    int32_t n = 0;
    for (int32_t i = 0; path[i] != 0 && i < PATH_CAPACITY; i++) {
        uint32_t c = path[i];
        if (c >= 0xD800 && c <= 0xDBFF && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        char bytes[4];
        int32_t count;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            count = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            count = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            count = 4;
        }
        if (n + count >= capacity) return false;
        memcpy(out + n, bytes, count);
        n += count;
    }
    out[n] = 0;
    return true;
}

void copyPath(JChar* to, const JChar* from) {
    int32_t i = 0;
    for (; i < PATH_CAPACITY - 1 && from[i] != 0; i++) to[i] = from[i];
    to[i] = 0;
}

int32_t openFlags(int32_t mode) {
    switch (mode) {
        case OPEN_EXISTING:
            return O_RDWR;
        case OPEN_READ_ONLY:
            return O_RDONLY;
        case CREATE_OR_OPEN:
            return O_RDWR | O_CREAT | O_EXCL;
        case CREATE_TRUNCATE:
            return O_RDWR | O_CREAT | O_TRUNC;
        case CREATE_KEEP:
            return O_RDWR | O_CREAT;
        default:
            return -1;
    }
}

}  // namespace

void osInjectFailure(OsFault kind, int32_t afterCalls, int32_t errorCode) {
    auto k = static_cast<int>(kind);
    faultCode[k].store(errorCode);
    faultCountdown[k].store(errorCode != 0 ? afterCalls : 0);
}

void osClearInjectedFailures() {
    for (auto& countdown : faultCountdown) countdown.store(0);
}

int32_t osCreate(StorageFile* file, const JChar* path, int32_t mode) {
    char utf8[UTF8_PATH_CAPACITY];
    if (!toUtf8(path, utf8, UTF8_PATH_CAPACITY)) return ENAMETOOLONG;
    int32_t flags = openFlags(mode);
    if (flags < 0) return EINVAL;
    int fd = ::open(utf8, flags | O_CLOEXEC, 0644);
    if (fd < 0 && mode == CREATE_OR_OPEN && errno == EEXIST) fd = ::open(utf8, O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    file->osHandle = fd;
    file->unflushed = true;  // what earlier opens left unflushed is not known
    if (file->fullPath != path) copyPath(file->fullPath, path);
    return 0;
}

int32_t osLockExclusive(StorageFile* file) {
    while (::flock(file->osHandle, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return OS_FILE_LOCKED;
        if (errno != EINTR) return errno;
    }
    return 0;
}

bool osSameFile(StorageFile* file, const JChar* path) {
    char utf8[UTF8_PATH_CAPACITY];
    struct stat open, named;
    if (!toUtf8(path, utf8, UTF8_PATH_CAPACITY) || ::fstat(file->osHandle, &open) != 0 ||
        ::stat(utf8, &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int32_t osClose(int32_t handle) {
    return ::close(handle) == 0 ? 0 : errno;
}

int32_t osRead(StorageFile* file, void* dst, int32_t count, int32_t* bytesRead) {
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(file->osHandle, static_cast<uint8_t*>(dst) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    *bytesRead = done;
    return 0;
}

int32_t osReadAt(StorageFile* file, int32_t pos, void* dst, int32_t count, int32_t* bytesRead) {
    *bytesRead = 0;
    if (pos < 0) return EINVAL;
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(file->osHandle, static_cast<uint8_t*>(dst) + done, count - done,
                            static_cast<off_t>(pos) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    *bytesRead = done;
    return 0;
}

int32_t osWriteAt(StorageFile* file, int32_t pos, const void* src, int32_t count, int32_t* bytesWritten) {
    *bytesWritten = 0;
    if (pos < 0) return EINVAL;
    file->unflushed = true;  // also when the write fails part-way
    int32_t code;
    if (injectedFailure(OsFault::WRITE, &code)) return code;
    int32_t firstPage = OS_PAGE_BYTES - pos % OS_PAGE_BYTES;
    if (count > firstPage && injectedFailure(OsFault::PAGE_CUT, &code))
        ::_exit(::pwrite(file->osHandle, src, firstPage, pos) == firstPage ? OS_CRASH_EXIT_STATUS : 1);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(file->osHandle, static_cast<const uint8_t*>(src) + done, count - done,
                             static_cast<off_t>(pos) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<int32_t>(n);
    }
    *bytesWritten = done;
    return 0;
}

int32_t osWrite(StorageFile* file, const void* src, int32_t count, int32_t* bytesWritten) {
    *bytesWritten = 0;
    file->unflushed = true;
    int32_t code;
    if (injectedFailure(OsFault::WRITE, &code)) return code;
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(file->osHandle, static_cast<const uint8_t*>(src) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<int32_t>(n);
    }
    *bytesWritten = done;
    return 0;
}

int32_t osSeek(StorageFile* file, int32_t pos) {
    if (pos < 0) return EINVAL;
    return ::lseek(file->osHandle, pos, SEEK_SET) < 0 ? errno : 0;
}

int32_t osGetSize(StorageFile* file, int32_t* size) {
    struct stat info;
    if (::fstat(file->osHandle, &info) != 0) return errno;
    if (info.st_size > INT32_MAX) return EFBIG;  // offsets in the formats are 32-bit
    *size = static_cast<int32_t>(info.st_size);
    return 0;
}

int32_t osSetSize(StorageFile* file, int32_t newSize) {
    if (newSize < 0) return EINVAL;
    int32_t size = 0;
    int32_t error = osGetSize(file, &size);
    if (error != 0) return error;
    if (size == newSize) return 0;
    file->unflushed = true;
    if (injectedFailure(OsFault::RESIZE, &error)) return error;
    while (::ftruncate(file->osHandle, newSize) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

namespace {

// The file's data and the metadata needed to read it back (its size, its blocks); not its times.
int32_t syncData(int handle) {
    return ::fdatasync(handle) == 0 ? 0 : errno;
}

// The flush helper: one thread of the process that runs the first flush of an osFlushPair while the caller
// runs the second, taking one pair at a time. It starts at the first pair. A child made by fork has no such
// thread and starts none (a thread started after fork is not safe everywhere): the fork handler marks the
// helper off there, and the child's pairs are flushed one after the other.
struct FlushHelper {
    pthread_mutex_t lock;
    pthread_cond_t wake;  // a flush was handed over
    pthread_cond_t done;  // the flush handed over ended
    bool started;         // the thread runs in this process
    bool off;             // no thread may start in this process (a child made by fork)
    bool taken;           // a caller handed over a flush and has not taken its result yet
    bool pending;         // the flush handed over has not ended
    int handle;
    int32_t result;
};
FlushHelper flushHelper = {PTHREAD_MUTEX_INITIALIZER,
                           PTHREAD_COND_INITIALIZER,
                           PTHREAD_COND_INITIALIZER,
                           false,
                           false,
                           false,
                           false,
                           -1,
                           0};
pthread_once_t forkHandlerOnce = PTHREAD_ONCE_INIT;

void turnFlushHelperOff() {
    flushHelper = FlushHelper{PTHREAD_MUTEX_INITIALIZER,
                              PTHREAD_COND_INITIALIZER,
                              PTHREAD_COND_INITIALIZER,
                              false,
                              true,
                              false,
                              false,
                              -1,
                              0};
}

void installForkHandler() {
    pthread_atfork(nullptr, nullptr, turnFlushHelperOff);
}

void* runFlushHelper(void*) {
    FlushHelper* helper = &flushHelper;
    pthread_mutex_lock(&helper->lock);
    for (;;) {
        while (!helper->pending) pthread_cond_wait(&helper->wake, &helper->lock);
        int handle = helper->handle;
        pthread_mutex_unlock(&helper->lock);
        int32_t result = syncData(handle);
        pthread_mutex_lock(&helper->lock);
        helper->result = result;
        helper->pending = false;
        pthread_cond_signal(&helper->done);
    }
    return nullptr;
}

// Starts the helper thread (lock held), with every signal blocked in it so that signals meant for the
// application go to its own threads. False when it cannot start.
bool startFlushHelper() {
    pthread_once(&forkHandlerOnce, installForkHandler);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, runFlushHelper, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// Hands the flush of `handle` to the helper; false (nothing handed over) when another pair holds it, or it
// is off or cannot start.
bool handToFlushHelper(int handle) {
    FlushHelper* helper = &flushHelper;
    pthread_mutex_lock(&helper->lock);
    bool free = !helper->taken && !helper->off && (helper->started || (helper->started = startFlushHelper()));
    if (free) {
        helper->taken = true;
        helper->pending = true;
        helper->handle = handle;
        pthread_cond_signal(&helper->wake);
    }
    pthread_mutex_unlock(&helper->lock);
    return free;
}

int32_t takeFlushHelperResult() {
    FlushHelper* helper = &flushHelper;
    pthread_mutex_lock(&helper->lock);
    while (helper->pending) pthread_cond_wait(&helper->done, &helper->lock);
    int32_t result = helper->result;
    helper->taken = false;
    pthread_mutex_unlock(&helper->lock);
    return result;
}

}  // namespace

int32_t osFlush(StorageFile* file) {
    int32_t code;
    if (injectedFailure(OsFault::FLUSH, &code)) return code;
    int32_t error = syncData(file->osHandle);
    if (error == 0) file->unflushed = false;
    return error;
}

int32_t osFlushPair(StorageFile* first, StorageFile* second, StorageFile** failed) {
    int32_t code = 0;
    // Injected failures count the two flushes in their order, as two osFlush calls would.
    if (injectedFailure(OsFault::FLUSH, &code)) {
        *failed = first;
        return code;
    }
    int32_t secondCode = 0;
    bool secondInjected = injectedFailure(OsFault::FLUSH, &secondCode);
    bool handed = handToFlushHelper(first->osHandle);
    int32_t secondError = secondInjected ? secondCode : syncData(second->osHandle);
    int32_t firstError = handed ? takeFlushHelperResult() : syncData(first->osHandle);
    if (firstError == 0) first->unflushed = false;
    if (secondError == 0) second->unflushed = false;
    *failed = firstError != 0 ? first : second;
    return firstError != 0 ? firstError : secondError;
}

void osStartWriteBack(StorageFile* file, int32_t pos, int32_t count) {
#ifdef __linux__
    if (file->osHandle != INVALID_HANDLE)
        ::sync_file_range(file->osHandle, pos, count,
                          SYNC_FILE_RANGE_WRITE);  // advisory: errors come at the flush
#else
    (void)file, (void)pos, (void)count;
#endif
}

int32_t osMove(int32_t handle, const JChar* oldPath, const JChar* newPath, bool closeFirst) {
    char from[UTF8_PATH_CAPACITY];
    char to[UTF8_PATH_CAPACITY];
    if (!toUtf8(oldPath, from, UTF8_PATH_CAPACITY) || !toUtf8(newPath, to, UTF8_PATH_CAPACITY))
        return ENAMETOOLONG;
    if (closeFirst && handle != INVALID_HANDLE) {
        int32_t error = osClose(handle);
        if (error != 0) return error;
    }
    int32_t code;
    if (injectedFailure(OsFault::RENAME, &code)) return code;
    return ::rename(from, to) == 0 ? 0 : errno;
}

int32_t osDelete(int32_t handle, const JChar* path, bool closeFirst) {
    char utf8[UTF8_PATH_CAPACITY];
    if (!toUtf8(path, utf8, UTF8_PATH_CAPACITY)) return ENAMETOOLONG;
    size_t length = strlen(utf8);
    if (length > 1 && utf8[length - 1] == '/') utf8[length - 1] = 0;
    struct stat info;
    if (::stat(utf8, &info) != 0) return OS_FILE_NOT_FOUND;
    if (S_ISDIR(info.st_mode)) return ::rmdir(utf8) == 0 ? 0 : errno;
    if (closeFirst && handle != INVALID_HANDLE) {
        int32_t error = osClose(handle);
        if (error != 0) return error;
    }
    int32_t code;
    if (injectedFailure(OsFault::DELETE, &code)) return code;
    return ::unlink(utf8) == 0 ? 0 : errno;
}

int32_t osFlushFolder(const JChar* path) {
    char utf8[UTF8_PATH_CAPACITY];
    if (!toUtf8(path, utf8, UTF8_PATH_CAPACITY)) return ENAMETOOLONG;
    int32_t code;
    if (injectedFailure(OsFault::FOLDER_FLUSH, &code)) return code;
    int fd = ::open(utf8[0] ? utf8 : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int32_t error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

bool osExists(const JChar* path, int32_t /*slot: one storage here*/) {
    char utf8[UTF8_PATH_CAPACITY];
    if (!toUtf8(path, utf8, UTF8_PATH_CAPACITY)) return false;
    struct stat info;
    return ::stat(utf8, &info) == 0;
}

int32_t osCreateFolder(const JChar* path) {
    char utf8[UTF8_PATH_CAPACITY];
    if (!toUtf8(path, utf8, UTF8_PATH_CAPACITY)) return ENAMETOOLONG;
    if (::mkdir(utf8, 0755) == 0) return 0;
    for (char* slash = strchr(utf8 + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = 0;
        if (::mkdir(utf8, 0755) != 0 && errno != EEXIST) {
            int32_t error = errno;
            *slash = '/';
            return error;
        }
        *slash = '/';
    }
    if (::mkdir(utf8, 0755) == 0) return 0;
    int32_t error = errno;
    struct stat info;
    if (error == EEXIST && ::stat(utf8, &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    return error;
}

}  // namespace vendrake::engine
