// The host's logger class (ombrix.util.Logger): named loggers with a level and a list of output files, and
// the methods the engine calls through executeMethod (see Host.h for their arguments).
//
// Layout: int field 0 the level (0 turns the logger off; a message is written when its level is at least
// the logger's); object field 0 the name, object field 1 an object array of the ombrix.io.File outputs.
// Loggers are kept by the class's static object field 0 (an object array), so each name has one logger for
// the life of the host. A record is the message in UTF-8, escaped as encodeLogRecord does and followed by a
// line feed, written to every output with one write each, so a crash cuts at most the record being written.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/HostInternal.h"
#include "host/ManagedClasses.h"

namespace host {
namespace {

namespace lg = logger;

TCObject objectArg(const int64_t* args, int32_t count, int32_t index) {
    if (index >= count) return nullptr;
    TCObject object = nullptr;
    std::memcpy(&object, &args[index], sizeof object);
    return object;
}

int64_t objectResult(TCObject object) {
    int64_t bits = 0;
    std::memcpy(&bits, &object, sizeof object);
    return bits;
}

int32_t countOf(TCObject array) {
    return array ? arrayLength(array) : 0;
}

// A copy of `array` with one more element, `added`, at its end; null when out of memory (exception pending).
TCObject appended(Context context, const char* type, TCObject array, TCObject added) {
    TCObject grown = createArrayObject(context, type, countOf(array) + 1);
    if (!grown) return nullptr;
    for (int32_t i = 0; i < countOf(array); i++)
        arrayStart<TCObject>(grown)[i] = arrayStart<TCObject>(array)[i];
    arrayStart<TCObject>(grown)[countOf(array)] = added;
    setObjectLock(grown, 0);
    return grown;
}

bool addOutput(Context context, TCObject logger, TCObject file) {
    if (!file) {
        throwNullArgumentException(context, "file");
        return false;
    }
    TCObject outputs = appended(context, "[Lombrix/io/File;", objObj(logger, lg::OUTPUTS), file);
    if (outputs) objObj(logger, lg::OUTPUTS) = outputs;
    return outputs != nullptr;
}

void writeLine(Context context, TCObject logger, std::string_view line) {
    TCObject outputs = objObj(logger, lg::OUTPUTS);
    for (int32_t i = 0; i < countOf(outputs); i++) {
        TCObject file = arrayStart<TCObject>(outputs)[i];
        if (!file || !(file->flags & detail::FLAG_FILE_OPEN)) continue;
        int fd = objInt(file, managed::file::HANDLE);
        for (size_t done = 0; done < line.size();) {
            ssize_t written = write(fd, line.data() + done, line.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                char text[256];
                throwExceptionNamed(context, managed::IO_EXCEPTION_CLASS, "%s",
                                    getErrorMessage(errno, text, sizeof text));
                return;
            }
            done += static_cast<size_t>(written);
        }
    }
}

// Writes the UTF-8 of a code point at `out`; the position after it.
char* putUtf8(char* out, uint32_t codePoint) {
    if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
    } else {
        if (codePoint < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        } else {
            *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
            *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    return out;
}

// The record of a message and its line feed, in one buffer of the thread that every record reuses, so
// that logging a command allocates nothing once the buffer has grown to the longest record.
std::string_view recordOf(TCObject string) {
    constexpr size_t KEPT_CAPACITY = 64 * 1024;  // a longer record's buffer is not kept for the next one
    thread_local std::string record;
    if (!string) return "null\n";
    const JChar* text = stringChars(string);
    int32_t length = stringLength(string);
    // At most 3 bytes per 16-bit unit (an escape takes 2, a surrogate pair 4 for its two units).
    size_t room = 3 * static_cast<size_t>(length) + 1;
    if (record.capacity() > KEPT_CAPACITY && room <= KEPT_CAPACITY) std::string().swap(record);
    if (record.size() < room) record.resize(std::max(room, record.capacity()));
    char* start = record.data();
    char* out = start;
    for (int32_t i = 0; i < length; i++) {
        uint32_t unit = text[i];
        if (unit == '\\' || unit == '\n' || unit == '\r') {
            *out++ = '\\';
            *out++ = unit == '\\' ? '\\' : unit == '\n' ? 'n' : 'r';
        } else if (unit < 0x80) {
            *out++ = static_cast<char>(unit);
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            out = putUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
        } else {
            out = putUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        }
    }
    *out++ = '\n';
    return std::string_view(start, static_cast<size_t>(out - start));
}

int64_t getLogger(Context context, TCObject, const int64_t* args, int32_t count) {
    TCObject name = objectArg(args, count, 0);
    if (!name) return throwNullArgumentException(context, "name"), 0;
    int32_t level = count > 1 ? static_cast<int32_t>(args[1]) : -1;
    TCObject output = objectArg(args, count, 2);
    TCClass cls = findClass(managed::LOGGER_CLASS);
    TCObject& loggers = cls->staticObjs[lg::STATIC_LOGGERS];
    TCObject logger = nullptr;
    for (int32_t i = 0; i < countOf(loggers) && !logger; i++) {
        TCObject candidate = arrayStart<TCObject>(loggers)[i];
        TCObject candidateName = objObj(candidate, lg::NAME);
        if (JCharPEqualsJCharP(stringChars(candidateName), stringChars(name), stringLength(candidateName),
                               stringLength(name)))
            logger = candidate;
    }
    if (!logger) {
        logger = createObject(context, managed::LOGGER_CLASS);
        TCObject ownName =
            logger ? createStringObjectFromTCHARP(context, stringChars(name), stringLength(name)) : nullptr;
        TCObject all = ownName ? appended(context, "[Lombrix/util/Logger;", loggers, logger) : nullptr;
        setObjectLock(ownName, 0);
        setObjectLock(logger, 0);
        if (!all) return 0;
        objObj(logger, lg::NAME) = ownName;
        objInt(logger, lg::LEVEL) = lg::DEFAULT_LEVEL;
        loggers = all;
    }
    if (level != -1) objInt(logger, lg::LEVEL) = level;
    if (output && !addOutput(context, logger, output)) return 0;
    return objectResult(logger);
}

int64_t logMessage(Context context, TCObject self, const int64_t* args, int32_t count) {
    int32_t level = count > 0 ? static_cast<int32_t>(args[0]) : 0;
    int32_t threshold = objInt(self, lg::LEVEL);
    if (threshold == 0 || level < threshold) return 0;
    writeLine(context, self, recordOf(objectArg(args, count, 1)));
    return 0;
}

int64_t logBuffer(Context context, TCObject self, const int64_t* args, int32_t count) {
    if (objInt(self, lg::LEVEL) == 0) return 0;
    writeLine(context, self, recordOf(objectArg(args, count, 0)));
    return 0;
}

int64_t addOutputHandler(Context context, TCObject self, const int64_t* args, int32_t count) {
    addOutput(context, self, objectArg(args, count, 0));
    return 0;
}

int64_t getOutputCount(Context, TCObject self, const int64_t*, int32_t) {
    return countOf(objObj(self, lg::OUTPUTS));
}

int64_t getOutput(Context context, TCObject self, const int64_t* args, int32_t count) {
    TCObject outputs = objObj(self, lg::OUTPUTS);
    int32_t index = count > 0 ? static_cast<int32_t>(args[0]) : -1;
    if (index < 0 || index >= countOf(outputs)) {
        throwExceptionNamed(context, "java.lang.IllegalArgumentException", "Invalid output index: %d.",
                            index);
        return 0;
    }
    return objectResult(arrayStart<TCObject>(outputs)[index]);
}

}  // namespace

namespace logger {

std::string encodeLogRecord(std::string_view text) {
    std::string record;
    record.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\')
            record += "\\\\";
        else if (c == '\n')
            record += "\\n";
        else if (c == '\r')
            record += "\\r";
        else
            record += c;
    }
    return record;
}

std::vector<std::string> decodeLogRecords(std::string_view text) {
    std::vector<std::string> records;
    std::string record;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\n') {
            records.push_back(std::move(record));
            record.clear();
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
            char next = text[++i];
            record += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            record += c;
        }
    }
    return records;  // a last line without its line feed is a record cut by a crash: dropped
}

}  // namespace logger

namespace detail {

void defineLoggerClass() {
    TCClass cls =
        defineClass(managed::LOGGER_CLASS, lg::INT_COUNT, lg::OBJ_COUNT, 0, 0, lg::STATIC_OBJ_COUNT);
    defineMethod(cls, lg::GET_LOGGER, MethodFn{getLogger});
    defineMethod(cls, lg::LOG, MethodFn{logMessage});
    defineMethod(cls, lg::LOG_BUFFER, MethodFn{logBuffer});
    defineMethod(cls, lg::ADD_OUTPUT_HANDLER, MethodFn{addOutputHandler});
    defineMethod(cls, lg::GET_OUTPUT_COUNT, MethodFn{getOutputCount});
    defineMethod(cls, lg::GET_OUTPUT, MethodFn{getOutput});
}

}  // namespace detail

}  // namespace host
