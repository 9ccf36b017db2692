// Natives of vendrake.VendrakeConnection that manage the logger: the current logger, the default logger
// writing to "VENDRAKE_<timestamp>.<application id>.LOGS" in the data folder, and the removal of old log
// files.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "NativeMethods.h"
#include "VendrakeCatalogue.h"
#include "VendrakeLog.h"
#include "base/UtilsVK.h"
#include "storage/NormalFile.h"

namespace vendrake::engine {

namespace {

constexpr const char* DEFAULT_LOGGER_NAME = "vendrake";
constexpr int32_t LOG_FILE_MODE = 5;  // create, or append to an existing file
// Used both to create the log file and to list the folder for deletion, so the removal looks in
// the same slot the files are written to.
constexpr int32_t LOG_FILE_SLOT = 1;
// The prefix and suffix build the name in defaultLogPath and recognise it in isLogFileName. After
// a change to either, files written under the old name may no longer be found for deletion.
constexpr const char* LOG_FILE_PREFIX = "VENDRAKE";
constexpr const char* LOG_FILE_SUFFIX = ".LOGS";
constexpr int32_t FOLDER_BUFFER = 256;

// "<data folder>/VENDRAKE_<yyyyMMddHHmmss>.<application id>.LOGS".
void defaultLogPath(char* path, size_t size) {
    char folder[FOLDER_BUFFER] = {};
    getDataFolder(folder);
    size_t length = strlen(folder);
    // The format below adds its own separator, so one at the end is cut: "/data/" becomes "/data".
    // The length test keeps an empty folder from being indexed at -1.
    if (length > 0 && (folder[length - 1] == '/' || folder[length - 1] == '\\')) folder[length - 1] = 0;
    int32_t year, month, day, hour, minute, second, millis;
    // The milliseconds are fetched but left out of the name. Two calls within the same second
    // therefore give the same path, and LOG_FILE_MODE appends to that file.
    vm.getDateTime(&year, &month, &day, &hour, &minute, &second, &millis);
    char appId[8] = {};
    vm.int2CRID(vm.getApplicationId(), appId);
    snprintf(path, size, "%s/%s_%lld.%s%s", folder, LOG_FILE_PREFIX,
             static_cast<long long>(timestampNumber(year, month, day, hour, minute, second)), appId,
             LOG_FILE_SUFFIX);
}

// Opens the default log file and adds it to the logger's outputs; false with an exception pending.
bool addDefaultLogFile(Context context, TCObject logger) {
    // Beyond the folder, the name takes at most 37 characters: a separator, 8 for the prefix, an
    // underscore, 14 digits, a dot, up to 7 for the id and 5 for the suffix. The extra 64 hold
    // that and the closing zero.
    char path[FOLDER_BUFFER + 64] = {};
    defaultLogPath(path, sizeof path);
    TCObject pathString = vm.createStringObjectFromCharP(context, path, -1);
    TCObject file = pathString ? vm.createObject(context, managed::FILE_CLASS) : nullptr;
    if (file) {
        // The file is opened by calling its native function directly with hand-built arguments:
        // the mode and slot as integers, the file and its path as objects. The fields are set to
        // the same values, and fileInUse later reads the path back from the PATH field.
        objObj(file, managed::file::PATH) = pathString;
        objInt(file, managed::file::MODE) = LOG_FILE_MODE;
        objInt(file, managed::file::SLOT) = LOG_FILE_SLOT;
        int32_t ints[2] = {LOG_FILE_MODE, LOG_FILE_SLOT};
        TCObject objects[2] = {file, pathString};
        NativeParams create{};
        create.intArgs = ints;
        create.objArgs = objects;
        create.context = context;
        vm.oiF_create_sii(&create);
        // A file that failed to open is not handed to the logger.
        if (!context->pendingException) {
            const int64_t args[1] = {objectSlot(file)};
            vm.executeMethod(context, logger, managed::logger::ADD_OUTPUT_HANDLER, args, 1);
        }
    }
    // Both objects stay locked through the calls above, which run managed code, and are unlocked
    // on success and failure alike.
    if (file) vm.setObjectLock(file, 0);
    if (pathString) vm.setObjectLock(pathString, 0);
    return context->pendingException == nullptr;
}

// The logger named "vendrake", with a log file as its output and the engine's level; null with an exception
// pending (a file error as vendrake.DriverException).
TCObject defaultLogger(Context context) {
    TCObject name = vm.createStringObjectFromCharP(context, DEFAULT_LOGGER_NAME, -1);
    if (!name) return nullptr;
    const int64_t lookup[3] = {objectSlot(name), -1, 0};
    TCObject logger =
        slotObject(vm.executeMethod(context, nullptr, managed::logger::GET_LOGGER_STATIC, lookup, 3));
    // Unlocked before the result is tested, so that the early return below does not leave the name
    // locked.
    vm.setObjectLock(name, 0);
    if (!logger || context->pendingException) return nullptr;
    // Only a logger without outputs gets a file, so asking for the default logger again does not
    // add a second one. The result can be ignored because the next line tests the same pending
    // exception.
    if (vm.executeMethod(context, logger, managed::logger::GET_OUTPUT_COUNT, nullptr, 0) == 0)
        addDefaultLogFile(context, logger);
    if (!context->pendingException) {
        // Set on each successful call, so a level changed in the meantime is put back to the
        // engine's.
        objInt(logger, managed::logger::LEVEL) = managed::logger::ENGINE_LEVEL;
        return logger;
    }
    // Only an IOException or a class compatible with it is wrapped; another exception stays
    // pending as it is.
    if (vm.areClassesCompatible(context, context->pendingException->cls, managed::IO_EXCEPTION_CLASS))
        wrapPendingAsDriverException(context);
    return nullptr;
}

// The 8-bit path of the current logger's first output file, or an empty text.
void fileInUse(Context context, char* path, int32_t size) {
    // Each early return below leaves this empty text as the answer. An exception may be pending as
    // well, which the caller has to test for itself.
    path[0] = 0;
    TCObject logger = currentLogger();
    if (!logger || vm.executeMethod(context, logger, managed::logger::GET_OUTPUT_COUNT, nullptr, 0) <= 0)
        return;
    const int64_t first[1] = {0};
    TCObject file = slotObject(vm.executeMethod(context, logger, managed::logger::GET_OUTPUT, first, 1));
    // An output need not be a file, so the object must have enough object fields for PATH to be a
    // valid index before that field is read.
    if (context->pendingException || !file || file->cls->objFieldCount <= managed::file::PATH) return;
    TCObject text = objObj(file, managed::file::PATH);
    // A path that would not fit together with its closing zero is left out rather than cut: with a
    // size of 256, the longest accepted has 255 characters.
    if (!text || stringLength(text) >= size) return;
    vm.JCharP2CharPBuf(stringChars(text), stringLength(text), path);
    path[stringLength(text)] = 0;
}

bool isLogFileName(const char* name) {
    // The prefix must open the name, while the suffix may stand anywhere in it:
    // "VENDRAKE_1.ABCD.LOGS" matches and "my_VENDRAKE_1.LOGS" does not.
    return strncmp(name, LOG_FILE_PREFIX, strlen(LOG_FILE_PREFIX)) == 0 && strstr(name, LOG_FILE_SUFFIX);
}

// Deletes every log file of the data folder but the one in use; the number deleted, or -1 with the error
// raised.
int32_t deleteLogFiles(Context context, Heap heap) {
    char folder[FOLDER_BUFFER] = {};
    getDataFolder(folder);
    FileEntry* list = nullptr;
    int32_t count = 0;
    if (!listFolder(context, folder, LOG_FILE_SLOT, heap, &list, &count)) return -1;
    char inUse[PATH_CAPACITY] = {};
    // The logger is asked only when the folder has entries. If asking fails, the file in use is
    // unknown, so the function stops before deleting anything.
    if (list) fileInUse(context, inUse, PATH_CAPACITY);
    if (context->pendingException) return -1;
    int32_t deleted = 0;
    char name[PATH_CAPACITY];
    JChar path[PATH_CAPACITY];
    for (FileEntry* entry = list; entry; entry = entry->next) {
        int32_t length = vm.JCharPLen(entry->name);
        // A name that leaves no room for the closing zero is skipped, not reported.
        if (length >= PATH_CAPACITY) continue;
        vm.JCharP2CharPBuf(entry->name, length, name);
        name[length] = 0;
        // The file in use is known by its path and the entry only by its name, so the test is
        // whether that path contains the name.
        if (!isLogFileName(name) || (inUse[0] && strstr(inUse, name))) continue;
        makeFilePath(folder, name, path);
        // An empty path from makeFilePath counts as a name that is too long and is raised like a
        // failed delete. The first error ends the loop: files already deleted stay deleted and
        // their count is not returned.
        int32_t error = path[0] ? osDelete(INVALID_HANDLE, path, false) : ENAMETOOLONG;
        if (error != 0) {
            raiseFileError(context, error, "");
            return -1;
        }
        deleted++;
    }
    return deleted;
}

}  // namespace

}  // namespace vendrake::engine

