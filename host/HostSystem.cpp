// System services of the host: folder listing, path checks, error texts, application identity and
// folders, settings, date and time, diagnostics on standard error.
//
// Paths cross the boundary as UTF-16 and reach the operating system as UTF-8. The application and data
// folders are handed to the engine as 8-bit (Latin-1) text: characters beyond U+00FF become '?'.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/HostInternal.h"

namespace host {
namespace {

// Wraps POSIX calls and a little process-wide state behind functions that report trouble through
// their return value: an errno code for folder listing, false for paths. Text passes through
// utf8ToUtf16 or utf16ToUtf8 where a path or file name changes form. Folder listing gathers and
// sorts plain strings first, so the directory is closed again before the caller's heap is used.
// The two path overrides share one mutex, the application identity is atomic, and the settings
// record is handed out by address without a lock.
constexpr int32_t DEFAULT_APPLICATION_ID = ('V' << 24) | ('D' << 16) | ('R' << 8) | 'K';
// Counts the terminator, so the longest path has 255 characters; buffers given to getAppPath and
// getDataPath must have this many bytes.
constexpr size_t PATH_BUFFER = 256;
constexpr size_t MAX_PATH_UTF8 = 254;

std::atomic<int32_t> applicationId{DEFAULT_APPLICATION_ID};
// By default 9 March 2024 is written 2024/03/09, with a 24-hour clock.
HostSettings hostSettings{3, '/', ':', 1};

std::mutex& pathLock() {
    static std::mutex lock;
    return lock;
}
std::string appPathOverride;
std::string dataPathOverride;

bool isRegularFile(const std::string& folder, const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    // Some file systems do not report a type, and a link says nothing about its target, so both go
    // on to stat. It follows links: one to a regular file counts, a broken one is left out.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat info;
    std::string path = folder + "/" + entry->d_name;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int32_t readFolder(const std::string& folder, std::vector<std::string>* names) {
    DIR* directory = opendir(folder.c_str());
    // Zero means success to listFiles, so a failed open must yield some nonzero code.
    if (!directory) return errno ? errno : ENOENT;
    errno = 0;
    while (const dirent* entry = readdir(directory)) {
        if (isRegularFile(folder, entry)) names->emplace_back(entry->d_name);
        // readdir returns null both at the end and on failure, and only errno tells them apart.
        // The stat in isRegularFile may have set it, so it is cleared before each read.
        errno = 0;
    }
    // Saved before closedir, which may overwrite errno.
    int32_t error = errno;
    closedir(directory);
    // The order is by byte value, so "B.txt" comes before "a.txt".
    std::sort(names->begin(), names->end());
    return error;
}

// Copies a UTF-8 path into an 8-bit buffer of PATH_BUFFER bytes; false when empty or too long.
bool copyAs8Bit(const std::string& utf8, char* buffer) {
    buffer[0] = '\0';
    std::u16string wide = utf8ToUtf16(utf8);
    if (wide.empty() || wide.size() >= PATH_BUFFER) return false;
    // The test is per UTF-16 unit, so a character stored as a surrogate pair becomes two question
    // marks.
    for (size_t i = 0; i < wide.size(); i++) buffer[i] = wide[i] <= 0xFF ? static_cast<char>(wide[i]) : '?';
    buffer[wide.size()] = '\0';
    return true;
}

std::string currentFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Text beyond 2047 bytes is cut. The finished text is printed through "%s", so a percent sign in
// it is not read as a format again.
void printLine(const char* prefix, const char* format, va_list arguments) {
    if (!format) return;
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    std::fprintf(stderr, "%s%s\n", prefix, buffer);
}

}  // namespace

// Entries and names come from the caller's heap and are not freed here. The outputs are reset
// before the arguments are checked, so an early error leaves an empty list.
int32_t listFiles(const JChar* path, int32_t, FileEntry** list, int32_t* count, Heap heap, int32_t) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    if (!path || !list || !count || !heap) return EINVAL;
    std::vector<std::string> names;
    int32_t error = readFolder(utf16ToUtf8(path, -1), &names);
    if (error) return error;
    // Points at the link to fill next, first the caller's list and then each entry's next field,
    // which keeps the sorted order without a special case for the first entry.
    FileEntry** tail = list;
    for (const std::string& name : names) {
        std::u16string wide = utf8ToUtf16(name);
        FileEntry* entry = static_cast<FileEntry*>(heapAlloc(heap, sizeof(FileEntry)));
        JChar* text =
            entry ? static_cast<JChar*>(heapAlloc(heap, (wide.size() + 1) * sizeof(JChar))) : nullptr;
        // Covers both allocations, because text is also null when the entry itself could not be
        // had.
        if (!text) return ENOMEM;
        std::memcpy(text, wide.data(), wide.size() * sizeof(JChar));
        entry->name = text;
        *tail = entry;
        tail = &entry->next;
        ++*count;
    }
    return 0;
}

// Refuses empty paths, paths that do not fit their buffer, control characters, unpaired surrogates and
// paths whose UTF-8 form passes 254 bytes. Backslashes are rewritten as slashes, in place.
bool validatePath(JChar* path, int32_t capacity) {
    if (!path || capacity <= 0) return false;
    int32_t length = 0;
    while (length < capacity && path[length]) length++;
    // Reaching the capacity means that no terminator was found inside the buffer.
    if (length == 0 || length >= capacity) return false;
    for (int32_t i = 0; i < length; i++) {
        JChar c = path[i];
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
        bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        // The low half of a valid pair is skipped together with its high half below, so one met
        // here stands alone.
        if (low) return false;
        if (high && !(i + 1 < length && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF)) return false;
        if (high) i++;
    }
    // Counts bytes, not characters: 127 letters of two bytes each make 254 and pass, 128 do not.
    // The slash rewrite comes afterwards and cannot change the size, and a refused path stays
    // unmodified.
    if (utf16ToUtf8(path, length).size() > MAX_PATH_UTF8) return false;
    std::replace(path, path + length, u'\\', u'/');
    return true;
}

char* getErrorMessage(int32_t errorCode, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return buffer;
    char text[256];
    // This is the GNU form of strerror_r, which may return a fixed string and leave text
    // untouched, so only the returned pointer is used.
    const char* message = strerror_r(errorCode, text, sizeof text);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", message);
    return buffer;
}

int32_t getApplicationId() {
    return applicationId.load();
}
void setApplicationId(int32_t crid) {
    applicationId.store(crid);
}

bool getAppPath(char* buffer) {
    if (!buffer) return false;
    std::lock_guard guard(pathLock());
    // Without an override the working folder is read on each call, so the answer follows a later
    // chdir.
    return copyAs8Bit(appPathOverride.empty() ? currentFolder() : appPathOverride, buffer);
}

bool getDataPath(char* buffer) {
    if (!buffer) return false;
    std::lock_guard guard(pathLock());
    const char* fromEnvironment = std::getenv("VENDRAKE_DATA_PATH");
    // The override wins over the environment. The environment's text is copied at once, so no
    // pointer into it is kept.
    std::string path = !dataPathOverride.empty() ? dataPathOverride : fromEnvironment ? fromEnvironment : "";
    return copyAs8Bit(path, buffer);
}

void setAppPath(const std::string& path) {
    std::lock_guard guard(pathLock());
    appPathOverride = path;
}

void setDataPath(const std::string& path) {
    std::lock_guard guard(pathLock());
    dataPathOverride = path;
}

HostSettings* getSettingsPtr() {
    return &hostSettings;
}
HostSettings& settings() {
    return hostSettings;
}

// All fields come from one clock reading, in local time, and therefore belong to the same instant.
// Null outputs are skipped.
void getDateTime(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute, int32_t* second,
                 int32_t* millis) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    if (year) *year = local.tm_year + 1900;
    if (month) *month = local.tm_mon + 1;
    if (day) *day = local.tm_mday;
    if (hour) *hour = local.tm_hour;
    if (minute) *minute = local.tm_min;
    if (second) *second = local.tm_sec;
    if (millis) *millis = static_cast<int32_t>(now.tv_nsec / 1000000);
}

void debug(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    printLine("", format, arguments);
    va_end(arguments);
}

void alert(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    printLine("alert: ", format, arguments);
    va_end(arguments);
}

void trace(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    printLine("trace: ", format, arguments);
    va_end(arguments);
}

// Keeps the low 32 bits of a monotonic millisecond count, which wraps after about 49.7 days and
// turns negative halfway: 2147483648 becomes -2147483648. Intervals should be taken as unsigned
// differences.
int32_t getTimeStamp() {
    auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<int32_t>(static_cast<uint32_t>(millis));
}

}  // namespace host
