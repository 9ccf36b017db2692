// String primitives: ordering, matching and searching with and without case, and 8-bit text and paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/UtilsVK.h"
#include "host/Host.h"
#include "tests/support/TestSupport.h"

using namespace vendrake::engine;

namespace {

// Drives the text helpers through tables of cases held as UTF-16 strings, which small adapters
// turn into the pointer and length arguments that the helpers take. Each table is walked in one
// loop, and the checks that could leave the row in doubt print its inputs on failure. The fixture
// binds the host before every test, since some checks read a length through vm or set folders on
// the host. The data folder test changes host paths and an environment variable, which outlive the
// fixture, so it has to clear or restore them itself.
const JChar* chars(const std::u16string& text) {
    return reinterpret_cast<const JChar*>(text.data());
}
int32_t len(const std::u16string& text) {
    return static_cast<int32_t>(text.size());
}
// Reduces a result to -1, 0 or 1, because the tables fix only the order and not the distance: -32
// gives 0 - 1 = -1.
int sign(int32_t value) {
    return (value > 0) - (value < 0);
}

class UtilsVKStringsTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::bindHost(); }
};

TEST_F(UtilsVKStringsTest, CompareChars) {
    struct Case {
        std::u16string a, b;
        bool ignoreCase;
        int expectedSign;
    };
    // Case-sensitive order follows the character codes, so capitals come first: 'A' - 'a' is 65 -
    // 97 = -32, and 'Z' (90) sorts before 'a' (97) until case is ignored.
    const Case cases[] = {
        {u"abc", u"abd", false, -1},
        {u"abc", u"ab", false, 1},
        {u"ab", u"abc", false, -1},
        {u"ABC", u"abc", true, 0},
        {u"ABC", u"abc", false, -1},
        {u"", u"", false, 0},
        {u"", u"a", true, -1},
        {u"\u00c9t\u00e9", u"\u00e9T\u00c9", true, 0},  // Latin-1 letters fold too
        {u"\uffff", u"a", false, 1},                    // characters compare as unsigned 16-bit values
        {u"Zeta", u"alpha", false, -1},                 // case matters without ignore-case
        {u"Zeta", u"alpha", true, 1},
    };
    for (const Case& c : cases) {
        std::string label =
            host::utf16ToUtf8(chars(c.a), len(c.a)) + " vs " + host::utf16ToUtf8(chars(c.b), len(c.b));
        EXPECT_EQ(sign(compareChars(chars(c.a), chars(c.b), len(c.a), len(c.b), c.ignoreCase)),
                  c.expectedSign)
            << label << (c.ignoreCase ? " (ignore case)" : "");
    }
    std::u16string a = u"abc", b = u"abd";
    // The exact result matters here: it is the difference of the first unequal characters, 99 -
    // 100 = -1.
    EXPECT_EQ(compareChars(chars(a), chars(b), 3, 3, false), 'c' - 'd');
    EXPECT_EQ(compareChars(chars(a), chars(b), 2, 2, false), 0);  // only the given lengths are compared
    // When one text is a prefix of the other, the result is the difference of the lengths, 3 - 1 =
    // 2.
    EXPECT_EQ(compareChars(chars(a), chars(a), 3, 1, false), 2);
}

TEST_F(UtilsVKStringsTest, MatchesAt) {
    struct Case {
        std::u16string subject, pattern;
        int32_t offset;
        bool ignoreCase, expected;
    };
    // A match may end exactly at the subject's end: offset 3 plus 2 characters is 5, the full
    // length, while offset 4 would need 6. A negative offset is answered with false.
    const Case cases[] = {
        {u"abcbc", u"", 0, false, false},  // an empty pattern never matches
        {u"abc", u"abc", 0, false, true},  // as long as the subject: plain equality
        {u"abc", u"abd", 0, false, false},         {u"abcbc", u"bc", 1, false, true},
        {u"abcbc", u"bc", 3, false, true},         {u"abcbc", u"bc", 2, false, false},
        {u"abcbc", u"bc", 4, false, false},  // would run past the end
        {u"abcbc", u"bc", -1, false, false},       {u"abc", u"abcd", 0, false, false},
        {u"Hello World", u"WORLD", 6, true, true}, {u"Hello World", u"WORLD", 6, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchesAt(chars(c.subject), chars(c.pattern), len(c.subject), len(c.pattern), c.offset,
                            c.ignoreCase),
                  c.expected)
            << host::utf16ToUtf8(chars(c.subject), len(c.subject)) << " / "
            << host::utf16ToUtf8(chars(c.pattern), len(c.pattern)) << " at " << c.offset;
    }
}

TEST_F(UtilsVKStringsTest, IndexOfChars) {
    struct Case {
        std::u16string subject, pattern;
        bool ignoreCase;
        int32_t expected;
    };
    // An empty pattern is found at 0, even in an empty subject, whereas matchesAt refuses it, so
    // the two cannot stand in for each other on empty patterns.
    const Case cases[] = {
        {u"abcbc", u"", false, 0},
        {u"", u"", false, 0},
        {u"ab", u"abc", false, -1},
        {u"abcbc", u"bc", false, 1},
        {u"abcbc", u"cb", false, 2},
        {u"aaab", u"aab", false, 1},  // a false start on the first character is retried from the next one
        {u"abcbc", u"x", false, -1},
        {u"xxABC", u"abc", true, 2},
        {u"xxABC", u"abc", false, -1},
        {u"abc", u"c", false, 2},
        {u"abc", u"abc", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            indexOfChars(chars(c.subject), chars(c.pattern), len(c.subject), len(c.pattern), c.ignoreCase),
            c.expected)
            << host::utf16ToUtf8(chars(c.subject), len(c.subject)) << " / "
            << host::utf16ToUtf8(chars(c.pattern), len(c.pattern));
    }
}

