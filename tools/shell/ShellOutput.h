// Printing query results: CSV for programs, an aligned table for people.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vendrake::shell {

// A query's answer as text, read whole before anything is printed.
struct QueryText {
    std::vector<std::string> labels;
    std::vector<bool> rightAligned;  // per column: numbers read best right-aligned
    std::vector<std::vector<std::string>> rows;
};

// A CSV field: quoted when it holds a comma, a double quote, CR or LF, with inner quotes doubled.
std::string csvField(std::string_view value);
// One CSV line (ending in LF).
std::string csvLine(const std::vector<std::string>& fields);
// A blob as x'<lower-case hex>'.
std::string blobText(std::span<const uint8_t> bytes);

std::string formatCsv(const QueryText& result, bool header);
// Columns separated by two spaces, padded to the widest value; with a header, the labels and a line of
// dashes under each. Trailing blanks are left out.
std::string formatAligned(const QueryText& result, bool header);

}  // namespace vendrake::shell
