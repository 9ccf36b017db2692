// Number text conversion, value ordering and row ordering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/Messages.h"
#include "base/UtilsVK.h"
#include "host/Host.h"
#include "tests/base/UtilsVKTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace {

// Follows field values through three steps: text is converted into a FieldValue, two values are
// compared by type, and rows are compared through a list of sort columns. Conversion tests read
// back the member that belongs to the type, and a refused text must also leave an exception
// pending. The helper for number errors checks and clears it, so that the next case starts without
// one. Comparison tests build their values by hand and pass the null flags beside the payload, as
// arguments for single values and as bitmaps for rows.
class UtilsVKValuesTest : public UtilsVKFixture {
  protected:
    // Converts ASCII text through the 16-bit entry point.
    bool convert(const std::string& text, int32_t type, FieldValue* value) {
        // Widens char by char, which is right for ASCII only, as a negative char would be
        // sign-extended. Texts with other characters are built as UTF-16 and passed to textToValue
        // directly.
        std::u16string wide(text.begin(), text.end());
        return textToValue(context, wide.data(), static_cast<int32_t>(wide.size()), value, type);
    }

    // The message says "number" whichever numeric type was asked for. The check also clears the
    // exception, so it can be used once per failure.
    void expectNotANumber(const std::string& text) {
        expectRaised("Value " + text + " is not a valid number for the desired type: number.");
    }
};

// Starts each case from a zeroed value, so that a result left by an earlier case cannot pass for a
// fresh one.
FieldValue emptyValue() {
    return FieldValue{};
}

// ----------------------------------------------------------------------------------------------------------
// textToValue

struct IntegerCase {
    const char* text;
    int32_t type;
    int64_t expected;
};

