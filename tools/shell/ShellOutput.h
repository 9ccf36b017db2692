// Text forms shared by the output modes and the dot-commands: CSV fields and lines, BLOB literals.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vendrake::shell {

// A CSV field: quoted when it holds a comma, a double quote, CR or LF, with inner quotes doubled.
std::string csvField(std::string_view value);
// One CSV line (ending in LF).
std::string csvLine(const std::vector<std::string>& fields);
// A blob as x'<lower-case hex>'.
std::string blobText(std::span<const uint8_t> bytes);

}  // namespace vendrake::shell