TEST_F(UtilsVKStringsTest, StartsWithAscii) {
    struct Case {
        std::u16string subject;
        const char* prefix;
        bool ignoreCase, expected;
    };
    // The byte C9 is negative where char is signed, so it must be widened as unsigned to equal
    // U+00C9. The escape ends before the T because T is no hex digit.
    const Case cases[] = {
        {u"Person.db", "person", true, true},
        {u"Person.db", "person", false, false},
        {u"Person.db", "Person", false, true},
        {u"Per", "Person", false, false},
        {u"anything", "", false, true},
        {u"\u00e9t\u00e9", "\xC9T", true, true},  // 8-bit prefix characters are Latin-1 codes
        {u"\u00e9t\u00e9", "\xC9T", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startsWithAscii(chars(c.subject), c.prefix, len(c.subject),
                                  static_cast<int32_t>(strlen(c.prefix)), c.ignoreCase),
                  c.expected)
            << host::utf16ToUtf8(chars(c.subject), len(c.subject)) << " / " << c.prefix;
    }
}

TEST_F(UtilsVKStringsTest, TrimSpacesChangesTheTextInPlace) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    // Only the space character is trimmed: tabs at either end stay, and so do spaces inside the
    // text.
    const Case cases[] = {
        {"   ", ""}, {"", ""}, {"  a b  ", "a b"}, {"\tx\t", "\tx\t"}, {"x", "x"}, {" x", "x"}, {"x ", "x"},
    };
    for (const Case& c : cases) {
        // trimSpaces needs writable text, which a literal is not, so each case gets its own copy
        // including the terminator.
        std::vector<char> buffer(c.text, c.text + strlen(c.text) + 1);
        char* result = trimSpaces(buffer.data());
        EXPECT_STREQ(result, c.trimmed) << '"' << c.text << '"';
        // The result may start further along than the buffer but must stay inside it. For an empty
        // text the buffer holds one character, so only its start is allowed.
        EXPECT_GE(result, buffer.data());
        EXPECT_LT(result, buffer.data() + buffer.size());
    }
}

TEST_F(UtilsVKStringsTest, SkipSpaces) {
    std::u16string text = u"   x y";
    EXPECT_EQ(skipSpaces(chars(text)), chars(text) + 3);
    std::u16string tab = u"\tx";
    EXPECT_EQ(skipSpaces(chars(tab)), chars(tab));
    std::u16string blank = u"  ";
    // No length is passed, so the terminator is what ends the skipping in a text of spaces alone.
    EXPECT_EQ(*skipSpaces(chars(blank)), 0);
}

TEST_F(UtilsVKStringsTest, MakeFilePath) {
    struct Case {
        const char* folder;
        const char* name;
        std::u16string path;
    };
    // A separator is added only if the folder is not empty and does not already end in a slash or
    // backslash. Bytes above 127 become the Latin-1 character of the same code.
    const Case cases[] = {
        {"/data/app/", "Person.db", u"/data/app/Person.db"},
        {"C:\\data\\", "Person.db", u"C:\\data\\Person.db"},
        {"/data/app", "Person.db", u"/data/app/Person.db"},
        {"", "Person.db", u"Person.db"},
        {"/caf\xE9/", "t\xE9.db", u"/caf\u00e9/t\u00e9.db"},
    };
    for (const Case& c : cases) {
        JChar buffer[256];
        // Filled with a non-zero character so that the comparison, which reads up to the first
        // null, depends on the terminator makeFilePath writes and not on a zero that was already
        // there.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        makeFilePath(c.folder, c.name, buffer);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), c.path) << c.folder << " + " << c.name;
    }
}

TEST_F(UtilsVKStringsTest, MakeFilePathRefusesWhatDoesNotFit) {
    std::string folder(200, 'f'), name(55, 'n');  // 200 + separator + 55 = 256: no room for the terminator
    JChar buffer[256];
    makeFilePath(folder.c_str(), name.c_str(), buffer);
    // A refusal shows as an empty path, not as a shortened one.
    EXPECT_EQ(buffer[0], 0);
    // Now 200 + 1 + 54 = 255 characters, and the terminator takes the last of the 256 places.
    name.pop_back();  // 255 characters fit
    makeFilePath(folder.c_str(), name.c_str(), buffer);
    EXPECT_EQ(vm.JCharPLen(buffer), 255);
}

TEST_F(UtilsVKStringsTest, DataFolderFallsBackToTheApplicationPath) {
    // Both paths are set, so the first check also shows that the data path wins over the
    // application path.
    host::setDataPath("/dev/shm/vendrake-data");
    host::setAppPath("/dev/shm/vendrake-app");
    char buffer[256];
    getDataFolder(buffer);
    EXPECT_STREQ(buffer, "/dev/shm/vendrake-data");
    const char* fromEnvironment = getenv("VENDRAKE_DATA_PATH");
    // Copied before the variable is removed, because the pointer from getenv need not stay valid
    // after that. Later the pointer serves only as a flag.
    std::string saved = fromEnvironment ? fromEnvironment : "";
    host::setDataPath("");
    unsetenv("VENDRAKE_DATA_PATH");
    getDataFolder(buffer);
    EXPECT_STREQ(buffer, "/dev/shm/vendrake-app");
    // Restored only if it was set before; otherwise an unset variable would come back as an empty
    // one.
    if (fromEnvironment) setenv("VENDRAKE_DATA_PATH", saved.c_str(), 1);
    host::setAppPath("");
}

}  // namespace
