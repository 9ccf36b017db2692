/*
 * Prints a result set to a stream in one of six layouts. printResult loads the column labels and
 * types into a RowReader and passes it, with the result, to the printer of the chosen mode. The
 * printers fetch cell text through the reader and step through rows with eachRow, which also
 * checks for a stop request. Table and box make a measuring pass, rewind the result and walk it
 * again, so they depend on beforeFirst. A false return means that a stop was requested before the
 * rows ran out.
 */
#include "ShellModes.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "ShellOutput.h"

namespace vendrake::shell {

namespace {

struct ModeName {
    std::string_view name;
    OutputMode mode;
};

// Names are matched exactly, case included. outputModeNames spells the same list by hand, so a new
// mode has to be added in both places and in printResult's switch.
constexpr ModeName MODE_NAMES[] = {
    {"csv", OutputMode::Csv},   {"table", OutputMode::Table}, {"box", OutputMode::Box},
    {"line", OutputMode::Line}, {"json", OutputMode::Json},   {"list", OutputMode::List},
};

constexpr std::string_view COLUMN_GAP = "  ";
constexpr char LIST_SEPARATOR = '|';

// Decides right alignment in table and box, and whether JSON may write a value unquoted. A type
// that falls to the default is aligned left and quoted.
bool isNumberType(SqlType type) {
    switch (type) {
        case SqlType::Short:
        case SqlType::Int:
        case SqlType::Long:
        case SqlType::Float:
        case SqlType::Double:
            return true;
        default:
            return false;
    }
}

// Characters on the screen, taken as the number of UTF-8 code points.
size_t displayWidth(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so only the first byte of a
    // character counts: "é" is C3 A9, where C3 counts and A9 does not, giving 1.
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; });
}

void appendHex(std::string& text, const std::vector<uint8_t>& bytes) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    for (uint8_t byte : bytes) {
        text += HEX_DIGITS[byte >> 4];
        text += HEX_DIGITS[byte & 0x0F];
    }
}

// The columns of a result and the text of the current row's cells, read without a copy where the result
// set allows (getStringView); a BLOB is spelt in the cell's own buffer.
class RowReader {
  public:
    // Keeps a reference, so the result must outlive the reader. Labels and types are copied once
    // here because they hold for every row.
    explicit RowReader(ResultSet& result) : result_(result) {
        ResultSetMetaData meta = result.getMetaData();
        int count = meta.getColumnCount();
        // Metadata columns count from 1, while the vectors and this class's methods count from 0.
        for (int column = 1; column <= count; column++) {
            labels_.push_back(meta.getColumnLabel(column));
            types_.push_back(meta.getColumnSqlType(column));
        }
        blobTexts_.resize(count);
    }

    size_t columnCount() const { return labels_.size(); }
    const std::string& label(size_t c) const { return labels_[c]; }
    SqlType type(size_t c) const { return types_[c]; }

    // The cell's text: getString's text, a BLOB as x'<hex>' (or bare hex with `bareHex`), none for NULL.
    std::optional<std::string_view> cell(size_t c, bool bareHex = false) {
        int column = static_cast<int>(c) + 1;
        if (types_[c] != SqlType::Blob) return result_.getStringView(column);
        std::optional<std::vector<uint8_t>> bytes = result_.getBlob(column);
        if (!bytes) return std::nullopt;
        std::string& text = blobTexts_[c];
        // Replaces the text left by the previous row; appending alone would pile the rows up.
        text.assign(bareHex ? "" : "x'");
        appendHex(text, *bytes);
        if (!bareHex) text += '\'';
        return std::string_view(text);
    }

  private:
    ResultSet& result_;
    std::vector<std::string> labels_;
    std::vector<SqlType> types_;
    std::vector<std::string> blobTexts_;
};

// The returned view may point into nullText, so that string has to outlive its use; callers pass
// the one in the settings.
std::string_view orNull(const std::optional<std::string_view>& text, const std::string& nullText) {
    return text ? *text : std::string_view(nullText);
}

// ---------------------------------------------------------------------------------------------------------
// Streaming modes