using namespace vendrake::engine;

VENDRAKE_EXPORT void vVC_privateGetLogger(NativeParams* p) {
    runNative(p, [p] {
        // The mutex is recursive, so managed logger code run under it can enter these natives
        // again on the same thread without blocking itself.
        std::lock_guard<std::recursive_mutex> guard(logLock);
        p->retObject = currentLogger();
    });
}

VENDRAKE_EXPORT void vVC_privateSetLogger_l(NativeParams* p) {
    runNative(p, [p] {
        std::lock_guard<std::recursive_mutex> guard(logLock);
        // The release store lets a thread that loads this field with acquire order, even without
        // holding logLock, see the logger's earlier writes. A null argument is stored as it is,
        // leaving no current logger.
        std::atomic_ref<TCObject>(connectionClass->staticObjs[managed::connection::STATIC_LOGGER])
            .store(p->objArgs[0], std::memory_order_release);
    });
}

VENDRAKE_EXPORT void vVC_privateGetDefaultLogger(NativeParams* p) {
    p->retObject = nullptr;
    runNative(p, [p] {
        std::lock_guard<std::recursive_mutex> guard(logLock);
        p->retObject = defaultLogger(p->context);
    });
}

VENDRAKE_EXPORT void vVC_privateDeleteLogFiles(NativeParams* p) {
    p->retValue.asInt = 0;
    runNative(p, [p] {
        std::lock_guard<std::recursive_mutex> guard(logLock);
        Heap heap = createArmedHeap(p->context);
        if (!heap) return;
        try {
            int32_t deleted = deleteLogFiles(p->context, heap);
            // On -1 the result stays at the 0 set above, and the raised error tells the failure
            // apart from an empty folder.
            if (deleted >= 0) p->retValue.asInt = deleted;
        } catch (const HeapOutOfMemory&) {
            vm.throwExceptionNamed(p->context, OUT_OF_MEMORY_ERROR, nullptr);
        }
        // The exception is caught above so that success, a raised error and exhausted memory all
        // reach this one release of the heap, which holds the file list.
        vm.heapDestroyPrivate(heap);
    });
}