TEST_F(UtilsVKValuesTest, IntegerTextsWithinRangeConvert) {
    // Both ends of each range must convert. The lowest LONG comes from numeric_limits because
    // 9223372036854775808 does not fit a signed 64-bit literal, and the minus sign is applied only
    // afterwards.
    const IntegerCase cases[] = {
        {"-32768", SHORT, -32768},
        {"32767", SHORT, 32767},
        {"0", SHORT, 0},
        {"2147483647", INT, 2147483647},
        {"-2147483648", INT, -2147483647LL - 1},
        {"9223372036854775807", LONG, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", LONG, std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        FieldValue value = emptyValue();
        ASSERT_TRUE(convert(c.text, c.type, &value)) << c.text;
        // Only the member that belongs to the type is read. Widening it to 64 bits keeps the sign,
        // so one expected field serves all three types.
        int64_t got = c.type == SHORT ? value.asShort : c.type == INT ? value.asInt : value.asLong;
        EXPECT_EQ(got, c.expected) << c.text;
        EXPECT_FALSE(host::hasPendingException(context)) << c.text;
    }
}

TEST_F(UtilsVKValuesTest, InvalidNumberTextsRaiseMessage21WithTheText) {
    // The integer limits are missed by exactly one, as in 32768 for SHORT. The trailing space in
    // "12 " makes a number invalid, although date texts are trimmed. 3.5e38 lies above the largest
    // float, about 3.4028e38.
    const struct {
        const char* text;
        int32_t type;
    } cases[] = {
        {"32768", SHORT}, {"-32769", SHORT},   {"99999999999", SHORT},  // beyond int too
        {"1.5", SHORT},   {"2147483648", INT}, {"-2147483649", INT},   {"12a", INT},
        {"12 ", INT},     {"", INT},           {"abc", LONG},          {"9223372036854775808", LONG},
        {"1.5x", DOUBLE}, {"1e400", DOUBLE},   {"3.5e38", FLOAT},      {"-1e39", FLOAT},
        {"one", FLOAT},
    };
    for (const auto& c : cases) {
        FieldValue value = emptyValue();
        EXPECT_FALSE(convert(c.text, c.type, &value)) << c.text;
        expectNotANumber(c.text);
    }
}

TEST_F(UtilsVKValuesTest, TextOfFortyCharactersFailsBeforeParsingAndThirtyNineIsParsed) {
    // 38 zeros and a 7 make 39 characters, the longest text that is still parsed.
    std::string thirtyNine = std::string(38, '0') + "7";
    FieldValue value = emptyValue();
    ASSERT_TRUE(convert(thirtyNine, INT, &value));
    EXPECT_EQ(value.asInt, 7);

    // The value would still be 7, so only the length of 40 can be the reason for the refusal.
    std::string forty = std::string(39, '0') + "7";
    EXPECT_FALSE(convert(forty, INT, &value));
    expectNotANumber(forty);

    // Too long even for a date: the number message names the whole text.
    std::string longDate = "2005/12/31 " + std::string(29, ' ') + "10:00";
    // The text has 11 + 29 + 5 = 45 characters. The length check comes before the choice of a
    // parser, hence the number message even for DATETIME.
    EXPECT_FALSE(convert(longDate, DATETIME, &value));
    expectNotANumber(longDate);
}

TEST_F(UtilsVKValuesTest, FloatKeepsSignRangeAndFlushesTinyValuesToZero) {
    // The largest float is about 3.40282347e38, and the point where rounding tips over to infinity
    // is near 3.402823568e38, so 3.40282356e38 still converts. A value too small for a float is no
    // error but becomes zero.
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        {"-1.5", -1.5f},
        {"1.5", 1.5f},
        {"3.4028234e38", std::numeric_limits<float>::max()},
        {"3.40282356e38", std::numeric_limits<float>::max()},  // rounds down to the largest float
        {"1.4e-45", std::numeric_limits<float>::denorm_min()},
        {"1e-50", 0.0f},
        {"0", 0.0f},
    };
    for (const auto& c : cases) {
        FieldValue value = emptyValue();
        ASSERT_TRUE(convert(c.text, FLOAT, &value)) << c.text;
        EXPECT_EQ(value.asFloat, c.expected) << c.text;
    }
    FieldValue negativeTiny = emptyValue();
    ASSERT_TRUE(convert("-1e-50", FLOAT, &negativeTiny));
    // 0.0f and -0.0f compare equal, so this check cannot see the sign; signbit does.
    EXPECT_EQ(negativeTiny.asFloat, 0.0f);
    EXPECT_TRUE(std::signbit(negativeTiny.asFloat));

    // Just past the halfway point above the largest float it rounds to infinity: refused.
    FieldValue overflow = emptyValue();
    EXPECT_FALSE(convert("3.40282357e38", FLOAT, &overflow));
    expectNotANumber("3.40282357e38");
}

TEST_F(UtilsVKValuesTest, BeyondFloatRangeIsStillADouble) {
    FieldValue value = emptyValue();
    EXPECT_FALSE(convert("1e39", FLOAT, &value));
    expectNotANumber("1e39");
    // The text just refused as FLOAT is accepted as DOUBLE, so the range check must use the
    // requested type and not the parsed number alone.
    ASSERT_TRUE(convert("1e39", DOUBLE, &value));
    EXPECT_EQ(value.asDouble, 1e39);
    ASSERT_TRUE(convert("-2.5e-300", DOUBLE, &value));
    EXPECT_EQ(value.asDouble, -2.5e-300);
}

TEST_F(UtilsVKValuesTest, TextTypesAreNotConverted) {
    // For these types textToValue reports success and leaves the value alone, which the 1234 put
    // in beforehand proves. The text is longer than 40 characters, so the length limit must not
    // apply to them either.
    for (int32_t type : {CHARS, CHARS_NOCASE, BLOB}) {
        FieldValue value = emptyValue();
        value.asLong = 1234;
        EXPECT_TRUE(convert("not a number at all, and much longer than forty characters", type, &value));
        EXPECT_EQ(value.asLong, 1234);
        EXPECT_FALSE(host::hasPendingException(context));
    }
}

