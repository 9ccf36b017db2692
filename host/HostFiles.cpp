// The host's file class (ombrix.io.File): its constructor native opens or creates the file and keeps the
// descriptor in the object's HANDLE field; the descriptor is closed by the "close" method or when the object
// is freed.
//
// Modes: 5 create or append (log files: every write lands at the end), 4 create or open, 2 open an existing
// file, 1 open an existing file to read; files are opened for reading and writing (mode 1: reading only), and
// writes go through the descriptor as the logger makes them.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "host/HostInternal.h"
#include "host/ManagedClasses.h"

namespace host {
namespace {

int openFlags(int32_t mode) {
    switch (mode) {
        case 5:
            return O_RDWR | O_CREAT | O_APPEND;
        case 4:
            return O_RDWR | O_CREAT;
        case 2:
            return O_RDWR;
        case 1:
            return O_RDONLY;
        default:
            return -1;
    }
}

void raiseIOException(Context context, int error, const std::string& path) {
    char text[256];
    getErrorMessage(error, text, sizeof text);
    throwExceptionNamed(context, managed::IO_EXCEPTION_CLASS, "%s: %s", text, path.c_str());
}

}  // namespace

namespace detail {

void closeFileObject(TCObject file) {
    if (!file || !(file->flags & FLAG_FILE_OPEN)) return;
    close(objInt(file, managed::file::HANDLE));
    objInt(file, managed::file::HANDLE) = -1;
    file->flags &= ~FLAG_FILE_OPEN;
}

}  // namespace detail

void oiF_create_sii(NativeParams* params) {
    namespace f = managed::file;
    Context context = params->context ? params->context : currentContext();
    TCObject file = params->objArgs[0];
    TCObject path = params->objArgs[1];
    if (!file) return throwNullArgumentException(context, "file");
    if (!path) return throwNullArgumentException(context, "path");
    if (file->cls->intFieldCount < f::INT_COUNT || file->cls->objFieldCount < f::OBJ_COUNT) {
        return throwExceptionNamed(context, "java.lang.IllegalArgumentException", "Not a file object: %s.",
                                   file->cls->name);
    }
    int32_t mode = params->intArgs[0];
    std::string utf8 = utf16ToUtf8(stringChars(path), stringLength(path));
    int flags = openFlags(mode);
    if (flags < 0) {
        return throwExceptionNamed(context, managed::IO_EXCEPTION_CLASS, "Invalid file mode %d: %s", mode,
                                   utf8.c_str());
    }
    detail::closeFileObject(file);
    int fd = open(utf8.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return raiseIOException(context, errno, utf8);
    objInt(file, f::HANDLE) = fd;
    objInt(file, f::MODE) = mode;
    objInt(file, f::SLOT) = params->intArgs[1];
    objObj(file, f::PATH) = path;
    file->flags |= detail::FLAG_FILE_OPEN;
}

}  // namespace host
