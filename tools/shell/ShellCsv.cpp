// The CSV reader of .import: a buffered byte reader and the field automaton of RFC 4180.
#include "ShellCsv.h"

#include <cstring>

namespace vendrake::shell {

// Splits a byte stream into CSV records, one for each call of next(). This function refills the
// buffer when it is used up and gives -1 at the end of the input; get() builds on it and counts
// bytes and lines, and next() decides from a field's first byte how to read the rest. Position and
// line carry over between calls, so records come strictly in file order.
int CsvReader::peek() {
    if (position_ == filled_) {
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        filled_ = static_cast<size_t>(in_.gcount());
        position_ = 0;
        if (filled_ == 0) return -1;
    }
    // Through unsigned char, so that a byte 0xFF is 255 and not the -1 of the end.
    return static_cast<unsigned char>(buffer_[position_]);
}

int CsvReader::get() {
    int c = peek();
    if (c < 0) return c;
    position_++;
    consumed_++;
    if (c == '\n') line_++;
    return c;
}

void CsvReader::skipByteOrderMark() {
    static constexpr unsigned char MARK[] = {0xEF, 0xBB, 0xBF};
    if (peek() < 0 || filled_ - position_ < sizeof MARK) return;
    if (memcmp(buffer_.data() + position_, MARK, sizeof MARK) != 0) return;
    position_ += sizeof MARK;
    consumed_ += sizeof MARK;
}

bool CsvReader::next(std::vector<CsvField>& fields, size_t* fieldCount) {
    size_t count = 0;
    if (consumed_ == 0) skipByteOrderMark();
    recordLine_ = line_;
    if (peek() < 0) return false;
    for (;;) {
        if (count == fields.size()) fields.emplace_back();
        CsvField& field = fields[count++];
        field.text.clear();
        field.quoted = peek() == '"';
        int c;
        if (field.quoted) {
            get();
            for (;;) {
                c = get();
                if (c < 0) throw CsvError("unterminated quoted field", recordLine_);
                if (c == '"') {
                    // A doubled quote stands for one: "a""b" reads as a"b. Any other byte next
                    // means the field has closed.
                    if (peek() != '"') break;
                    get();
                }
                field.text += static_cast<char>(c);
            }
            c = get();
            if (c == '\r' && peek() == '\n') c = get();
            if (c >= 0 && c != ',' && c != '\n')
                throw CsvError("text after the closing quote of a field", recordLine_);
        } else {
            for (c = get(); c >= 0 && c != ',' && c != '\n'; c = get()) field.text += static_cast<char>(c);
            if (c == '\n' && !field.text.empty() && field.text.back() == '\r') field.text.pop_back();
            if (c < 0 && !field.text.empty() && field.text.back() == '\r') field.text.pop_back();
        }
        // Only a comma leads to another field, so "x," gives two, the second empty.
        if (c != ',') break;
    }
    *fieldCount = count;
    return true;
}

}  // namespace vendrake::shell