TEST_F(UtilsVKValuesTest, DateTextsGoThroughTheDateParsers) {
    FieldValue value = emptyValue();
    ASSERT_TRUE(convert(" 2005/12/31 ", DATE, &value));
    EXPECT_EQ(value.asDate, 20051231);
    ASSERT_TRUE(convert("2005/12/31 23:59", DATETIME, &value));
    EXPECT_EQ(value.asDate, 20051231);
    EXPECT_EQ(value.asTime, 235900000);
    EXPECT_FALSE(convert("2005/02/30", DATE, &value));
    // Only reads the message and leaves the exception pending; the fixture clears it after the
    // test.
    EXPECT_EQ(host::pendingExceptionMessage(context), "Value is not a DATE: 2005/02/30.");
}

TEST_F(UtilsVKValuesTest, CharactersBeyondEightBitsNeverNarrowToDigits) {
    // U+0431 and U+0130 have the low bytes of '1' and '0'.
    FieldValue value = emptyValue();
    // Cutting U+0431 to its low byte 0x31 would give "11", a valid number. The character has to
    // become something that is no digit, and it appears as '?' in the message.
    std::u16string number = u"1\u0431";
    EXPECT_FALSE(textToValue(context, number.data(), static_cast<int32_t>(number.size()), &value, INT));
    expectNotANumber("1?");
    // Here the low byte 0x30 would turn the text into the valid date 2005/12/30.
    std::u16string date = u"2005/12/3\u0130";
    EXPECT_FALSE(textToValue(context, date.data(), static_cast<int32_t>(date.size()), &value, DATE));
    EXPECT_EQ(host::pendingExceptionMessage(context), "Value is not a DATE: 2005/12/3?.");
}

TEST_F(UtilsVKValuesTest, ParseShortAndParseFloatOnlySetTheErrorFlag) {
    bool error = false;
    EXPECT_EQ(parseShort("-32768", &error), -32768);
    EXPECT_FALSE(error);
    // The return value is ignored because after a failure only the flag counts.
    parseShort("32768", &error);
    EXPECT_TRUE(error);
    // Reset by hand, since the failure above left the flag set and the next check needs it to
    // start as false.
    error = false;
    EXPECT_EQ(parseFloat("2.25", &error), 2.25f);
    EXPECT_FALSE(error);
    parseFloat("1e39", &error);
    EXPECT_TRUE(error);
    // Neither parser is given a context; a failure is reported through the flag alone, and raising
    // is left to the code that calls them.
    EXPECT_FALSE(host::hasPendingException(context));
}

// ----------------------------------------------------------------------------------------------------------
// compareValues

FieldValue intValue(int32_t v) {
    FieldValue f{};
    f.asInt = v;
    return f;
}
FieldValue longValue(int64_t v) {
    FieldValue f{};
    f.asLong = v;
    return f;
}
FieldValue dateTimeValue(int32_t date, int32_t time) {
    FieldValue f{};
    f.asDate = date;
    f.asTime = time;
    return f;
}
// Stores a pointer into the caller's string, so the string must outlive the value and keep its
// buffer. Taking a non-const reference keeps temporaries from being passed.
FieldValue charsValue(std::u16string& text) {
    FieldValue f{};
    f.chars = text.data();
    f.setLength(static_cast<uint32_t>(text.size()));
    return f;
}

// The string tests define the same function; the unnamed namespaces keep the two apart at link
// time.
int sign(int32_t v) {
    return (v > 0) - (v < 0);
}

TEST_F(UtilsVKValuesTest, NullsEqualEachOtherAndSortAfterEveryValue) {
    std::u16string zzz = u"zzz";
    FieldValue text = charsValue(zzz), minusOne = intValue(-1), largest = longValue(INT64_MAX), null{};
    null.setNull(true);
    // The last two arguments are the null flags of the first and second value.
    EXPECT_EQ(compareValues(&null, &null, INT, true, true), 0);
    EXPECT_GT(compareValues(&null, &text, CHARS, true, false), 0);
    EXPECT_LT(compareValues(&text, &null, CHARS, false, true), 0);
    EXPECT_GT(compareValues(&null, &minusOne, INT, true, false), 0);
    // The payload of the null value is zero, which would sort before the largest LONG, so a
    // positive result can come only from the null flag.
    EXPECT_GT(compareValues(&null, &largest, LONG, true, false), 0);
    EXPECT_LT(compareValues(&largest, &null, LONG, false, true), 0);
}

