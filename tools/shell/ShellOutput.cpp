#include "ShellOutput.h"

#include <algorithm>

namespace vendrake::shell {

namespace {

constexpr std::string_view COLUMN_GAP = "  ";

// Characters on the screen, taken as the number of UTF-8 code points.
size_t displayWidth(std::string_view text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; });
}

std::vector<size_t> columnWidths(const QueryText& result, bool header) {
    std::vector<size_t> widths(result.labels.size(), 0);
    for (size_t col = 0; col < widths.size(); col++) {
        if (header) widths[col] = displayWidth(result.labels[col]);
        for (const auto& row : result.rows) widths[col] = std::max(widths[col], displayWidth(row[col]));
    }
    return widths;
}

void appendCell(std::string& line, std::string_view value, size_t width, bool rightAligned) {
    std::string padding(width - std::min(width, displayWidth(value)), ' ');
    if (rightAligned) line += padding;
    line += value;
    if (!rightAligned) line += padding;
}

void appendAlignedLine(std::string& out, const std::vector<std::string>& cells,
                       const std::vector<size_t>& widths, const std::vector<bool>& rightAligned) {
    std::string line;
    for (size_t col = 0; col < cells.size(); col++) {
        if (col > 0) line += COLUMN_GAP;
        appendCell(line, cells[col], widths[col], rightAligned[col]);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
}

}  // namespace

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

std::string formatCsv(const QueryText& result, bool header) {
    std::string out;
    if (header) out += csvLine(result.labels);
    for (const auto& row : result.rows) out += csvLine(row);
    return out;
}

std::string formatAligned(const QueryText& result, bool header) {
    std::vector<size_t> widths = columnWidths(result, header);
    std::string out;
    if (header) {
        std::vector<std::string> rules;
        for (size_t width : widths) rules.emplace_back(width, '-');
        appendAlignedLine(out, result.labels, widths, result.rightAligned);
        appendAlignedLine(out, rules, widths, result.rightAligned);
    }
    for (const auto& row : result.rows) appendAlignedLine(out, row, widths, result.rightAligned);
    return out;
}

}  // namespace vendrake::shell
