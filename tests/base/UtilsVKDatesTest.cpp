// Date and time validation, parsing, text forms and host date objects.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/Messages.h"
#include "base/UtilsVK.h"
#include "host/Host.h"
#include "host/ManagedClasses.h"
#include "tests/base/UtilsVKTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace {

class UtilsVKDatesTest : public UtilsVKFixture {};

// Copies the text into a heap block of exactly its size, so that any read past the terminator is caught.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

struct ParseCase {
    const char* text;
    int32_t expected;
};

TEST_F(UtilsVKDatesTest, DateTexts) {
    const ParseCase cases[] = {
        {"05/2/29", -1},          // 2005 is not a leap year
        {"04/2/29", 20040229},    // two-digit year below 20
        {"2000/2/29", 20000229},  // divisible by 400
        {"1900/2/29", -1},        // divisible by 100 only
        {"1996/2/29", 19960229},  // divisible by 4
        {"19/1/1", 20190101},     // 0..19 are this century
        {"20/1/1", 19200101},     // 20..99 the last one
        {"0/1/1", 20000101},
        {"99/12/31", 19991231},
        {"999/1/1", -1},  // three-digit years are invalid
        {"100/1/1", -1},
        {"1000/1/1", 10000101},
        {"2999/12/31", 29991231},
        {"3000/1/1", -1},
        {"2005/12/31", 20051231},
        {"2005-12-31", 20051231},  // any non-digit separates
        {"2005.12.31", 20051231},
        {"2005x12y31", 20051231},
        {"2005/04/31", -1},  // April has 30 days
        {"2005/13/01", -1},
        {"2005/00/01", -1},
        {"2005/01/00", -1},
        {"2005/1/32", -1},
        {"2005", -1},         // 4 characters
        {"2005/12/31x", -1},  // 11 characters
        {"2005/12/3x", -1},   // garbage after the day
        {"2005/12/-1", -1},   // a sign is a separator, not part of the day
        {"2005/12/+1", -1},
        {"2005//12/1", -1},  // empty run
        {"/2005/12/1", -1},
        {"2005/12/1/", -1},
        {"2005/12", -1},  // only one separator
        {"12/31", -1},
        {"1/2/3/4", -1},    // three separators
        {"99999/1/1", -1},  // year too big
        {"", -1},
    };
    for (const auto& c : cases) {
        auto text = exactCopy(c.text);
        EXPECT_EQ(textToDate(text.get()), c.expected) << c.text;
    }
}

TEST_F(UtilsVKDatesTest, CheckDate) {
    EXPECT_EQ(checkDate(2004, 2, 29), 20040229);
    EXPECT_EQ(checkDate(4, 2, 29), 20040229);
    EXPECT_EQ(checkDate(5, 2, 29), -1);
    EXPECT_EQ(checkDate(2005, 12, 31), 20051231);
    EXPECT_EQ(checkDate(2005, 12, 0), -1);
    EXPECT_EQ(checkDate(-1, 1, 1), -1);  // negative years have no text form
    EXPECT_EQ(checkDate(2005, -1, 1), -1);
}

TEST_F(UtilsVKDatesTest, TimeTexts) {
    const ParseCase cases[] = {
        {"0", 0},
        {"23", 230000000},
        {"23:59", 235900000},
        {"23:59:59", 235959000},
        {"23:59:59:999", 235959999},
        {"23:59:59.999", 235959999},
        {"1:2:3:4", 10203004},
        {"00:00:00:0000", 0},    // 13 characters
        {"00:00:00:00000", -1},  // 14 characters
        {"24:00", -1},
        {"23:60", -1},
        {"23:59:60", -1},
        {"23:59:59:1000", -1},
        {"1:2:3:4:5", -1},  // a fifth part makes the time invalid
        {"12::30", -1},     // empty run
        {"12:30:", -1},
        {":12", -1},
        {"-1", -1},
        {"12a", -1},
        {"99999999999", -1},  // does not fit an int
        {"", -1},
    };
    for (const auto& c : cases) {
        auto text = exactCopy(c.text);
        EXPECT_EQ(textToTime(text.get()), c.expected) << c.text;
    }
}

TEST_F(UtilsVKDatesTest, DateValueFromTrimmedText) {
    FieldValue value{};
    ASSERT_TRUE(textToDateValue(context, &value, "  2005/12/31  ", DATE));
    EXPECT_EQ(value.asDate, 20051231);

    EXPECT_FALSE(textToDateValue(context, &value, "  2005/2/29 ", DATE));
    expectRaised("Value is not a DATE: 2005/2/29.");
    EXPECT_FALSE(textToDateValue(context, &value, "2005/12/31 10:00", DATE));
    expectRaised("Value is not a DATE: 2005/12/31 10:00.");
}

