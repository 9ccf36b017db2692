/*
 * Builds CSV and BLOB text as new strings that the caller owns; csvLine runs each field through
 * csvField, so quoting is decided per field.
 */
#include "ShellOutput.h"

namespace vendrake::shell {

std::string csvField(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// The fields "a" and "b,c" give a,"b,c" and an empty list gives only the LF.
std::string csvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); i++) {
        if (i > 0) line += ',';
        line += csvField(fields[i]);
    }
    line += '\n';
    return line;
}

std::string blobText(std::span<const uint8_t> bytes) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string text = "x'";
    for (uint8_t byte : bytes) {
        text += HEX_DIGITS[byte >> 4];
        text += HEX_DIGITS[byte & 0x0F];
    }
    text += '\'';
    return text;
}

}  // namespace vendrake::shell
