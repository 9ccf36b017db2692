// Line editing on a terminal: libedit when the shell was built with it (arrow keys, history kept in
// ~/.vendrake_history, a multi-line statement kept as one entry), else plain reading with a prompt.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <ostream>

#include "ShellInput.h"
#include "ShellSignals.h"

#ifdef VENDRAKE_HAVE_LIBEDIT
#include <histedit.h>
#endif

namespace vendrake::shell {

#ifdef VENDRAKE_HAVE_LIBEDIT

namespace {

constexpr int HISTORY_SIZE = 1000;
constexpr const char* HISTORY_FILE = ".vendrake_history";

// libedit asks for the prompt through a function without context; the shell has one editor.
std::string currentPrompt;

char* promptOf(EditLine*) {
    return currentPrompt.data();
}

// libedit reads each character through this. It waits for input first, as the plain reader does: a signal
// that arrives after the prompt is drawn but before a blocking read would otherwise go unseen, and the
// shell would sleep through a SIGTERM. Returns 1 with a character, 0 at the end of input, -1 on an error
// or a signal (el_gets then returns and the shell looks at the signal flags).
int readCharacter(EditLine*, wchar_t* character) {
    std::mbstate_t state{};
    for (;;) {
        if (!waitForInput(STDIN_FILENO)) {
            errno = EINTR;
            return -1;
        }
        char byte;
        ssize_t count = read(STDIN_FILENO, &byte, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return static_cast<int>(count);
        size_t used = std::mbrtowc(character, &byte, 1, &state);
        if (used == static_cast<size_t>(-2)) continue;  // a further byte of a multibyte character
        if (used == static_cast<size_t>(-1))
            *character = static_cast<unsigned char>(byte);  // not text: as is
        return 1;
    }
}

class EditLineSource : public LineSource {
  public:
    explicit EditLineSource(std::ostream& promptOut) : promptOut_(promptOut) {
        editor_ = el_init("vendrake-shell", stdin, stdout, stderr);
        history_ = history_init();
        HistEvent event;
        history(history_, &event, H_SETSIZE, HISTORY_SIZE);
        history(history_, &event, H_SETUNIQUE, 1);
        if (const char* home = std::getenv("HOME"); home && *home) {
            historyPath_ = std::string(home) + "/" + HISTORY_FILE;
            history(history_, &event, H_LOAD, historyPath_.c_str());
        }
        el_set(editor_, EL_EDITOR, "emacs");
        el_set(editor_, EL_PROMPT, promptOf);
        el_set(editor_, EL_HIST, history, history_);
        el_set(editor_, EL_GETCFN, readCharacter);
        el_source(editor_, nullptr);  // the user's ~/.editrc, if any
    }

    ~EditLineSource() override {
        HistEvent event;
        if (!historyPath_.empty()) history(history_, &event, H_SAVE, historyPath_.c_str());
        history_end(history_);
        el_end(editor_);
    }

    EditLineSource(const EditLineSource&) = delete;
    EditLineSource& operator=(const EditLineSource&) = delete;

    ReadStatus readLine(std::string& line, bool continuation) override {
        if (!pending_.empty()) {  // the further lines of a multi-line entry recalled from the history
            line = std::move(pending_.front());
            pending_.pop_front();
            return ReadStatus::Line;
        }
        promptOut_.flush();
        currentPrompt = promptText(continuation);
        int count = 0;
        const char* text = el_gets(editor_, &count);
        if (terminationRequested()) return ReadStatus::End;
        if (takeInterrupt()) {
            el_reset(editor_);
            promptOut_ << '\n' << std::flush;
            return ReadStatus::Cleared;
        }
        if (!text || count <= 0) {
            promptOut_ << '\n' << std::flush;
            return ReadStatus::End;
        }
        std::string_view entry(text, static_cast<size_t>(count));
        if (!entry.empty() && entry.back() == '\n') entry.remove_suffix(1);
        size_t end = entry.find('\n');
        line.assign(entry.substr(0, end));
        while (end != std::string_view::npos) {
            entry.remove_prefix(end + 1);
            end = entry.find('\n');
            pending_.emplace_back(entry.substr(0, end));
        }
        return ReadStatus::Line;
    }

    // A whole statement (with its ';') or dot-command becomes one history entry, lines and all.
    void noteItem(const std::string& text) override {
        HistEvent event;
        std::string entry = text;
        if (!entry.empty() && entry.front() != '.') entry += ';';
        history(history_, &event, H_ENTER, entry.c_str());
    }

  private:
    std::ostream& promptOut_;
    EditLine* editor_;
    History* history_;
    std::string historyPath_;
    std::deque<std::string> pending_;
};

}  // namespace

std::unique_ptr<LineSource> terminalSource(std::ostream& promptOut) {
    return std::make_unique<EditLineSource>(promptOut);
}

#else

std::unique_ptr<LineSource> terminalSource(std::ostream& promptOut) {
    return std::make_unique<DescriptorSource>(STDIN_FILENO, true, promptOut);
}

#endif

}  // namespace vendrake::shell
