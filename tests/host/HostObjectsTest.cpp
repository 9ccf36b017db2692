// Objects, classes and their lifetime in the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/Host.h"
#include "host/ManagedClasses.h"
#include "tests/host/HostTestSupport.h"

namespace {

// Checks how the host creates objects, strings, arrays and classes, and when it frees them.
// Creation hands out an object with one pin; setObjectLock adds or drops a pin, retain and release
// count references, and a sweep frees what is neither held that way nor reachable from a held
// object or a static field. Lifetime tests compare the live object count with one taken at their
// start, so objects left pinned by an earlier test do not disturb them.
class HostObjects : public hosttest::HostContextTest {};

TEST_F(HostObjects, CreatedObjectsArePinnedWithZeroedFieldsOfTheirClassLayout) {
    namespace c = managed::connection;
    TCObject connection = host::createObject(context, managed::CONNECTION_CLASS);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->pins, 1);
    // Code reaches fields by the constants of ManagedClasses.h, so the registered counts must
    // match them: with a smaller count, an index valid by the constants would run past the
    // object's storage.
    EXPECT_EQ(connection->cls->intFieldCount, c::INT_COUNT);
    EXPECT_EQ(connection->cls->objFieldCount, c::OBJ_COUNT);
    EXPECT_EQ(connection->cls->wideFieldCount, c::WIDE_COUNT);
    EXPECT_EQ(connection->cls->staticIntCount, c::STATIC_INT_COUNT);
    EXPECT_EQ(connection->cls->staticObjCount, c::STATIC_OBJ_COUNT);
    for (int i = 0; i < c::INT_COUNT; i++) EXPECT_EQ(objInt(connection, i), 0);
    for (int i = 0; i < c::WIDE_COUNT; i++) EXPECT_EQ(objWide(connection, i), 0);
    objWide(connection, c::WIDE_COUNT - 1) = -1;  // the last field is writable (ASan checks the bounds)
    host::setObjectLock(connection, 0);

    TCObject statement = host::createObject(context, managed::PREPARED_STATEMENT_CLASS);
    EXPECT_EQ(statement->cls->objFieldCount, managed::prepared::OBJ_COUNT);
    objObj(statement, managed::prepared::OBJ_COUNT - 1) = nullptr;
    host::setObjectLock(statement, 0);
}

TEST_F(HostObjects, UnknownClassRaisesAndYieldsNull) {
    EXPECT_EQ(host::createObject(context, "no.such.Class"), nullptr);
    EXPECT_EQ(host::pendingExceptionClass(context), "java.lang.NoClassDefFoundError");
    EXPECT_EQ(host::pendingExceptionMessage(context), "no.such.Class");
    host::clearPendingException(context);
    // loadClass with false reports an unknown class by null alone, while createObject also raises.
    // The earlier exception has to be cleared first, or the check below would find that one.
    EXPECT_EQ(host::loadClass(context, "no.such.Class", false), nullptr);
    EXPECT_FALSE(host::hasPendingException(context));
}

TEST_F(HostObjects, UnpinnedObjectLivesUntilTheNextSweep) {
    int64_t before = host::liveObjectCount();
    TCObject object = host::createObject(context, managed::DATE_CLASS);
    host::setObjectLock(object, 0);
    objInt(object, managed::date::YEAR) = 2024;  // still usable: nothing is freed before a sweep
    EXPECT_EQ(host::liveObjectCount(), before + 1);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
}

TEST_F(HostObjects, PinsAndReferencesBothKeepAnObject) {
    int64_t before = host::liveObjectCount();
    TCObject object = host::createObject(context, managed::TIME_CLASS);
    // Creation gave one pin, this makes two and the next call leaves one, so locking counts and is
    // not a plain on and off switch.
    host::setObjectLock(object, 1);
    host::setObjectLock(object, 0);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before + 1) << "one pin is left";
    // The reference is taken before the last pin goes, so the object is held by one or the other
    // throughout.
    host::retain(object);
    host::setObjectLock(object, 0);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before + 1) << "the reference keeps it";
    host::setObjectLock(object, 0);  // unpinning below zero is ignored
    // Were the count to reach -1, a later pin would bring it back to 0 and fail to hold the
    // object.
    EXPECT_EQ(object->pins, 0);
    host::release(object);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
}

