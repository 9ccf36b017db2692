// The host's logger class as the engine drives it through executeMethod.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/Host.h"
#include "host/ManagedClasses.h"
#include "tests/support/TestSupport.h"

namespace {

// Calls the host's logger the way the engine does, by method name with arguments packed into
// 64-bit slots; slot and object convert between object pointers and those slots. The logger tests
// open a real file in a temporary folder, attach it as an output, log through it and compare the
// bytes on disk. The last test leaves loggers out and checks that encoding and decoding records
// are inverse to each other.
int64_t slot(TCObject object) {
    int64_t bits = 0;
    std::memcpy(&bits, &object, sizeof object);
    return bits;
}

// The reverse of slot: takes the pointer back out of a 64-bit result, with a zero result giving
// null.
TCObject object(int64_t bits) {
    TCObject result = nullptr;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An ombrix.io.File opened to append to `path` (mode 5, slot 1, as the engine opens log files), and its
// path string; both pinned.
std::pair<TCObject, TCObject> openLogFile(Context context, const std::string& path) {
    TCObject file = host::createObject(context, managed::FILE_CLASS);
    TCObject pathString = host::createStringFromUtf8(context, path);
    int32_t ints[] = {5, 1};
    TCObject objects[] = {file, pathString};
    NativeParams params{};
    // The params only point at the local arrays, so these must live until the create call below
    // has returned.
    params.intArgs = ints;
    params.objArgs = objects;
    params.context = context;
    host::oiF_create_sii(&params);
    return {file, pathString};
}

TEST(HostLogger, NamedLoggerWritesLinesToItsFileOutputs) {
    host::start();
    Context context = host::currentContext();
    testsupport::TempFolder folder;
    TCObject name = host::createStringFromUtf8(context, "vendrake");
    const int64_t lookup[] = {slot(name), -1, 0};
    TCObject logger =
        object(host::executeMethod(context, nullptr, host::logger::GET_LOGGER_STATIC, lookup, 3));
    ASSERT_NE(logger, nullptr) << host::pendingExceptionMessage(context);
    // Asking again under the same name must return the same object, because loggers are kept by
    // name.
    EXPECT_EQ(object(host::executeMethod(context, nullptr, host::logger::GET_LOGGER_STATIC, lookup, 3)),
              logger);
    EXPECT_EQ(host::executeMethod(context, logger, host::logger::GET_OUTPUT_COUNT, nullptr, 0), 0);

    std::string path = folder.file("VENDRAKE_20240101000000.VDRK.LOGS");
    auto [file, pathString] = openLogFile(context, path);
    ASSERT_FALSE(host::hasPendingException(context));
    const int64_t output[] = {slot(file)};
    host::executeMethod(context, logger, host::logger::ADD_OUTPUT_HANDLER, output, 1);
    EXPECT_EQ(host::executeMethod(context, logger, host::logger::GET_OUTPUT_COUNT, nullptr, 0), 1);
    const int64_t first[] = {0};
    EXPECT_EQ(object(host::executeMethod(context, logger, host::logger::GET_OUTPUT, first, 1)), file);
    // Set to the same 16 that the message below carries.
    objInt(logger, host::logger::LEVEL) = 16;

    TCObject sql = host::createStringFromUtf8(context, "select * from t\xC3\xA9");
    const int64_t message[] = {16, slot(sql), 0};
    host::executeMethod(context, logger, host::logger::LOG, message, 3);
    TCObject buffer = host::createObject(context, managed::STRING_BUFFER_CLASS);
    // LOG_BUFFER takes a string buffer as its single argument, whereas LOG above takes three slots
    // with the text in the middle.
    host::appendCharP(context, buffer, "closeAll");
    const int64_t bufferArg[] = {slot(buffer)};
    host::executeMethod(context, logger, host::logger::LOG_BUFFER, bufferArg, 1);
    ASSERT_FALSE(host::hasPendingException(context)) << host::pendingExceptionMessage(context);
    // The accented letter is written as its two UTF-8 bytes, and each message ends with one line
    // feed.
    EXPECT_EQ(contents(path), "select * from t\xC3\xA9\ncloseAll\n");

    // These objects were pinned when created. Unpinning them lets the sweep free whatever nothing
    // else refers to, so the output must survive through the logger's own reference.
    for (TCObject o : {name, file, pathString, sql, buffer}) host::setObjectLock(o, 0);
    host::sweep();
    EXPECT_EQ(host::executeMethod(context, logger, host::logger::GET_OUTPUT_COUNT, nullptr, 0), 1)
        << "loggers and their outputs live on";
    // Neither an object nor a known method is given; the call returns with a pending exception,
    // which is cleared to leave the context as it was.
    host::executeMethod(context, nullptr, "no.Such.method", nullptr, 0);
    EXPECT_EQ(host::pendingExceptionClass(context), "java.lang.NullPointerException");
    host::clearPendingException(context);
}

// Each message becomes the record encodeLogRecord makes of its UTF-8, whatever 16-bit text it holds
// (unpaired surrogates as U+FFFD, as the host's UTF-8 conversion writes them).
TEST(HostLogger, MessagesAreWrittenAsTheirEncodedRecords) {
    host::start();
    Context context = host::currentContext();
    testsupport::TempFolder folder;
    TCObject name = host::createStringFromUtf8(context, "vendrake.records");
    auto [file, pathString] = openLogFile(context, folder.file("records.LOGS"));
    // Here the file is passed in the third slot of the lookup, so the logger gets its output
    // without a call to ADD_OUTPUT_HANDLER.
    const int64_t lookup[] = {slot(name), 16, slot(file)};
    TCObject logger =
        object(host::executeMethod(context, nullptr, host::logger::GET_LOGGER_STATIC, lookup, 3));
    ASSERT_NE(logger, nullptr) << host::pendingExceptionMessage(context);
    // Picked for the places where encoding could go wrong: no text at all, backslashes in the
    // middle and at the end, line breaks, characters outside ASCII, a surrogate pair, both kinds
    // of lone surrogate, and one message whose UTF-8 takes 140000 bytes.
    const std::u16string texts[] = {u"plain",
                                    u"",
                                    u"back\\slash\\",
                                    u"two\nlines\r\n",
                                    u"Zo\u00eb \u6771\u4eac",
                                    u"\U0001F600 pair",
                                    u"lone \xD800 high",
                                    std::u16string(70000, u'\u00e9'),
                                    u"lone \xDC00 low"};
    std::string expected;
    for (const std::u16string& text : texts) {
        TCObject message =
            host::createStringObjectFromTCHARP(context, text.data(), static_cast<int32_t>(text.size()));
        const int64_t args[] = {16, slot(message), 0};
        host::executeMethod(context, logger, host::logger::LOG, args, 3);
        // Unpinned as soon as it is logged, so the messages do not stay alive for the rest of the
        // run.
        host::setObjectLock(message, 0);
        // The expected file is built from the same UTF-8 conversion and encoder, one record and a
        // line feed per text, so this test is about what reaches the disk and not about the record
        // format.
        expected +=
            host::logger::encodeLogRecord(host::utf16ToUtf8(text.data(), static_cast<int32_t>(text.size()))) +
            "\n";
    }
    ASSERT_FALSE(host::hasPendingException(context)) << host::pendingExceptionMessage(context);
    EXPECT_EQ(contents(folder.file("records.LOGS")), expected);
    for (TCObject o : {name, file, pathString}) host::setObjectLock(o, 0);
}

}  // namespace

namespace {

// Records read back exactly whatever they hold; a last record without its line feed was cut by a crash.
TEST(HostLoggerRecords, EncodedRecordsDecodeToTheSameTexts) {
    const std::vector<std::string> texts = {"plain",        "",         "a\\b",
                                            "line\nbreak",  "cr\r\nlf", "\\n literal",
                                            "ends with \\", "Zoë 東京", "'quoted'"};
    std::string file;
    for (const std::string& text : texts) {
        std::string record = host::logger::encodeLogRecord(text);
        // The line feed separates records, so none may appear inside one; a text that contains a
        // break has to be stored in escaped form.
        EXPECT_EQ(record.find('\n'), std::string::npos) << text;
        file += record + "\n";
    }
    // A backslash followed by the letter n must not come back as a line break, so backslashes need
    // escaping of their own. The empty text has to return as an empty entry and not vanish.
    EXPECT_EQ(host::logger::decodeLogRecords(file), texts);
    // The tail has no line feed after it and is dropped, leaving the same nine texts.
    EXPECT_EQ(host::logger::decodeLogRecords(file + "INSERT INTO t VALUES (1"), texts);
}

}  // namespace
