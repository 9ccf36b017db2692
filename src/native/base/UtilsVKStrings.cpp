// String primitives over 16-bit character arrays with explicit lengths, and a few helpers for 8-bit text
// and file paths. Case folding is the host's JCharToLower (ASCII letters folded the same way inline).
#include <cstring>

#include "base/UtilsVK.h"

namespace vendrake::engine {

namespace {

constexpr int32_t PATH_CAPACITY = 256;  // characters of a path buffer, the terminator included
constexpr JChar SPACE = ' ';

JChar folded(JChar c, bool ignoreCase) {
    return ignoreCase ? lowerCased(c) : c;
}

// True when the `length` characters at a and b are equal (lower-cased when ignoring case).
bool sameChars(const JChar* a, const JChar* b, int32_t length, bool ignoreCase) {
    for (int32_t i = 0; i < length; i++)
        if (a[i] != b[i] && folded(a[i], ignoreCase) != folded(b[i], ignoreCase)) return false;
    return true;
}

}  // namespace

int32_t compareChars(const JChar* a, const JChar* b, int32_t lengthA, int32_t lengthB, bool ignoreCase) {
    int32_t common = lengthA < lengthB ? lengthA : lengthB;
    for (int32_t i = 0; i < common; i++) {
        if (a[i] == b[i]) continue;
        JChar ca = folded(a[i], ignoreCase), cb = folded(b[i], ignoreCase);
        if (ca != cb) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
    }
    return lengthA - lengthB;
}

uint64_t textOrderPrefix(const JChar* chars, int32_t length, bool ignoreCase) {
    uint64_t prefix = 0;
    for (int32_t i = 0; i < 4; i++) prefix = prefix << 16 | (i < length ? folded(chars[i], ignoreCase) : 0u);
    return prefix;
}

bool matchesAt(const JChar* subject, const JChar* pattern, int32_t subjectLength, int32_t patternLength,
               int32_t offset, bool ignoreCase) {
    if (patternLength <= 0 || offset < 0 || offset > subjectLength - patternLength) return false;
    return sameChars(subject + offset, pattern, patternLength, ignoreCase);
}

int32_t indexOfChars(const JChar* subject, const JChar* pattern, int32_t subjectLength, int32_t patternLength,
                     bool ignoreCase) {
    if (patternLength <= 0) return 0;
    JChar first = folded(pattern[0], ignoreCase);
    int32_t lastStart = subjectLength - patternLength;
    for (int32_t i = 0; i <= lastStart; i++) {
        if (folded(subject[i], ignoreCase) != first) continue;
        if (sameChars(subject + i + 1, pattern + 1, patternLength - 1, ignoreCase)) return i;
    }
    return -1;
}

bool startsWithAscii(const JChar* subject, const char* prefix, int32_t subjectLength, int32_t prefixLength,
                     bool ignoreCase) {
    if (subjectLength < prefixLength) return false;
    for (int32_t i = 0; i < prefixLength; i++) {
        JChar p = static_cast<unsigned char>(prefix[i]);
        if (folded(subject[i], ignoreCase) != folded(p, ignoreCase)) return false;
    }
    return true;
}

char* trimSpaces(char* text) {
    while (*text == SPACE) text++;
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == SPACE) length--;
    text[length] = 0;
    return text;
}

const JChar* skipSpaces(const JChar* text) {
    while (*text == SPACE) text++;
    return text;
}

// The buffer holds PATH_CAPACITY characters. A path that would not fit is not cut into a different one:
// the buffer is left empty, which every path check refuses. The separator added is the platform's '/'.
void makeFilePath(const char* folder, const char* name, JChar* buffer) {
    size_t folderLength = strlen(folder), nameLength = strlen(name);
    bool needsSeparator =
        folderLength > 0 && folder[folderLength - 1] != '\\' && folder[folderLength - 1] != '/';
    size_t total = folderLength + (needsSeparator ? 1 : 0) + nameLength;
    if (total >= static_cast<size_t>(PATH_CAPACITY)) {
        buffer[0] = 0;
        return;
    }
    vm.CharP2JCharPBuf(folder, static_cast<int32_t>(folderLength), buffer, false);
    JChar* end = buffer + folderLength;
    if (needsSeparator) *end++ = '/';
    vm.CharP2JCharPBuf(name, static_cast<int32_t>(nameLength), end, true);
}

void getDataFolder(char* buffer) {
    if (vm.getDataPath(buffer) && buffer[0]) return;
    if (!vm.getAppPath(buffer)) buffer[0] = 0;
}

}  // namespace vendrake::engine