void writeCsvField(std::ostream& out, std::string_view value) {
    // A value without a comma, quote or line break goes out untouched. Otherwise it is wrapped in
    // quotes and inner quotes are doubled: say "hi" becomes "say ""hi""".
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out << value;
        return;
    }
    out << '"';
    for (char c : value) {
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

template <typename WriteRow>
bool eachRow(ResultSet& result, const std::function<bool()>& stopRequested, WriteRow&& writeRow) {
    while (result.next()) {
        // Asked after next() has succeeded, so the row just reached is not written. A request that
        // comes once the rows have run out is not seen here, and the result counts as whole.
        if (stopRequested()) return false;
        writeRow();
    }
    return true;
}

bool printDelimited(ResultSet& result, RowReader& rows, const OutputSettings& settings, std::ostream& out,
                    const std::function<bool()>& stopRequested) {
    bool csv = settings.mode == OutputMode::Csv;
    // Only CSV quotes. List mode writes the text as it stands, and in both modes the NULL text
    // takes the same path as a value.
    auto writeField = [&](std::string_view text) {
        if (csv)
            writeCsvField(out, text);
        else
            out << text;
    };
    auto separator = csv ? ',' : LIST_SEPARATOR;
    if (settings.header) {
        for (size_t c = 0; c < rows.columnCount(); c++) {
            if (c > 0) out << separator;
            writeField(rows.label(c));
        }
        out << '\n';
    }
    return eachRow(result, stopRequested, [&] {
        for (size_t c = 0; c < rows.columnCount(); c++) {
            if (c > 0) out << separator;
            writeField(orNull(rows.cell(c), settings.nullText));
        }
        out << '\n';
    });
}

bool printLines(ResultSet& result, RowReader& rows, const OutputSettings& settings, std::ostream& out,
                const std::function<bool()>& stopRequested) {
    size_t labelWidth = 0;
    // Labels are right-aligned to the widest one so that the " = " signs line up: with "id" and
    // "name" the width is 4 and "id" gets two blanks. As the width is the maximum, the subtraction
    // below can't go under zero.
    for (size_t c = 0; c < rows.columnCount(); c++)
        labelWidth = std::max(labelWidth, displayWidth(rows.label(c)));
    bool first = true;
    return eachRow(result, stopRequested, [&] {
        // The blank line goes before each row but the first, so the output neither starts nor ends
        // with one.
        if (!first) out << '\n';
        first = false;
        for (size_t c = 0; c < rows.columnCount(); c++) {
            out << std::string(labelWidth - displayWidth(rows.label(c)), ' ') << rows.label(c) << " = "
                << orNull(rows.cell(c), settings.nullText) << '\n';
        }
    });
}

void writeJsonString(std::ostream& out, std::string_view text) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    out << '"';
    for (char c : text) {
        // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative
        // and would be taken for control characters.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c == '\n') {
            out << "\\n";
        } else if (c == '\r') {
            out << "\\r";
        } else if (c == '\t') {
            out << "\\t";
        } else if (byte < 0x20) {
            out << "\\u00" << HEX_DIGITS[byte >> 4] << HEX_DIGITS[byte & 0x0F];
        } else {
            out << c;
        }
    }
    out << '"';
}

// A number's text as the result set gives it is a JSON number unless it is not finite.
bool isJsonNumber(std::string_view text) {
    // "1.5E10" passes; "NaN" fails on its letters and is then written as a quoted string. This
    // tests the characters, not the full number grammar, so it suits only text from a numeric
    // column.
    return !text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string_view::npos &&
           text.find_first_of("0123456789") != std::string_view::npos;
}

bool printJson(ResultSet& result, RowReader& rows, std::ostream& out,
               const std::function<bool()>& stopRequested) {
    out << '[';
    bool first = true;
    bool whole = eachRow(result, stopRequested, [&] {
        out << (first ? "{" : ",\n{");
        first = false;
        for (size_t c = 0; c < rows.columnCount(); c++) {
            if (c > 0) out << ',';
            writeJsonString(out, rows.label(c));
            out << ':';
            // Bare hex, as the x'' wrapping is SQL notation and JSON carries the BLOB as a plain
            // string.
            std::optional<std::string_view> text = rows.cell(c, true);
            if (!text)
                out << "null";
            else if (isNumberType(rows.type(c)) && isJsonNumber(*text))
                out << *text;
            else
                writeJsonString(out, *text);
        }
        out << '}';
    });
    // Written after a stop as well, so the array is closed around the rows already printed. An
    // empty result gives [].
    out << "]\n";
    return whole;
}

// ---------------------------------------------------------------------------------------------------------
// Measured modes

std::vector<size_t> measureColumns(ResultSet& result, RowReader& rows, const OutputSettings& settings,
                                   const std::function<bool()>& stopRequested, bool* whole) {
    std::vector<size_t> widths(rows.columnCount(), 0);
    // Labels count towards the widths only when the header will be printed.
    if (settings.header)
        for (size_t c = 0; c < widths.size(); c++) widths[c] = displayWidth(rows.label(c));
    *whole = eachRow(result, stopRequested, [&] {
        for (size_t c = 0; c < widths.size(); c++)
            widths[c] = std::max(widths[c], displayWidth(orNull(rows.cell(c), settings.nullText)));
    });
    // Returns to before the first row so that the printing pass sees every row again; without it
    // the second eachRow would find none left.
    result.beforeFirst();
    return widths;
}

void writePadded(std::ostream& out, std::string_view text, size_t width, bool rightAligned) {
    // The min keeps the unsigned subtraction from wrapping when the text is wider than the column.
    // Width 5 with "abc" pads 2; with seven characters it pads 0 and the text is written in full.
    size_t padding = width - std::min(width, displayWidth(text));
    if (rightAligned) out << std::string(padding, ' ');
    out << text;
    if (!rightAligned) out << std::string(padding, ' ');
}

