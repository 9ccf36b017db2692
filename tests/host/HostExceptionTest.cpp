// Pending exceptions of host contexts: formatting, texts, replacement and ownership.
#include <gtest/gtest.h>

#include <string>

#include "host/Host.h"
#include "host/ManagedClasses.h"
#include "tests/host/HostTestSupport.h"

namespace {

// Raises exceptions in a host context and inspects the pending slot: class, message, cause and who
// owns the object. The ownership tests compare host::liveObjectCount before and after host::sweep,
// because an object that lost its last reference is only counted out once a sweep has run. Each
// test works on the context supplied by the fixture.
class HostExceptions : public hosttest::HostContextTest {};

TEST_F(HostExceptions, MessagesAreFormattedPrintfStyle) {
    host::throwExceptionNamed(context, "vendrake.DriverException", "Table name not found: %s (%d).", "person",
                              42);
    ASSERT_TRUE(host::hasPendingException(context));
    EXPECT_EQ(host::pendingExceptionClass(context), "vendrake.DriverException");
    EXPECT_EQ(host::pendingExceptionMessage(context), "Table name not found: person (42).");
    EXPECT_EQ(host::pendingExceptionCause(context), nullptr);

    host::throwExceptionNamed(context, "java.lang.OutOfMemoryError", nullptr);
    EXPECT_EQ(host::pendingExceptionClass(context), "java.lang.OutOfMemoryError");
    // A null format creates no message object at all, whereas pendingExceptionMessage turns that
    // into an empty string; only the field itself shows the difference.
    EXPECT_EQ(objObj(context->pendingException, managed::exception::MESSAGE), nullptr) << "no message";
    EXPECT_EQ(host::pendingExceptionMessage(context), "");
}

TEST_F(HostExceptions, EightBitTextIsReadAsWindows1252) {
    // The last three bytes decide the character set: 0x80, 0x93 and 0x9F are the euro sign, a left
    // double quote and a Y with diaeresis in Windows-1252, but control characters in Latin-1.
    host::throwExceptionNamed(context, "vendrake.SQLParseException",
                              "Pr\xF3ximo \xE0 posi\xE7\xE3o %d \x80\x93\x9F", 3);
    EXPECT_EQ(host::pendingExceptionMessage(context),
              "Pr\u00F3ximo \u00E0 posi\u00E7\u00E3o 3 \u20AC\u201C\u0178");
    TCObject message = objObj(context->pendingException, managed::exception::MESSAGE);
    EXPECT_EQ(stringChars(message)[0], u'P');
    // One byte becomes one 16-bit character, so the accented o after P and r sits at index 2.
    EXPECT_EQ(stringChars(message)[2], u'\u00F3');
}

TEST_F(HostExceptions, LongMessagesAreKeptWhole) {
    // With the exclamation mark the message has 5001 characters, so a formatter that cut at a
    // smaller fixed buffer would be noticed.
    std::string text(5000, 'x');
    host::throwExceptionNamed(context, "vendrake.DriverException", "%s!", text.c_str());
    EXPECT_EQ(host::pendingExceptionMessage(context), text + "!");
}

TEST_F(HostExceptions, NullArgumentExceptionNamesTheArgument) {
    host::throwNullArgumentException(context, "tableName");
    EXPECT_EQ(host::pendingExceptionClass(context), "java.lang.NullPointerException");
    EXPECT_EQ(host::pendingExceptionMessage(context), "Argument tableName cannot be null.");
}

TEST_F(HostExceptions, ANewExceptionReplacesAndReleasesTheFormerOne) {
    int64_t before = host::liveObjectCount();
    host::throwExceptionNamed(context, "vendrake.DriverException", "first");
    host::throwExceptionNamed(context, "java.lang.IllegalStateException", "second");
    EXPECT_EQ(host::pendingExceptionMessage(context), "second");
    host::sweep();
    // Two objects remain above the starting count; the first exception and its text would have
    // made it four.
    EXPECT_EQ(host::liveObjectCount(), before + 2) << "the second exception and its message";
    host::clearPendingException(context);
    EXPECT_FALSE(host::hasPendingException(context));
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
}

TEST_F(HostExceptions, AFormerExceptionStoredAsCauseStaysAlive) {
    // What the engine does to turn a managed exception into a driver error.
    host::throwExceptionNamed(context, managed::IO_EXCEPTION_CLASS, "disk full");
    // This plain pointer does not keep the exception alive. It stays usable after being replaced
    // only because objects are freed by a sweep, so it must be stored as the cause before the next
    // one.
    TCObject first = context->pendingException;
    ASSERT_TRUE(host::areClassesCompatible(context, first->cls, managed::IO_EXCEPTION_CLASS));
    // The old text goes in as an argument of %s and not as the format, so a percent sign in it
    // would be copied and not interpreted.
    host::throwExceptionNamed(context, "vendrake.DriverException", "%s",
                              host::exceptionMessage(first).c_str());
    objObj(context->pendingException, managed::exception::CAUSE) = first;
    host::sweep();
    TCObject cause = host::pendingExceptionCause(context);
    ASSERT_EQ(cause, first);
    EXPECT_EQ(host::exceptionClassName(cause), managed::IO_EXCEPTION_CLASS);
    EXPECT_EQ(host::exceptionMessage(cause), "disk full");
}

TEST_F(HostExceptions, TakenExceptionBelongsToTheCaller) {
    int64_t before = host::liveObjectCount();
    host::throwExceptionNamed(context, "vendrake.AlreadyCreatedException", "Table already created: %s.", "t");
    TCObject taken = host::takePendingException(context);
    EXPECT_FALSE(host::hasPendingException(context));
    // A second exception is thrown and cleared while the first is held, to show that neither step
    // touches an exception that was taken out of the slot.
    host::throwExceptionNamed(context, "vendrake.DriverException", "other");
    host::clearPendingException(context);
    host::sweep();
    EXPECT_EQ(host::exceptionMessage(taken), "Table already created: t.");
    // Taking the exception moved the duty to release it to the caller; without this call the final
    // count would stay above the starting one.
    host::release(taken);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
}

TEST_F(HostExceptions, ASlotClearedByTheEngineDropsTheHostsReference) {
    int64_t before = host::liveObjectCount();
    host::throwExceptionNamed(context, "vendrake.DriverException", "dropped");
    // The slot is written directly, without clearPendingException, so the host has to notice at
    // the sweep that its exception is no longer there.
    context->pendingException = nullptr;
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
}

TEST_F(HostExceptions, UnknownExceptionClassesAreDefinedOnTheFly) {
    host::throwExceptionNamed(context, "test.FreshException", "new");
    TCObject exception = context->pendingException;
    // A class made up on demand has the same object fields as the known ones, so the MESSAGE and
    // CAUSE indexes work on it too, and it still counts as a RuntimeException.
    EXPECT_EQ(exception->cls->objFieldCount, managed::exception::OBJ_COUNT);
    EXPECT_TRUE(host::areClassesCompatible(context, exception->cls, "java.lang.RuntimeException"));
    EXPECT_EQ(host::pendingExceptionMessage(context), "new");
    for (const char* name :
         {"vendrake.DriverException", "vendrake.SQLParseException", "vendrake.PrimaryKeyViolationException",
          "vendrake.AlreadyCreatedException", "vendrake.TableNotClosedException",
          "java.lang.IllegalStateException", "java.lang.IllegalArgumentException",
          "java.lang.OutOfMemoryError", "java.lang.NullPointerException", "ombrix.io.IOException"}) {
        TCClass cls = host::findClass(name);
        ASSERT_NE(cls, nullptr) << name;
        // The field count must match for each of these classes because message and cause are
        // reached by fixed index.
        EXPECT_EQ(cls->objFieldCount, managed::exception::OBJ_COUNT) << name;
    }
}

}  // namespace
