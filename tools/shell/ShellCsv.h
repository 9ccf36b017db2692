// Reading CSV files (RFC 4180): fields separated by commas, records by LF or CRLF, a field in double quotes
// may hold commas, line breaks and doubled quotes. An unquoted empty field and a quoted empty field are told
// apart, since .import reads the first as NULL and the second as the empty text. A UTF-8 byte order mark at
// the start of the file is skipped.
#pragma once

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vendrake::shell {

struct CsvField {
    std::string text;
    bool quoted = false;
};

// A malformed record: the message names what is wrong, `line` where the record starts.
class CsvError : public std::runtime_error {
  public:
    CsvError(const std::string& message, int64_t line) : std::runtime_error(message), line_(line) {}
    int64_t line() const { return line_; }

  private:
    int64_t line_;
};

class CsvReader {
  public:
    explicit CsvReader(std::istream& in) : in_(in) {}
    // Reads the next record into the first *fieldCount entries of `fields` (grown as needed, their strings
    // reused from record to record); false at the end of the input. Throws CsvError for an unterminated
    // quote or text after a closing quote.
    bool next(std::vector<CsvField>& fields, size_t* fieldCount);
    // The line on which the record last read starts (from 1).
    int64_t recordLine() const { return recordLine_; }
    // Bytes consumed so far.
    int64_t bytesRead() const { return consumed_; }

  private:
    void skipByteOrderMark();  // a UTF-8 byte order mark before the first record
    int get();                 // the next byte, or -1 at the end
    int peek();                // the next byte without consuming it, or -1

    std::istream& in_;
    std::vector<char> buffer_ = std::vector<char>(1 << 16);
    size_t position_ = 0;
    size_t filled_ = 0;
    int64_t consumed_ = 0;
    int64_t line_ = 1;
    int64_t recordLine_ = 0;
};

}  // namespace vendrake::shell