TEST_F(HostObjects, ObjectsReachableFromRootsSurviveAndGoWithThem) {
    int64_t before = host::liveObjectCount();
    // The iterator alone stays pinned. The byte array hangs off one of its fields and the text is
    // two steps away, through an element of the string array, so the sweep has to follow object
    // fields and array elements alike.
    TCObject iterator = host::createObject(context, managed::ROW_ITERATOR_CLASS);
    TCObject bytes = host::createArrayObject(context, "[B", 10);
    TCObject strings = host::createArrayObject(context, "[Ljava/lang/String;", 2);
    TCObject text = host::createStringObjectFromCharP(context, "kept", -1);
    objObj(iterator, managed::rowIterator::ROW_BYTES) = bytes;
    arrayStart<TCObject>(strings)[1] = text;
    // The store checks no type, so an array can sit in the connection field and give the sweep an
    // array to walk through.
    objObj(iterator, managed::rowIterator::CONNECTION) = strings;
    host::setObjectLock(bytes, 0);
    host::setObjectLock(strings, 0);
    host::setObjectLock(text, 0);
    host::sweep();
    // The four are the iterator, the two arrays and the text.
    ASSERT_EQ(host::liveObjectCount(), before + 4);
    EXPECT_EQ(stringLength(text), 4);

    // Dropping the one pin leaves the whole chain without a root, and a single sweep must free all
    // four, not one level at a time.
    host::setObjectLock(iterator, 0);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
}

TEST_F(HostObjects, StaticObjectFieldsAreRoots) {
    TCClass cls = host::findClass(managed::CONNECTION_CLASS);
    ASSERT_NE(cls, nullptr);
    int64_t before = host::liveObjectCount();
    TCObject buffer = host::createObject(context, managed::STRING_BUFFER_CLASS);
    cls->staticObjs[managed::connection::STATIC_LOG_BUFFER] = buffer;
    host::setObjectLock(buffer, 0);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before + 1);
    // This plain store bypasses the host, which cannot notice that a root is gone, so a sweep
    // straight after it might find no reason to look.
    cls->staticObjs[managed::connection::STATIC_LOG_BUFFER] = nullptr;
    host::setObjectLock(buffer, 1);  // any change of roots lets the next sweep look again
    host::setObjectLock(buffer, 0);
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
}

TEST_F(HostObjects, StringsHoldUtf16WithATerminator) {
    // The length of 4 cuts off the exclamation mark. Eight-bit characters keep their value, so the
    // byte E9 becomes U+00E9.
    TCObject latin = host::createStringObjectFromCharP(context, "caf\xE9!", 4);
    ASSERT_EQ(stringLength(latin), 4);
    EXPECT_EQ(stringChars(latin)[3], u'\u00E9');
    EXPECT_EQ(stringChars(latin)[4], 0);
    TCObject wide = host::createStringObjectFromTCHARP(context, u"\u03A9x", -1);
    EXPECT_EQ(std::u16string(stringChars(wide), stringLength(wide)), u"\u03A9x");
    TCObject blank = host::createStringObjectWithLen(context, 3);
    // Four units are compared for a length of 3, which takes in the terminator after the blank
    // text.
    EXPECT_EQ(std::u16string(stringChars(blank), 4), std::u16string(4, u'\0'));
    TCObject utf8 = host::createStringFromUtf8(context, "\xC3\xA9\xF0\x9F\x98\x80");
    // The two bytes C3 A9 give one unit and the four bytes after them a surrogate pair, so six
    // bytes become a length of 3.
    EXPECT_EQ(std::u16string(stringChars(utf8), stringLength(utf8)), u"\u00E9\U0001F600");
    for (TCObject s : {latin, wide, blank, utf8}) host::setObjectLock(s, 0);
}

