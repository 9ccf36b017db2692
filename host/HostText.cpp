// Text helpers of the host: 8-bit and UTF-16 conversion, comparison, search, case mapping and UTF-8.
//
// 8-bit text holds Latin-1 code points: widening maps each byte to the code unit of the same value and
// narrowing keeps each code unit's low 8 bits. Case mapping uses Unicode's simple mapping of one UTF-16 code
// unit, read once from the C library's "C.UTF-8" locale into two tables, so the program's own locale never
// changes it (without that locale, ASCII and Latin-1 rules apply).
#include <locale.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <memory>

#include "host/HostInternal.h"

namespace host {
namespace {

// Converts, compares and searches text given as pointer and length, where a negative length means
// zero-terminated and is measured first. Conversions into a buffer leave its size to the caller;
// the allocating ones compute the size and then fill the block through them. Case mapping and
// case-blind comparison read this one pair of tables, indexed by code unit and 256 KiB together,
// built on first use and only read afterwards. The UTF-8 functions do not fail on malformed input
// but put U+FFFD in its place.
struct CaseTables {
    JChar lower[65536];
    JChar upper[65536];
};

JChar latin1Lower(uint32_t c) {
    // The multiplication sign 0xD7 lies inside the range of capitals but has no case; the division
    // sign 0xF7 is the same exception in latin1Upper.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<JChar>(c + 0x20);
    return static_cast<JChar>(c);
}

JChar latin1Upper(uint32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<JChar>(c - 0x20);
    // The capital of 0xFF lies outside Latin-1, so the fixed distance of 0x20 does not apply.
    if (c == 0xFF) return 0x178;
    return static_cast<JChar>(c);
}

// A mapping that leaves the code unit unchanged when its image does not fit in one code unit.
JChar oneUnit(wint_t mapped, uint32_t c) {
    bool fits = mapped <= 0xFFFF && !(mapped >= 0xD800 && mapped <= 0xDFFF);
    return static_cast<JChar>(fits ? mapped : c);
}

std::unique_ptr<CaseTables> buildCaseTables() {
    auto tables = std::make_unique<CaseTables>();
    // Returns null when the system lacks this locale; the loop then uses the Latin-1 rules for the
    // whole table.
    locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    for (uint32_t c = 0; c < 65536; c++) {
        // Surrogates are not characters, so the locale is not asked about them; the Latin-1
        // functions return them unchanged.
        bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (unicode && !surrogate) {
            tables->lower[c] = oneUnit(towlower_l(static_cast<wint_t>(c), unicode), c);
            tables->upper[c] = oneUnit(towupper_l(static_cast<wint_t>(c), unicode), c);
        } else {
            tables->lower[c] = latin1Lower(c);
            tables->upper[c] = latin1Upper(c);
        }
    }
    if (unicode) freelocale(unicode);
    return tables;
}

const CaseTables& caseTables() {
    // C++ runs this initializer once even when several threads arrive together.
    static const CaseTables& tables =
        *buildCaseTables().release();  // never destroyed: threads may outlive exit
    return tables;
}

// A null text with a negative length counts as empty, but an explicit length is returned as it is,
// so callers must rule out null themselves.
int32_t lengthOf(const JChar* text, int32_t length) {
    return length < 0 ? JCharPLen(text) : length;
}

// Expects a code point that is not a surrogate, which utf16ToUtf8 ensures. For example 0xE9
// becomes C3 A9 and 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not valid.
size_t decodeUtf8(std::string_view text, size_t i, uint32_t* codePoint) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // C0 and C1 could only begin overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
    // are continuation bytes, so none of them may lead.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return 0;
    // The mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; k++) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    static const uint32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses what the lead byte alone cannot show: E0 80 80 is an overlong zero, and ED A0 80
    // would decode to the surrogate D800.
    if (value < SMALLEST[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

}  // namespace

// The buffer needs one byte more than the count, since the terminator is always written. A null
// source gives an empty string.
char* JCharP2CharPBuf(const JChar* from, int32_t length, char* buffer) {
    if (!buffer) return nullptr;
    int32_t count = from ? lengthOf(from, length) : 0;
    for (int32_t i = 0; i < count; i++) buffer[i] = static_cast<char>(from[i] & 0xFF);
    buffer[count] = '\0';
    return buffer;
}

// With endWithZero false exactly count units are written, so text can be placed inside a larger
// buffer.
JChar* CharP2JCharPBuf(const char* from, int32_t length, JChar* buffer, bool endWithZero) {
    if (!buffer) return nullptr;
    int32_t count = !from ? 0 : length < 0 ? static_cast<int32_t>(std::strlen(from)) : length;
    // Without the unsigned cast, a signed char holding 0xE9 would widen to 0xFFE9.
    for (int32_t i = 0; i < count; i++) buffer[i] = static_cast<unsigned char>(from[i]);
    if (endWithZero) buffer[count] = 0;
    return buffer;
}

// Unlike the buffer form, a null source gives null. The block comes from privateXmalloc and passes
// to the caller.
JChar* CharP2JCharP(const char* from, int32_t length) {
    if (!from) return nullptr;
    int32_t count = length < 0 ? static_cast<int32_t>(std::strlen(from)) : length;
    JChar* text = static_cast<JChar*>(privateXmalloc((static_cast<size_t>(count) + 1) * sizeof(JChar)));
    return text ? CharP2JCharPBuf(from, count, text, true) : nullptr;
}

char* JCharP2CharP(const JChar* from, int32_t length) {
    if (!from) return nullptr;
    int32_t count = lengthOf(from, length);
    char* text = static_cast<char*>(privateXmalloc(static_cast<size_t>(count) + 1));
    return text ? JCharP2CharPBuf(from, count, text) : nullptr;
}

int32_t JCharPLen(const JChar* text) {
    int32_t length = 0;
    if (text)
        while (text[length]) length++;
    return length;
}

bool JCharPEqualsJCharP(const JChar* a, const JChar* b, int32_t lengthA, int32_t lengthB) {
    lengthA = lengthOf(a, lengthA);
    lengthB = lengthOf(b, lengthB);
    // The zero test makes null and empty text equal and keeps null away from memcmp.
    return lengthA == lengthB && (lengthA == 0 || std::memcmp(a, b, sizeof(JChar) * lengthA) == 0);
}

bool JCharPEqualsIgnoreCaseJCharP(const JChar* a, const JChar* b, int32_t lengthA, int32_t lengthB) {
    lengthA = lengthOf(a, lengthA);
    lengthB = lengthOf(b, lengthB);
    // The mapping is unit by unit and never changes a length, so the sharp s does not equal "SS".
    if (lengthA != lengthB) return false;
    const CaseTables& tables = caseTables();
    for (int32_t i = 0; i < lengthA; i++) {
        if (a[i] == b[i]) continue;
        JChar upperA = tables.upper[a[i]], upperB = tables.upper[b[i]];
        // Comparing capitals is not enough for every pair: the Kelvin sign U+212A is its own
        // capital, yet its lower case is the same "k" that "K" maps to.
        if (upperA != upperB && tables.lower[upperA] != tables.lower[upperB]) return false;
    }
    return true;
}

int32_t JCharPHashCode(const JChar* text, int32_t length) {
    uint32_t hash = 0;
    int32_t count = text ? lengthOf(text, length) : 0;
    // The same polynomial as Java's String.hashCode: "ab" gives 31 * 97 + 98 = 3105. Unsigned
    // arithmetic makes overflow wrap instead of being undefined.
    for (int32_t i = 0; i < count; i++) hash = 31 * hash + text[i];
    return static_cast<int32_t>(hash);
}

// A negative start counts as 0 and a start past the end finds nothing. The index returned is
// relative to text, not to start.
int32_t JCharPIndexOfJChar(const JChar* text, JChar c, int32_t start, int32_t length) {
    if (!text) return -1;
    int32_t count = lengthOf(text, length);
    for (int32_t i = start < 0 ? 0 : start; i < count; i++)
        if (text[i] == c) return i;
    return -1;
}

JChar JCharToLower(JChar c) {
    return caseTables().lower[c];
}
JChar JCharToUpper(JChar c) {
    return caseTables().upper[c];
}

// Takes a byte in signed or unsigned form and returns it unsigned: both -55 and 201 (0xC9) give
// 233. Values outside both ranges come back unchanged.
int32_t toLower(int32_t c) {
    if (c < -128 || c > 255) return c;
    JChar lower = caseTables().lower[c & 0xFF];
    return lower <= 0xFF ? lower : (c & 0xFF);
}

char* CharPToLower(char* text) {
    if (!text) return text;
    for (char* p = text; *p; p++) *p = static_cast<char>(toLower(static_cast<unsigned char>(*p)));
    return text;
}

void utf8ToUtf16(std::string_view text, std::u16string& wide) {
    size_t ascii = 0;  // the leading run of 7-bit characters, copied as it is
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ascii++;
    // Replaces whatever the caller's string held, while its storage can be reused.
    wide.resize(ascii);
    for (size_t i = 0; i < ascii; i++) wide[i] = static_cast<char16_t>(text[i]);
    if (ascii == text.size()) return;
    // Enough for the whole result, because no sequence gives more units than it has bytes: four
    // bytes become two units, a bad byte one.
    wide.reserve(text.size());
    for (size_t i = ascii; i < text.size();) {
        uint32_t codePoint = 0;
        size_t length = decodeUtf8(text, i, &codePoint);
        if (length == 0) {
            wide.push_back(u'\uFFFD');
            // Only one byte is skipped, so decoding resumes at the next possible start: E2 82 41
            // gives two replacement characters and then "A".
            i++;
            continue;
        }
        i += length;
        if (codePoint < 0x10000) {
            wide.push_back(static_cast<char16_t>(codePoint));
        } else {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits
            // 0x200 give DE00.
            codePoint -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 | (codePoint >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF)));
        }
    }
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string wide;
    utf8ToUtf16(text, wide);
    return wide;
}

std::string utf16ToUtf8(const JChar* text, int32_t length) {
    std::string out;
    int32_t count = text ? lengthOf(text, length) : 0;
    int32_t ascii = 0;  // the leading run of 7-bit characters, copied as it is
    while (ascii < count && text[ascii] < 0x80) ascii++;
    out.resize(ascii);
    for (int32_t i = 0; i < ascii; i++) out[i] = static_cast<char>(text[i]);
    if (ascii == count) return out;
    out.reserve(count + 8);
    for (int32_t i = ascii; i < count; i++) {
        uint32_t unit = text[i];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the split made in utf8ToUtf16, and the increment consumes the low half so
            // that the loop does not meet it again.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
        } else {
            // A lone surrogate has no valid UTF-8 form, so it is replaced and cannot be recovered
            // by converting back.
            appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        }
    }
    return out;
}

namespace detail {
// Lets the cost of filling the tables be paid ahead of the first comparison or case mapping;
// repeated calls do nothing more.
void prepareCaseTables() {
    caseTables();
}
}  // namespace detail

}  // namespace host