TEST_F(UtilsVKDatesTest, DateTimeValues) {
    const struct {
        const char* text;
        int32_t date, time;
    } valid[] = {
        {"2005/12/31", 20051231, 0},
        {" 2005/12/31 ", 20051231, 0},
        {"2005/12/31 23:59", 20051231, 235900000},
        {"2005/12/31    23:59:59:999  ", 20051231, 235959999},
        {"05-1-2 0", 20050102, 0},
    };
    for (const auto& c : valid) {
        FieldValue value{};
        value.asTime = 12345;  // must be overwritten even without a time part
        ASSERT_TRUE(textToDateValue(context, &value, c.text, DATETIME)) << c.text;
        EXPECT_EQ(value.asDate, c.date) << c.text;
        EXPECT_EQ(value.asTime, c.time) << c.text;
    }

    const struct {
        const char* text;
        const char* named;
    } invalid[] = {
        {"2005/12/31 24:00", "2005/12/31 24:00"},
        {" 2005/12/32 10:00 ", "2005/12/32 10:00"},
        {"2005/12/31 1:2:3:4:5", "2005/12/31 1:2:3:4:5"},
        {"2005/12/31 10:00 x", "2005/12/31 10:00 x"},
        {"2005/12/31 000000000000010", "2005/12/31 000000000000010"},  // time part over 13 characters
        {"", ""},
    };
    for (const auto& c : invalid) {
        FieldValue value{};
        EXPECT_FALSE(textToDateValue(context, &value, c.text, DATETIME)) << c.text;
        expectRaised(std::string("Value is not a DATETIME: ") + c.named + ".");
    }
}

TEST_F(UtilsVKDatesTest, TextForms) {
    JChar date[10];
    dateToText(2005, 1, 2, date);
    EXPECT_EQ(std::u16string(date, 10), u"2005/01/02");
    dateToText(19, 12, 31, date);
    EXPECT_EQ(std::u16string(date, 10), u"0019/12/31");

    // One guard character after the 23 written ones must stay untouched.
    JChar dateTime[24];
    dateTime[23] = u'#';
    int32_t d = 20050102, t = 30405006;
    dateTimeToText(d / 10000, (d / 100) % 100, d % 100, t / 10000000, (t / 100000) % 100, (t / 1000) % 100,
                   t % 1000, dateTime);
    EXPECT_EQ(std::u16string(dateTime, 23), u"2005/01/02 03:04:05:006");
    EXPECT_EQ(dateTime[23], u'#');

    // Out-of-range fields never write past the fixed length.
    JChar wide[11];
    wide[10] = u'#';
    dateToText(123456, 100, -5, wide);
    EXPECT_EQ(wide[10], u'#');
}

TEST_F(UtilsVKDatesTest, HostDateObjects) {
    TCObject date = dateToHostDate(context, 20051231);
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(objInt(date, managed::date::DAY), 31);
    EXPECT_EQ(objInt(date, managed::date::MONTH), 12);
    EXPECT_EQ(objInt(date, managed::date::YEAR), 2005);
    EXPECT_EQ(date->pins, 0);

    TCObject time = dateTimeToHostTime(context, 20050102, 30405006);
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(objInt(time, managed::time::YEAR), 2005);
    EXPECT_EQ(objInt(time, managed::time::MONTH), 1);
    EXPECT_EQ(objInt(time, managed::time::DAY), 2);
    EXPECT_EQ(objInt(time, managed::time::HOUR), 3);
    EXPECT_EQ(objInt(time, managed::time::MINUTE), 4);
    EXPECT_EQ(objInt(time, managed::time::SECOND), 5);
    EXPECT_EQ(objInt(time, managed::time::MILLIS), 6);
    EXPECT_EQ(time->pins, 0);
    EXPECT_FALSE(host::hasPendingException(context));
}

// Stands in for the host's createObject when the host has no memory left: raises and returns null.
TCObject failingCreateObject(Context context, const char*) {
    vm.throwExceptionNamed(context, "java.lang.OutOfMemoryError", nullptr);
    return nullptr;
}

TEST_F(UtilsVKDatesTest, HostObjectCreationFailureReturnsNull) {
    auto realCreateObject = vm.createObject;
    vm.createObject = failingCreateObject;
    TCObject date = dateToHostDate(context, 20051231);
    TCObject time = dateTimeToHostTime(context, 20051231, 0);
    vm.createObject = realCreateObject;
    EXPECT_EQ(date, nullptr);
    EXPECT_EQ(time, nullptr);
    EXPECT_EQ(host::pendingExceptionClass(context), "java.lang.OutOfMemoryError");
}

TEST_F(UtilsVKDatesTest, TimestampNumber) {
    EXPECT_EQ(timestampNumber(2005, 12, 31, 23, 59, 58), 20051231235958LL);
    EXPECT_EQ(timestampNumber(1, 2, 3, 4, 5, 6), 10203040506LL);
}

}  // namespace
