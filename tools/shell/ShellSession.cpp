// The session loop: cuts each source into items, runs them, and reports every failure in one line.
#include "ShellSession.h"

#include <iostream>
#include <sstream>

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

bool StreamSource::readLine(std::string& line, bool continuation) {
    if (prompt_) {
        promptOut_ << (continuation ? "      ...> " : "vendrake> ") << std::flush;
    }
    if (!std::getline(in_, line)) {
        if (prompt_) promptOut_ << '\n' << std::flush;
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

ShellSession::ShellSession(Connection connection, const ShellOptions& options, std::ostream& out,
                           std::ostream& err)
    : connection_(std::move(connection)), options_(options), out_(out), err_(err) {}

void ShellSession::runSource(LineSource& source) {
    StatementSplitter splitter;
    std::string line;
    std::vector<ShellItem> items;
    while (!stopped() && source.readLine(line, splitter.inStatement())) {
        items.clear();
        splitter.feedLine(line, items);
        for (const ShellItem& item : items) {
            runItem(item);
            if (stopped()) return;
        }
    }
    if (stopped()) return;
    if (auto last = splitter.finish()) runItem(*last);
}

void ShellSession::runText(std::string_view text) {
    std::istringstream in{std::string(text)};
    StreamSource source(in, false, out_);
    runSource(source);
}

void ShellSession::closeConnection() {
    guarded([&] { connection_.closeAll(); });
    out_.flush();
}

void ShellSession::runItem(const ShellItem& item) {
    if (item.kind == ShellItem::Kind::DotCommand) {
        guarded([&] { runDotCommand(item.text); });
    } else {
        guarded([&] { runStatement(item.text); });
    }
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

void ShellSession::reportFailure(std::string_view className, std::string_view message) {
    failed_ = true;
    out_.flush();
    err_ << oneLine(className) << ": " << oneLine(message) << '\n' << std::flush;
    if (terminal_) hintAfterFailure(className, message);
}

}  // namespace vendrake::shell