// 7-bit texts take a direct widening, anything else the full conversion: both give the same strings.
TEST_F(HostObjects, Utf8StringsOfEveryKindHoldTheirCharacters) {
    struct Case {
        std::string_view utf8;
        std::u16string wide;
    };
    // The first case has a null data pointer and the second an empty text: both give length 0. The
    // case with a zero byte inside needs its length of 4 spelled out, since a plain literal would
    // end at that byte. A lone continuation byte, 80, becomes one U+FFFD.
    const Case cases[] = {
        {std::string_view{}, u""},
        {"", u""},
        {"INSERT INTO t VALUES (1, 'x')", u"INSERT INTO t VALUES (1, 'x')"},
        {std::string_view("a\0b\x7F", 4), std::u16string(u"a\0b\u007F", 4)},
        {"abc\xC3\xA9", u"abc\u00E9"},
        {"\x80", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        TCObject string = host::createStringFromUtf8(context, c.utf8);
        ASSERT_NE(string, nullptr);
        EXPECT_EQ(std::u16string(stringChars(string), stringLength(string)), c.wide) << c.utf8;
        EXPECT_EQ(stringChars(string)[stringLength(string)], 0) << c.utf8;
        host::setObjectLock(string, 0);
    }
}

TEST_F(HostObjects, ArraysHaveElementsOfTheirType) {
    struct Case {
        const char* type;
        size_t elementSize;
    };
    // Object elements are expected to take 8 bytes, so the test holds for 64-bit pointers.
    for (Case c :
         {Case{"[B", 1}, Case{"[C", 2}, Case{"[I", 4}, Case{"[J", 8}, Case{"[Ljava/lang/Object;", 8}}) {
        TCObject array = host::createArrayObject(context, c.type, 5);
        ASSERT_NE(array, nullptr) << c.type;
        EXPECT_EQ(arrayLength(array), 5);
        const unsigned char* bytes = arrayStart<unsigned char>(array);
        for (size_t i = 0; i < 5 * c.elementSize; i++) ASSERT_EQ(bytes[i], 0) << c.type;
        arrayStart<unsigned char>(array)[5 * c.elementSize - 1] = 1;  // the last byte is in bounds
        host::setObjectLock(array, 0);
    }
    // An array of length 0 is a real object; null is the answer to an error such as the negative
    // length below, which also raises.
    EXPECT_NE(host::createArrayObject(context, "[B", 0), nullptr);
    EXPECT_EQ(host::createArrayObject(context, "[B", -1), nullptr);
    EXPECT_EQ(host::pendingExceptionClass(context), "java.lang.NegativeArraySizeException");
}

TEST_F(HostObjects, StringBufferAppendsGrowsAndCanBeCleared) {
    TCObject buffer = host::createObject(context, managed::STRING_BUFFER_CLASS);
    std::u16string expected;
    // A round adds four characters, ab, U+00E7 and U+20AC, so 200 rounds give 800, and earlier
    // text has to survive whatever growth that takes.
    for (int i = 0; i < 200; i++) {
        ASSERT_TRUE(host::appendCharP(context, buffer, "ab\xE7"));
        ASSERT_TRUE(host::appendJCharP(context, buffer, u"\u20AC", -1));
        expected += u"ab\u00E7\u20AC";
    }
    EXPECT_EQ(std::u16string(stringChars(buffer), stringLength(buffer)), expected);
    buffer->length = 0;  // how the engine clears its log buffer
    ASSERT_TRUE(host::appendJCharP(context, buffer, u"xyz", 2));
    // A null text is appended as the word null, as Java does, so the xy taken from xyz by the
    // length of 2 becomes xynull.
    ASSERT_TRUE(host::appendCharP(context, buffer, nullptr));
    EXPECT_EQ(std::u16string(stringChars(buffer), stringLength(buffer)), u"xynull");
    host::setObjectLock(buffer, 0);
}

TEST_F(HostObjects, StringBufferAppendReportsAllocationFailure) {
    TCObject buffer = host::createObject(context, managed::STRING_BUFFER_CLASS);
    // The first append to a new buffer needs a plain allocation, and that one is made to fail. The
    // length must stay 0, so that the same append can be repeated once the countdown is spent.
    host::failPlainAllocationAfter(1);
    EXPECT_FALSE(host::appendCharP(context, buffer, "text"));
    EXPECT_EQ(stringLength(buffer), 0);
    EXPECT_TRUE(host::appendCharP(context, buffer, "text"));
    host::failPlainAllocationAfter(0);
    host::setObjectLock(buffer, 0);
}

// Adds the receiver's first int field to the arguments, so one number shows that both the object
// and the argument array arrived: 100 + 1 + 2 + 3 = 106 in the test below.
int64_t sumArguments(Context, TCObject self, const int64_t* args, int32_t count) {
    int64_t sum = objInt(self, 0);
    for (int32_t i = 0; i < count; i++) sum += args[i];
    return sum;
}

TEST_F(HostObjects, ClassesInheritMethodsAndCompatibility) {
    TCClass base = host::defineClass("test.Base", 1, 0, 0);
    TCClass derived = host::defineClass("test.Derived", 1, 0, 0, 0, 0, "test.Base");
    EXPECT_EQ(host::defineClass("test.Base", 7, 7, 7), base) << "a second definition returns the first";
    // The method is added to the base after the derived class was defined, yet a call on a derived
    // object must find it, so a copy of the methods made at definition would not do.
    host::defineMethod(base, "sum", host::MethodFn{sumArguments});
    EXPECT_TRUE(host::areClassesCompatible(context, derived, "test.Derived"));
    EXPECT_TRUE(host::areClassesCompatible(context, derived, "test.Base"));
    // Compatibility goes upwards only: a derived object passes for its base, not the other way
    // round.
    EXPECT_FALSE(host::areClassesCompatible(context, base, "test.Derived"));
    EXPECT_TRUE(host::areClassesCompatible(context, host::findClass(managed::IO_EXCEPTION_CLASS),
                                           "java.lang.Throwable"));

    TCObject object = host::createObject(context, "test.Derived");
    objInt(object, 0) = 100;
    const int64_t args[] = {1, 2, 3};
    EXPECT_EQ(host::executeMethod(context, object, "sum", args, 3), 106);
    EXPECT_FALSE(host::hasPendingException(context));
    // The 0 returned for a missing method could also be a real result, so a caller has to look at
    // the pending exception to tell them apart.
    EXPECT_EQ(host::executeMethod(context, object, "missing", nullptr, 0), 0);
    EXPECT_EQ(host::pendingExceptionClass(context), "java.lang.NoSuchMethodError");
    host::setObjectLock(object, 0);
}

TEST_F(HostObjects, ThreadsGetTheirOwnContextsAndShareTheRegistrySafely) {
    int64_t before = host::liveObjectCount();
    // The vector has its full size before a thread starts. Each thread writes only its own
    // element, which needs no lock as long as the vector is not resized.
    std::vector<int32_t> identities(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        // The index is captured by value because the loop changes it while the threads run. The
        // vector is captured by reference and outlives them, since they are joined below.
        threads.emplace_back([t, &identities] {
            Context mine = host::currentContext();
            identities[t] = mine->identity;
            EXPECT_EQ(host::currentContext(), mine);
            for (int i = 0; i < 300; i++) {
                TCObject s = host::createStringObjectFromCharP(mine, "x", 1);
                host::setObjectLock(s, 0);
                if (i % 50 == 0) host::throwExceptionNamed(mine, "vendrake.DriverException", "%d", i);
                if (i % 10 == 0) host::sweep();
            }
            // The exception thrown at i = 250 is still pending, and is cleared while the thread
            // still has its context.
            host::clearPendingException(mine);
            host::releaseCurrentContext();
        });
    }
    for (auto& thread : threads) thread.join();
    std::sort(identities.begin(), identities.end());
    // Sorting brought equal identities side by side, so adjacent_find reaching the end means that
    // no two threads shared one. It also puts the smallest in front, so one comparison with 0
    // below covers all eight.
    EXPECT_EQ(std::adjacent_find(identities.begin(), identities.end()), identities.end());
    EXPECT_EQ(std::find(identities.begin(), identities.end(), context->identity), identities.end());
    EXPECT_GT(identities.front(), 0);
    host::setObjectLock(host::createObject(context, managed::DATE_CLASS), 0);  // makes the sweep look
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before);
}