void appendPadded(std::string& line, std::string_view text, size_t width, bool rightAligned) {
    size_t padding = width - std::min(width, displayWidth(text));
    if (rightAligned) line.append(padding, ' ');
    line += text;
    if (!rightAligned) line.append(padding, ' ');
}

// Table: columns two blanks apart, numbers right-aligned, the header underlined by dashes; trailing blanks
// are left out. `line` is the buffer reused from line to line.
void writeTableLine(std::ostream& out, RowReader& rows, const std::vector<size_t>& widths, std::string& line,
                    const std::function<std::string_view(size_t)>& text) {
    line.clear();
    for (size_t c = 0; c < widths.size(); c++) {
        if (c > 0) line += COLUMN_GAP;
        appendPadded(line, text(c), widths[c], isNumberType(rows.type(c)));
    }
    // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
}

bool printTable(ResultSet& result, RowReader& rows, const OutputSettings& settings, std::ostream& out,
                const std::function<bool()>& stopRequested) {
    bool whole = true;
    std::vector<size_t> widths = measureColumns(result, rows, settings, stopRequested, &whole);
    // A stop while measuring ends here, before anything has been printed.
    if (!whole) return false;
    std::string line;
    if (settings.header) {
        writeTableLine(out, rows, widths, line, [&](size_t c) { return std::string_view(rows.label(c)); });
        // The dashes fill the full column width, so alignment adds no padding to them.
        std::vector<std::string> rules;
        for (size_t width : widths) rules.emplace_back(width, '-');
        writeTableLine(out, rows, widths, line, [&](size_t c) { return std::string_view(rules[c]); });
    }
    return eachRow(result, stopRequested, [&] {
        writeTableLine(out, rows, widths, line,
                       [&](size_t c) { return orNull(rows.cell(c), settings.nullText); });
    });
}

void writeBoxRule(std::ostream& out, const std::vector<size_t>& widths, std::string_view left,
                  std::string_view middle, std::string_view right) {
    out << left;
    for (size_t c = 0; c < widths.size(); c++) {
        if (c > 0) out << middle;
        // Two more than the column width, for the blank that writeBoxLine puts on each side of a
        // cell: widths 3 and 5 give runs of 5 and 7.
        for (size_t i = 0; i < widths[c] + 2; i++) out << "\u2500";
    }
    out << right << '\n';
}

void writeBoxLine(std::ostream& out, RowReader& rows, const std::vector<size_t>& widths,
                  const std::function<std::string_view(size_t)>& text) {
    out << "\u2502";
    for (size_t c = 0; c < widths.size(); c++) {
        out << ' ';
        writePadded(out, text(c), widths[c], isNumberType(rows.type(c)));
        out << " \u2502";
    }
    out << '\n';
}

bool printBox(ResultSet& result, RowReader& rows, const OutputSettings& settings, std::ostream& out,
              const std::function<bool()>& stopRequested) {
    bool whole = true;
    std::vector<size_t> widths = measureColumns(result, rows, settings, stopRequested, &whole);
    if (!whole) return false;
    writeBoxRule(out, widths, "\u250C", "\u252C", "\u2510");
    if (settings.header) {
        writeBoxLine(out, rows, widths, [&](size_t c) { return std::string_view(rows.label(c)); });
        writeBoxRule(out, widths, "\u251C", "\u253C", "\u2524");
    }
    whole = eachRow(result, stopRequested, [&] {
        writeBoxLine(out, rows, widths, [&](size_t c) { return orNull(rows.cell(c), settings.nullText); });
    });
    // The bottom rule is drawn even when the rows were cut short, so the box is closed; whole
    // still reports the stop.
    writeBoxRule(out, widths, "\u2514", "\u2534", "\u2518");
    return whole;
}

}  // namespace

std::optional<OutputMode> outputModeNamed(std::string_view name) {
    for (const ModeName& entry : MODE_NAMES)
        if (entry.name == name) return entry.mode;
    return std::nullopt;
}

const char* outputModeNames() {
    return "csv|table|box|line|json|list";
}

bool printResult(ResultSet& result, const OutputSettings& settings, std::ostream& out,
                 const std::function<bool()>& stopRequested) {
    RowReader rows(result);
    switch (settings.mode) {
        case OutputMode::Csv:
        case OutputMode::List:
            return printDelimited(result, rows, settings, out, stopRequested);
        case OutputMode::Line:
            return printLines(result, rows, settings, out, stopRequested);
        case OutputMode::Json:
            return printJson(result, rows, out, stopRequested);
        case OutputMode::Box:
            return printBox(result, rows, settings, out, stopRequested);
        case OutputMode::Table:
            // Leaves the switch for the table call below, which also gives the function a return
            // value on every path.
            break;
    }
    return printTable(result, rows, settings, out, stopRequested);
}

}  // namespace vendrake::shell
