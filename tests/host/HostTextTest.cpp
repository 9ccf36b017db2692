// Text, numbers, hashes and case mapping of the host.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "host/Host.h"

namespace {

// Checks the host's text functions: hashes, parsing and printing of numbers, conversion between
// 8-bit text, UTF-8 and UTF-16, comparison, search and case mapping. The tests neither start the
// host nor need a context, and many run through a table of inputs and expected results. Parsers
// report failure through a flag beside their value, and conversions that allocate hand over a
// block to be freed with privateXfree. The C locale is the one piece of outside state a test
// changes, and it is put back.
TEST(HostHash, HashCodeIsThirtyOneTimesOverUnsignedBytes) {
    // The bytes are 97, 98 and 115: 97 * 31 + 98 = 3105, and 3105 * 31 + 115 = 96370.
    EXPECT_EQ(host::hashCode("abs"), 96370);
    EXPECT_EQ(host::hashCode("year"), 3704893);
    EXPECT_EQ(host::hashCode(""), 0);
    EXPECT_EQ(host::hashCode("\xE9"), 0xE9) << "bytes count as unsigned";
    EXPECT_EQ(host::hashCode("select_from_table"), -821544420) << "32-bit wrap";
    EXPECT_EQ(host::JCharPHashCode(u"year", -1), 3704893);
    // The length of 4 stops before XX, so the hash equals that of year, in its 8-bit form too.
    EXPECT_EQ(host::JCharPHashCode(u"yearXX", 4), 3704893);
    EXPECT_EQ(host::JCharPHashCode(u"\u00E9", 1), 0xE9);
}

// Works out the hash separately from the host, for comparison. The sum is unsigned because it must
// wrap at 32 bits, and overflow of a signed int is undefined in C++.
int32_t expectedHash(const std::string& text) {
    uint32_t h = 0;
    for (unsigned char c : text) h = 31 * h + c;
    return static_cast<int32_t>(h);
}

TEST(HostHash, HashCodeFmtHashesTheTextOfItsValuesSeparatedByBars) {
    // A letter of the format gives the type of the argument in the same place. Variable arguments
    // are not converted to fit, so l needs a true 64-bit value, as the cast further down supplies.
    EXPECT_EQ(host::hashCodeFmt("ixis", 1447317835, 3, 0, "/tmp/db"), expectedHash("1447317835|3|0|/tmp/db"));
    EXPECT_EQ(host::hashCodeFmt("ixis", -5, 3, 1, nullptr), expectedHash("-5|3|1|null"));
    EXPECT_EQ(host::hashCodeFmt("si", "name", 2), expectedHash("name|2"));
    EXPECT_EQ(host::hashCodeFmt("l", int64_t{-9000000000}), expectedHash("-9000000000"));
    EXPECT_NE(host::hashCodeFmt("si", "name", 1), host::hashCodeFmt("si", "name", 2));
    // The bars keep the values apart: ab|c and a|bc differ, while both would be abc without them.
    EXPECT_NE(host::hashCodeFmt("ss", "ab", "c"), host::hashCodeFmt("ss", "a", "bc"));
}

TEST(HostNumbers, IntegersToText) {
    // The longest text, INT64_MIN, has a sign and 19 digits; with the terminator that makes 21
    // bytes.
    char buffer[21];
    EXPECT_STREQ(host::int2str(0, buffer), "0");
    EXPECT_STREQ(host::int2str(INT32_MIN, buffer), "-2147483648");
    EXPECT_STREQ(host::long2str(INT64_MIN, buffer), "-9223372036854775808");
    EXPECT_STREQ(host::long2str(INT64_MAX, buffer), "9223372036854775807");
    EXPECT_STREQ(host::int2CRID(('V' << 24) | ('D' << 16) | ('R' << 8) | 'K', buffer), "VDRK");
}

TEST(HostNumbers, TextToIntegers) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    };
    // The limits pass and their neighbours one step beyond fail. The whole text must be a number:
    // blanks on either side, a second sign, a hex prefix or a decimal point make it an error.
    const Case ints[] = {{"0", true, 0},
                         {"+12", true, 12},
                         {"-2147483648", true, INT32_MIN},
                         {"2147483647", true, INT32_MAX},
                         {"2147483648", false, 0},
                         {"-2147483649", false, 0},
                         {"", false, 0},
                         {"+", false, 0},
                         {"-", false, 0},
                         {"12a", false, 0},
                         {" 1", false, 0},
                         {"1 ", false, 0},
                         {"+-1", false, 0},
                         {"0x10", false, 0},
                         {"1.0", false, 0}};
    for (const Case& c : ints) {
        // The flag starts with the wrong answer, so a parser that forgets to set it, on success or
        // on failure, is caught. The value is compared for valid texts only, so nothing is fixed
        // about what comes back with an error.
        bool error = !c.ok;
        int32_t value = host::str2int(c.text, &error);
        EXPECT_EQ(error, !c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    const Case longs[] = {{"9223372036854775807", true, INT64_MAX},
                          {"-9223372036854775808", true, INT64_MIN},
                          {"9223372036854775808", false, 0},
                          {"+7", true, 7},
                          {"", false, 0},
                          {"7L", false, 0}};
    for (const Case& c : longs) {
        bool error = !c.ok;
        int64_t value = host::str2long(c.text, &error);
        EXPECT_EQ(error, !c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(HostNumbers, TextToDoubles) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // A number too small for a double, 1e-400, is accepted as 0, while one too large, 1e400, is an
    // error. The names inf and nan and hex floats are refused, although strtod accepts them.
    const Case cases[] = {
        {"1e5", true, 1e5},        {"-2.5", true, -2.5},  {"+.5", true, 0.5},  {"1.", true, 1.0},
        {"3.25E-2", true, 0.0325}, {"1e-400", true, 0.0}, {"0.1", true, 0.1},  {"", false, 0},
        {"+", false, 0},           {".", false, 0},       {"e5", false, 0},    {"1e", false, 0},
        {"1e+", false, 0},         {"1.5x", false, 0},    {" 1", false, 0},    {"inf", false, 0},
        {"nan", false, 0},         {"0x1p3", false, 0},   {"1e400", false, 0}, {"-1e400", false, 0},
        {"1,5", false, 0}};
    for (const Case& c : cases) {
        bool error = !c.ok;
        double value = host::str2double(c.text, &error);
        EXPECT_EQ(error, !c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(HostNumbers, DoublesToText) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // With -1 decimals the text is a short one that reads back as the same value. Exact ties go to
    // the even digit, so 2.5 gives 2 and 3.5 gives 4. The double nearest 1.005 lies just below it,
    // so it is no tie and gives 1.00. Forty decimals show the stored binary value, not the
    // literal.
    const Case cases[] = {{0.1, -1, "0.1"},
                          {1.0 / 3, -1, "0.3333333333333333"},
                          {100, -1, "100"},
                          {-2.5, -1, "-2.5"},
                          {2.5, 0, "2"},
                          {3.5, 0, "4"},
                          {1.005, 2, "1.00"},
                          {1.25, 1, "1.2"},
                          {-0.125, 2, "-0.12"},
                          {7, 3, "7.000"},
                          {123.456, 40, "123.4560000000000030695446184836328029632568"}};
    char buffer[400];
    for (const Case& c : cases)
        EXPECT_STREQ(host::double2str(c.value, c.decimals, buffer), c.text) << c.value;
    // Printing and reading back must give the very same double, down to 5e-324, the smallest above
    // zero.
    for (double value : {0.1, 1e300, 5e-324, -123456.789e-10, 1.0 / 7}) {
        bool error = true;
        EXPECT_EQ(host::str2double(host::double2str(value, -1, buffer), &error), value) << buffer;
        EXPECT_FALSE(error);
    }
    // The longest case takes a sign, 309 digits, a point and 40 decimals, 351 characters in all,
    // so the buffer of 400 holds it.
    EXPECT_LT(std::strlen(host::double2str(-1.7976931348623157e308, 40, buffer)), 400u);
}

TEST(HostText, ConversionsBetweenEightBitAndUtf16) {
    char narrow[16];
    // Going to 8 bits keeps just the low byte: U+00E9 fits, but U+20AC comes out as AC and cannot
    // be turned back.
    EXPECT_STREQ(host::JCharP2CharPBuf(u"ab\u00E9\u20AC", -1, narrow), "ab\xE9\xAC");
    EXPECT_STREQ(host::JCharP2CharPBuf(u"abcdef", 3, narrow), "abc");
    JChar wide[8];
    host::CharP2JCharPBuf("x\xFFy", -1, wide, true);
    // FF must widen to U+00FF; taken as a signed char it would become U+FFFF.
    EXPECT_EQ(std::u16string(wide), u"x\u00FFy");
    JChar* allocated = host::CharP2JCharP("h\xE9llo", 3);
    EXPECT_EQ(std::u16string(allocated), u"h\u00E9l");
    host::privateXfree(allocated);
    char* back = host::JCharP2CharP(u"tab\u00E9la", -1);
    EXPECT_STREQ(back, "tab\xE9la");
    host::privateXfree(back);
    EXPECT_EQ(host::JCharPLen(u"four"), 4);
    // A null text has length 0 and is not an error.
    EXPECT_EQ(host::JCharPLen(nullptr), 0);
}

TEST(HostText, ComparisonAndSearch) {
    // With lengths of 3 only abc is compared on both sides; -1 measures a text up to its
    // terminator, so abc and ab differ.
    EXPECT_TRUE(host::JCharPEqualsJCharP(u"abc", u"abcd", 3, 3));
    EXPECT_FALSE(host::JCharPEqualsJCharP(u"abc", u"abd", -1, -1));
    EXPECT_FALSE(host::JCharPEqualsJCharP(u"abc", u"ab", -1, -1));
    EXPECT_TRUE(
        host::JCharPEqualsIgnoreCaseJCharP(u"\u00C9cole Stra\u00DFe", u"\u00E9COLE STRA\u00DFE", -1, -1));
    EXPECT_TRUE(host::JCharPEqualsIgnoreCaseJCharP(u"\u03A3\u0399", u"\u03C3\u03B9", -1, -1));
    EXPECT_FALSE(host::JCharPEqualsIgnoreCaseJCharP(u"abc", u"abd", -1, -1));
    EXPECT_EQ(host::JCharPIndexOfJChar(u"a.b.c", u'.', 0, -1), 1);
    // The search starts at index 2, past the first dot, but the result still counts from the start
    // of the text.
    EXPECT_EQ(host::JCharPIndexOfJChar(u"a.b.c", u'.', 2, -1), 3);
    // The length of 1 leaves just the a to search, so the dot at index 1 is out of reach.
    EXPECT_EQ(host::JCharPIndexOfJChar(u"a.b.c", u'.', 0, 1), -1);
    EXPECT_EQ(host::JCharPIndexOfJChar(u"abc", u'z', 0, -1), -1);
}

// Holds the case checks that two tests share, one in the current locale and one in several others.
void expectCaseMapping() {
    struct Case {
        JChar upper, lower;
    };
    const Case cases[] = {{u'A', u'a'},           {u'Z', u'z'},           {u'\u00C9', u'\u00E9'},
                          {u'\u00C7', u'\u00E7'}, {u'\u0391', u'\u03B1'}, {u'\u03A9', u'\u03C9'},
                          {u'\u0416', u'\u0436'}, {u'\u0100', u'\u0101'}, {u'\uFF21', u'\uFF41'}};
    for (const Case& c : cases) {
        EXPECT_EQ(host::JCharToLower(c.upper), c.lower) << int(c.upper);
        EXPECT_EQ(host::JCharToUpper(c.lower), c.upper) << int(c.lower);
    }
    // These have no partner of a single character. U+00D7, the multiplication sign, lies among the
    // Latin-1 capitals, so simply adding 32 would wrongly turn it into the division sign.
    for (JChar same : {u'1', u'_', u'\u00DF', u'\u00D7', char16_t(0xD800), u'\u4E2D'}) {
        EXPECT_EQ(host::JCharToLower(same), same) << int(same);
        EXPECT_EQ(host::JCharToUpper(same), same) << int(same);
    }
    // The capital of U+00FF lies outside Latin-1, so here the usual distance of 32 does not hold.
    EXPECT_EQ(host::JCharToUpper(u'\u00FF'), u'\u0178');
    EXPECT_EQ(host::JCharToLower(u'I'), u'i') << "no Turkish dotless i, whatever the locale";
    // CharPToLower changes the text in place, so it gets an array and not a literal. The pieces
    // are split because B would be read as part of the hex escape.
    char name[] =
        "T\xC1"
        "BELA_1";
    EXPECT_STREQ(host::CharPToLower(name),
                 "t\xE1"
                 "bela_1");
    EXPECT_EQ(host::toLower('Q'), 'q');
    EXPECT_EQ(host::toLower(0xC9), 0xE9);
    EXPECT_EQ(host::toLower('5'), '5');
}

TEST(HostText, CaseMappingIsUnicodeSimpleMapping) {
    expectCaseMapping();
}

TEST(HostText, CaseMappingIgnoresTheProgramsLocale) {
    // The returned pointer may be overwritten by the next setlocale call, so the name is copied
    // into a string.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"tr_TR.UTF-8", "C", "POSIX", "C.UTF-8"}) {
        // A locale that is not installed gives null and leaves the current one in place, so it is
        // skipped.
        if (!std::setlocale(LC_ALL, locale)) continue;
        expectCaseMapping();
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(HostText, Utf8ConversionReplacesWhatIsNotValid) {
    EXPECT_EQ(host::utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
    // A byte that cannot start a character and a sequence cut off at the end become one U+FFFD
    // each, and the a between them is kept.
    EXPECT_EQ(host::utf8ToUtf16("\xFF"
                                "a\xC3"),
              u"\uFFFDa\uFFFD");
    EXPECT_EQ(host::utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD") << "overlong forms are refused";
    EXPECT_EQ(host::utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD") << "encoded surrogates are refused";
    // The pair D83D DE00 becomes one character of four bytes. D800 has no low half after it and
    // DC00 no high half before it, so each becomes U+FFFD, which is EF BF BD in UTF-8.
    const JChar text[] = {u'a', 0x00E9, 0xD83D, 0xDE00, 0xD800, u'b', 0xDC00, 0};
    EXPECT_EQ(host::utf16ToUtf8(text, -1),
              "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(host::utf16ToUtf8(text, 3), "a\xC3\xA9\xEF\xBF\xBD") << "a pair cut in two";
}

// The conversion into a reused buffer leaves exactly the new text, whatever the buffer held before.
TEST(HostText, Utf8ConversionIntoAReusedBufferHoldsOnlyTheNewText) {
    // The buffer lives across the cases, and their order matters: ab follows a text of seven units
    // and the empty text follows ab, so leftovers of a longer text would show.
    std::u16string buffer;
    const std::pair<const char*, std::u16string> cases[] = {{"abc\xC3\xA9xyz", u"abc\u00E9xyz"},
                                                            {"ab", u"ab"},
                                                            {"", u""},
                                                            {"\xF0\x9F\x98\x80"
                                                             "a",
                                                             u"\U0001F600a"},
                                                            {"plain ascii text", u"plain ascii text"},
                                                            {"\xFF", u"\uFFFD"}};
    for (const auto& [utf8, expected] : cases) {
        host::utf8ToUtf16(utf8, buffer);
        EXPECT_EQ(buffer, expected) << utf8;
    }
}

}  // namespace