TEST_F(HostObjects, ASweepOnOneThreadSparesWhatAnotherThreadJustUnpinned) {
    int64_t before = host::liveObjectCount();
    // At stage 1 the other thread has unpinned its string, at 2 main has swept and counted, at 3
    // the other thread has swept. waitFor wants the exact number, so the turns must stay strict: a
    // stage passed before its waiter looks would leave that thread waiting for good.
    hosttest::Stages stages;
    std::thread other([&] {
        TCObject returned = host::createStringObjectFromCharP(host::currentContext(), "result", -1);
        host::setObjectLock(returned, 0);  // what a native does just before it returns
        stages.advance();                  // 1: main sweeps now
        stages.waitFor(2);
        EXPECT_EQ(stringLength(returned), 6);
        host::sweep();     // this thread's own sweep frees it
        stages.advance();  // 3
        host::releaseCurrentContext();
    });
    stages.waitFor(1);
    // The string has neither pin nor reference now, but its own thread may still be handing it to
    // a caller, so this sweep must leave it alone.
    host::sweep();
    EXPECT_EQ(host::liveObjectCount(), before + 1);
    stages.advance();
    stages.waitFor(3);
    other.join();
    EXPECT_EQ(host::liveObjectCount(), before);
}

TEST_F(HostObjects, MainContextIsTheStartingThreadsContext) {
    EXPECT_EQ(host::getMainContext(), host::currentContext());
}

