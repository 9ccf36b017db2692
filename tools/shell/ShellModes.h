// Output modes of query results. csv, list, line and json print each row as it is read, so memory stays
// bounded whatever the size of the answer; table and box first walk the result set once to measure the
// columns (it is navigable), then again to print, without keeping the rows.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "vendrake/ResultSet.hpp"

namespace vendrake::shell {

enum class OutputMode { Table, Csv, Box, Line, Json, List };

// The mode called `name` (csv, table, box, line, json, list), or none.
std::optional<OutputMode> outputModeNamed(std::string_view name);
// The names, for usage texts: "csv|table|box|line|json|list".
const char* outputModeNames();

struct OutputSettings {
    OutputMode mode = OutputMode::Table;
    bool header = true;    // a header line in csv, table, box and list modes
    std::string nullText;  // printed for NULL, except in json
};

// Prints every row of `result` from before its first row. `stopRequested` is asked between rows; when it
// answers true the printing stops and false is returned.
bool printResult(ResultSet& result, const OutputSettings& settings, std::ostream& out,
                 const std::function<bool()>& stopRequested);

}  // namespace vendrake::shell
