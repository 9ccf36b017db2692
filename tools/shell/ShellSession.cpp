// The session loop: cuts each source into items, runs them, and reports every failure in one line.
#include "ShellSession.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "ShellSignals.h"
#include "vendrake/Exception.hpp"

namespace vendrake::shell {

namespace {

constexpr std::string_view SHELL_ERROR_CLASS = "vendrake-shell";

}  // namespace

std::string oneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

std::string_view promptText(bool continuation) {
    return continuation ? "      ...> " : "vendrake> ";
}

ReadStatus StreamSource::readLine(std::string& line, bool) {
    if (!std::getline(in_, line)) return ReadStatus::End;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ReadStatus::Line;
}

bool ShellSession::aborted() const {
    return terminationRequested() || !out_.good();
}

bool ShellSession::stopped() const {
    return quit_ || (options_.bail && failed_) || aborted();
}

ShellSession::ShellSession(Connection connection, const ShellOptions& options, std::ostream& out,
                           std::ostream& err)
    : connection_(std::move(connection)),
      options_(options),
      out_(out),
      err_(err),
      output_{options.mode, options.header, options.nullText} {}

void ShellSession::runSource(LineSource& source) {
    StatementSplitter splitter;
    std::string line;
    std::vector<ShellItem> items;
    while (!stopped()) {
        ReadStatus status = source.readLine(line, splitter.inStatement());
        if (status == ReadStatus::End) break;
        if (status == ReadStatus::Cleared) {
            splitter.reset();
            continue;
        }
        items.clear();
        splitter.feedLine(line, items);
        for (const ShellItem& item : items) {
            source.noteItem(item.text);
            if (readDepth_ == 0) cancelled_ = false;
            runItem(item);
            if (stopped() || (cancelled_ && readDepth_ > 0)) return;  // Ctrl-C ends a .read as well
        }
    }
    if (stopped() || (cancelled_ && readDepth_ > 0)) return;
    if (auto last = splitter.finish()) runItem(*last);
}

void ShellSession::runText(std::string_view text) {
    std::istringstream in{std::string(text)};
    StreamSource source(in);
    runSource(source);
}

void ShellSession::closeConnection() {
    setInterruptTarget(nullptr);
    guarded([&] { connection_.closeAll(); });
    out_.flush();
    if (!out_.good()) failed_ = true;  // a closed pipe or a full disk: the output is incomplete
}

// While an item runs, a Ctrl-C (or a signal that ends the shell) stops the connection's statement.
void ShellSession::runItem(const ShellItem& item) {
    setInterruptTarget(&connection_);
    if (item.kind == ShellItem::Kind::DotCommand) {
        guarded([&] { runDotCommand(item.text); });
    } else {
        guarded([&] {
            try {
                runStatement(item.text);
            } catch (const SQLParseException& e) {
                reportFailure(e.className(), e.what());
                if (terminal_) showErrorPosition(item.text, e.position());
            }
        });
    }
    setInterruptTarget(nullptr);
    if (takeInterrupt())
        cancelled_ = true;  // the statement stopped, or it had ended: either way go no further
    out_.flush();           // a program reading the other end of a pipe sees each answer when it is complete
    if (!out_.good()) failed_ = true;
}

template <typename Action>
void ShellSession::guarded(Action&& action) {
    try {
        action();
    } catch (const vendrake::Exception& e) {
        reportFailure(e.className(), e.what());
    } catch (const ShellError& e) {
        reportFailure(SHELL_ERROR_CLASS, e.what());
    } catch (const std::exception& e) {
        reportFailure(SHELL_ERROR_CLASS, e.what());
    }
}

namespace {

// Bytes of `text` that hold its first `units` UTF-16 code units (a character past U+FFFF takes two).
size_t bytesOfUnits(std::string_view text, int units) {
    size_t at = 0;
    while (at < text.size() && units > 0) {
        auto lead = static_cast<uint8_t>(text[at]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units -= length == 4 ? 2 : 1;
        at = std::min(text.size(), at + length);
    }
    return at;
}

size_t codePoints(std::string_view text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; });
}

}  // namespace

// For a person: the line of the statement where parsing stopped, and a caret under the last character read
// (past the end of the line when parsing stopped at the end of the text).
void ShellSession::showErrorPosition(std::string_view statement, int position) {
    if (position < 0) return;
    size_t at = bytesOfUnits(statement, std::max(position - 1, 0));
    size_t lineStart = at == 0 ? std::string_view::npos : statement.rfind('\n', at - 1);
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    size_t lineEnd = std::min(statement.find('\n', lineStart), statement.size());
    err_ << statement.substr(lineStart, lineEnd - lineStart) << '\n'
         << std::string(codePoints(statement.substr(lineStart, at - lineStart)), ' ') << "^\n"
         << std::flush;
}

void ShellSession::reportFailure(std::string_view className, std::string_view message) {
    failed_ = true;
    out_.flush();
    err_ << oneLine(className) << ": " << oneLine(message) << '\n' << std::flush;
    if (terminal_) hintAfterFailure(className, message);
}

}  // namespace vendrake::shell