// The list header is included inside the test body, where the macro turns an entry into a check
// that its name leads to its address. A function added to the list is thus tested without a change
// here.
TEST_F(HostObjects, LookupFindsEveryBoundFunction) {
#define HOST_FUNCTION(result, name, parameters) \
    EXPECT_EQ(host::lookup(context, #name), reinterpret_cast<void*>(&host::name)) << #name;
#include "host/HostFunctionList.h"
#undef HOST_FUNCTION
    EXPECT_EQ(host::lookup(context, "noSuchFunction"), nullptr);
    EXPECT_EQ(host::lookup(context, nullptr), nullptr);
}

// This test has no fixture and takes its context itself, once after each start, because stop ends
// the first one.
TEST(HostStop, StopFreesEverythingAndStartBeginsAfresh) {
    host::start();
    Context context = host::currentContext();
    // The object keeps its creation pin and gains a reference, and an exception is pending too, so
    // stop has to free things that a sweep would spare.
    host::retain(host::createObject(context, managed::CONNECTION_CLASS));
    host::throwExceptionNamed(context, "vendrake.DriverException", "left pending");
    host::stop();
    // The count is compared with 0 and not with an earlier value: what other tests left pinned
    // must go as well.
    EXPECT_EQ(host::liveObjectCount(), 0);
    host::start();
    Context fresh = host::currentContext();
    EXPECT_FALSE(host::hasPendingException(fresh));
    EXPECT_EQ(host::getMainContext(), fresh);
    EXPECT_NE(host::findClass(managed::CONNECTION_CLASS), nullptr);
}

}  // namespace