TEST_F(UtilsVKValuesTest, NumbersCompareWithoutOverflow) {
    FieldValue big = intValue(2147483647), minusFive = intValue(-5), smallest = intValue(INT32_MIN);
    // Plain subtraction would fail here: 2147483647 + 5 wraps to a negative number in 32 bits and
    // would reverse the order.
    EXPECT_GT(compareValues(&big, &minusFive, INT, false, false), 0);
    EXPECT_LT(compareValues(&minusFive, &big, INT, false, false), 0);
    EXPECT_LT(compareValues(&smallest, &big, INT, false, false), 0);
    FieldValue longMax = longValue(INT64_MAX), longMin = longValue(INT64_MIN);
    EXPECT_GT(compareValues(&longMax, &longMin, LONG, false, false), 0);
    FieldValue shortA{}, shortB{};
    shortA.asShort = 32767;
    shortB.asShort = -32768;
    // The difference is 65535, which would become -1 if it were cut back to 16 bits.
    EXPECT_GT(compareValues(&shortA, &shortB, SHORT, false, false), 0);
    FieldValue same = intValue(7), alsoSame = intValue(7);
    EXPECT_EQ(compareValues(&same, &alsoSame, INT, false, false), 0);
}

TEST_F(UtilsVKValuesTest, FloatingValuesCompareBySign) {
    FieldValue a{}, b{};
    a.asFloat = -1.5f;
    b.asFloat = 1.5f;
    EXPECT_LT(compareValues(&a, &b, FLOAT, false, false), 0);
    EXPECT_GT(compareValues(&b, &a, FLOAT, false, false), 0);
    a.asDouble = 1e-300;
    b.asDouble = 1e-300;
    EXPECT_EQ(compareValues(&a, &b, DOUBLE, false, false), 0);
    // The difference is only 1e-300 and would be lost if converted to an integer, so the result
    // must come from its sign or from a comparison.
    a.asDouble = 2e-300;
    EXPECT_GT(compareValues(&a, &b, DOUBLE, false, false), 0);
    // Infinity minus infinity is NaN, which is neither above, below nor equal to zero, yet equal
    // infinities must compare as equal.
    a.asDouble = std::numeric_limits<double>::infinity();
    b.asDouble = std::numeric_limits<double>::infinity();
    EXPECT_EQ(compareValues(&a, &b, DOUBLE, false, false), 0);
}

TEST_F(UtilsVKValuesTest, DateTimeOrdersByDateThenTime) {
    // The late value has a greater time than the next day's midnight, so comparing the time first
    // would put these two in the wrong order.
    FieldValue early = dateTimeValue(20051231, 100), late = dateTimeValue(20051231, 235959999),
               nextDay = dateTimeValue(20060101, 0);
    EXPECT_LT(compareValues(&early, &late, DATETIME, false, false), 0);
    EXPECT_LT(compareValues(&late, &nextDay, DATETIME, false, false), 0);
    EXPECT_EQ(compareValues(&late, &late, DATETIME, false, false), 0);
    // As DATE only the date counts.
    EXPECT_EQ(compareValues(&early, &late, DATE, false, false), 0);
}

TEST_F(UtilsVKValuesTest, CharsComparisonHonoursCaseOnlyForCaseSensitiveType) {
    std::u16string lower = u"abc", upper = u"ABC", ab = u"ab";
    FieldValue a = charsValue(lower), b = charsValue(upper), shorter = charsValue(ab);
    EXPECT_EQ(compareValues(&a, &b, CHARS_NOCASE, false, false), 0);
    EXPECT_NE(compareValues(&a, &b, CHARS, false, false), 0);
    // "ab" is a prefix of "abc", so the shorter text sorts first, with or without regard to case.
    EXPECT_LT(compareValues(&shorter, &a, CHARS, false, false), 0);
    EXPECT_GT(compareValues(&a, &shorter, CHARS_NOCASE, false, false), 0);
}

TEST_F(UtilsVKValuesTest, BlobAndBooleanValuesAreEqual) {
    // The payloads differ on purpose: the zero results must come from the type, not from equal
    // contents.
    FieldValue a = intValue(1), b = intValue(2);
    EXPECT_EQ(compareValues(&a, &b, BLOB, false, false), 0);
    EXPECT_EQ(compareValues(&a, &b, BOOLEAN, false, false), 0);
}

// ----------------------------------------------------------------------------------------------------------
// compareRecords

// Rows of eleven INT columns; the null bitmap spans two bytes, column 10 being bit 2 of the second one.
struct Row {
    FieldValue values[11] = {};
    // These point into the row's own values, so a copied Row would still refer to the values of
    // its source. Rows are therefore passed by reference.
    FieldValue* pointers[11];
    uint8_t nulls[2] = {0, 0};
    Row() {
        for (int i = 0; i < 11; i++) pointers[i] = &values[i];
    }
    Row& set(int column, int32_t v) {
        values[column].asInt = v;
        return *this;
    }
    Row& null(int column) {
        // The byte is column / 8 and the bit column % 8: column 9 sets bit 1 of the second byte,
        // adding 2. The payload is left as it was.
        nulls[column / 8] |= static_cast<uint8_t>(1u << (column % 8));
        return *this;
    }
};

// An empty column list is allowed: the count is then 0, and the rows compare as equal.
int compareRows(const Row& a, const Row& b, const std::vector<SortColumn>& columns) {
    return sign(compareRecords(a.pointers, b.pointers, a.nulls, b.nulls, columns.data(),
                               static_cast<int32_t>(columns.size())));
}

TEST_F(UtilsVKValuesTest, RecordsCompareColumnByColumnInListOrder) {
    Row a, b;
    a.set(1, 5).set(9, 1);
    b.set(1, 5).set(9, 2);
    // Each entry holds the column, its type and whether it sorts ascending. Column 1 ties at 5, so
    // column 9 decides with 1 against 2.
    std::vector<SortColumn> byOneThenNine = {{1, INT, true}, {9, INT, true}};
    EXPECT_EQ(compareRows(a, b, byOneThenNine), -1);
    EXPECT_EQ(compareRows(b, a, byOneThenNine), 1);
    EXPECT_EQ(compareRows(a, a, byOneThenNine), 0);
    std::vector<SortColumn> nineDescending = {{1, INT, true}, {9, INT, false}};
    EXPECT_EQ(compareRows(a, b, nineDescending), 1);
    // The first differing column decides, whatever follows.
    a.set(1, 4);
    // Column 1 now differs, 4 against 5, and gives -1, although column 9 sorts descending and
    // alone would give 1.
    EXPECT_EQ(compareRows(a, b, nineDescending), -1);
    EXPECT_EQ(compareRows(a, b, {}), 0);
}

TEST_F(UtilsVKValuesTest, RecordNullBitsComeFromTheRightByteAndBit) {
    Row a, b;
    a.set(10, -100).null(10);  // the stale payload must be ignored
    b.set(10, 100);
    std::vector<SortColumn> ascending = {{10, INT, true}}, descending = {{10, INT, false}};
    // By payload -100 would come first; as a null the row sorts last.
    EXPECT_EQ(compareRows(a, b, ascending), 1);
    // Descending order reverses the place of nulls too, so they come first.
    EXPECT_EQ(compareRows(a, b, descending), -1);
    b.null(10);
    // Two nulls are equal even though the payloads, -100 and 100, differ.
    EXPECT_EQ(compareRows(a, b, ascending), 0);

    // A null in column 2 (first byte, same bit) must not be read as a null of column 10.
    Row c, d;
    c.set(10, 1).null(2);
    d.set(10, 2);
    // Column 10 is compared as 1 against 2. Taking the bit from the first byte would make it a
    // null in c and give 1 instead.
    EXPECT_EQ(compareRows(c, d, ascending), -1);
}

}  // namespace
