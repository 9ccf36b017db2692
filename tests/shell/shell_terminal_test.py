#!/usr/bin/env python3
"""Signals and terminal sessions of vendrake-shell.

usage: shell_terminal_test.py <vendrake-shell> [test-name...]

Each test kills or interrupts the shell in the middle of a long statement or at the prompt, then opens the
table again in a new shell: the table must have been closed properly. The terminal tests drive the shell
through a pseudo-terminal, as a person at the keyboard would.
"""
import fcntl
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

SHELL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
ROWS = 3000
# About a minute of work: long enough for every signal to arrive while it runs, and it is never awaited.
LONG_QUERY = "SELECT COUNT(*) AS n FROM t x, t y, t z WHERE x.a > y.a AND x.b < y.b AND z.a < 5;"
COUNT_QUERY = "SELECT COUNT(*) AS n FROM t;"
TIMEOUT = 30


def scratch_root():
    return "/dev/shm" if os.access("/dev/shm", os.W_OK) else None


def make_database(folder):
    lines = ["CREATE TABLE t (a INT, b INT);"]
    lines += ["INSERT INTO t VALUES (%d, %d);" % (i, i * 7 % ROWS) for i in range(ROWS)]
    done = subprocess.run([SHELL, folder], input="\n".join(lines) + "\n", capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def expect_table_sound(folder):
    """A new shell opens the table (no "not closed properly") and finds every row."""
    done = subprocess.run([SHELL, "--csv", "--noheader", folder, "-c", COUNT_QUERY], capture_output=True,
                          text=True, timeout=TIMEOUT)
    assert done.stderr == "", "reopening failed: " + done.stderr
    assert done.stdout == "%d\n" % ROWS, done.stdout
    assert done.returncode == 0


def batch_shell(folder, *args):
    return subprocess.Popen([SHELL, folder, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def signal_during_long_statement(folder, signum):
    shell = batch_shell(folder)
    shell.stdin.write(LONG_QUERY + "\n")
    shell.stdin.flush()
    time.sleep(0.5)
    shell.send_signal(signum)
    out, err = shell.communicate(timeout=TIMEOUT)
    assert shell.returncode == 1, (shell.returncode, err)
    assert err == "vendrake.DriverException: Statement interrupted.\n", err
    assert out == "", out
    expect_table_sound(folder)


def signal_at_prompt(folder, signum):
    shell = batch_shell(folder, "--csv")
    shell.stdin.write(COUNT_QUERY + "\n")
    shell.stdin.flush()
    assert shell.stdout.readline() == "n\n"
    assert shell.stdout.readline() == "%d\n" % ROWS
    shell.send_signal(signum)  # the table is open; the shell waits for the next line
    out, err = shell.communicate(timeout=TIMEOUT)
    assert shell.returncode == 1, (shell.returncode, err)
    assert err == "" and out == "", (out, err)
    expect_table_sound(folder)


def test_sigterm_during_statement(folder):
    signal_during_long_statement(folder, signal.SIGTERM)


def test_sighup_during_statement(folder):
    signal_during_long_statement(folder, signal.SIGHUP)


def test_sigint_in_batch_mode_ends_the_shell(folder):
    signal_during_long_statement(folder, signal.SIGINT)


def test_sigterm_at_prompt(folder):
    signal_at_prompt(folder, signal.SIGTERM)


def test_sighup_at_prompt(folder):
    signal_at_prompt(folder, signal.SIGHUP)


def test_sigint_at_prompt_in_batch_mode(folder):
    signal_at_prompt(folder, signal.SIGINT)


def test_closed_output_pipe_ends_the_shell(folder):
    # Far more output than a pipe holds; the reader takes one line and goes away.
    shell = subprocess.Popen([SHELL, "--csv", folder, "-c", "SELECT x.a, y.b FROM t x, t y WHERE y.a < 30"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert shell.stdout.readline() == "x.a,y.b\n"
    shell.stdout.close()
    err = shell.stderr.read()
    shell.wait(timeout=TIMEOUT)
    assert shell.returncode == 1, shell.returncode
    assert err == "", err
    expect_table_sound(folder)


class Terminal:
    """The shell on a pseudo-terminal: what it writes is collected; keys are typed into it."""

    def __init__(self, folder, *args):
        # The history file goes to the test's own folder, beside the database.
        env = dict(os.environ, HOME=os.path.dirname(folder), TERM="xterm")
        master, slave = pty.openpty()
        self.shell = subprocess.Popen([SHELL, folder, *args], stdin=slave, stdout=slave, stderr=slave,
                                      env=env, preexec_fn=Terminal.take_terminal)
        os.close(slave)
        self.master = master
        self.seen = b""

    @staticmethod
    def take_terminal():
        # A session of its own with the pseudo-terminal as its controlling terminal, so Ctrl-C is SIGINT.
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def type(self, keys):
        os.write(self.master, keys.encode())

    def expect(self, text, timeout=TIMEOUT):
        """Waits until `text` appears in what was written since the last expect; returns what came before."""
        wanted = text.encode()
        deadline = time.time() + timeout
        while wanted not in self.seen:
            remaining = deadline - time.time()
            assert remaining > 0, "waited for %r, got %r" % (text, self.seen)
            ready, _, _ = select.select([self.master], [], [], remaining)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                assert chunk, "the shell ended while waiting for %r: %r" % (text, self.seen)
                self.seen += chunk
        before, _, self.seen = self.seen.partition(wanted)
        return before.decode(errors="replace")

    def finish(self):
        status = self.shell.wait(timeout=TIMEOUT)
        os.close(self.master)
        return status


def test_ctrl_c_during_statement_returns_to_prompt(folder):
    term = Terminal(folder)
    term.expect("vendrake> ")
    term.type(LONG_QUERY + "\n")
    time.sleep(0.5)
    term.type("\x03")
    assert "Statement interrupted." in term.expect("vendrake> ")
    term.type(COUNT_QUERY + "\n")
    assert str(ROWS) in term.expect("vendrake> ")
    term.type(".quit\n")
    assert term.finish() == 1  # a statement failed
    expect_table_sound(folder)


def test_ctrl_c_during_read_leaves_the_file(folder):
    script = os.path.join(os.path.dirname(folder), "long.sql")
    with open(script, "w") as out:
        out.write(LONG_QUERY + "\nSELECT 'not reached' AS r FROM t WHERE a = 1;\n")
    term = Terminal(folder)
    term.expect("vendrake> ")
    term.type(".read " + script + "\n")
    time.sleep(0.5)
    term.type("\x03")
    shown = term.expect("vendrake> ")
    assert "Statement interrupted." in shown and "not reached" not in shown, shown
    term.type(".quit\n")
    assert term.finish() == 1
    expect_table_sound(folder)


def test_ctrl_c_at_prompt_clears_the_input(folder):
    term = Terminal(folder)
    term.expect("vendrake> ")
    term.type("SELECT COUNT(*) AS n\n")
    term.expect("...> ")
    term.type("FROM nowhere WHERE")  # a statement that would fail
    time.sleep(0.2)
    term.type("\x03")
    term.expect("vendrake> ")
    term.type(COUNT_QUERY + "\n")
    shown = term.expect("vendrake> ")
    assert str(ROWS) in shown and "Exception" not in shown, shown
    term.type(".quit\n")
    assert term.finish() == 0
    expect_table_sound(folder)


def test_sigterm_at_terminal_prompt(folder):
    term = Terminal(folder)
    term.expect("vendrake> ")
    term.type(COUNT_QUERY + "\n")
    term.expect("vendrake> ")
    term.shell.send_signal(signal.SIGTERM)
    assert term.finish() == 1
    expect_table_sound(folder)


def test_error_shows_the_line_and_a_caret(folder):
    term = Terminal(folder)
    term.expect("vendrake> ")
    term.type("SELECT a\n")
    term.expect("...> ")
    term.type("FRM t;\n")
    shown = term.expect("vendrake> ").replace("\r\n", "\n")
    assert "vendrake.SQLParseException: syntax error\nFRM t\n   ^\n" in shown, shown
    term.type("SELECT z FROM t;\n")  # not found by the parser: no position, the one line only
    shown = term.expect("vendrake> ").replace("\r\n", "\n")
    assert shown.endswith("vendrake.SQLParseException: Unknown column z.\n"), shown
    term.type(".quit\n")
    assert term.finish() == 1


def shell_has_line_editing():
    libraries = subprocess.run(["ldd", SHELL], capture_output=True, text=True).stdout
    return "libedit" in libraries


def test_line_editing_and_history(folder):
    if not shell_has_line_editing():
        print("     (built without libedit: line editing not tested)")
        return
    left, up = "\x1b[D", "\x1b[A"
    term = Terminal(folder)
    term.expect("vendrake> ")
    term.type("SELECT COUNT(*) AS n FROM ;" + left + "t\n")  # the cursor moved back before the ';'
    shown = term.expect("vendrake> ")
    assert str(ROWS) in shown and "Exception" not in shown, shown
    term.type("SELECT COUNT(*) AS n\n")
    term.expect("...> ")
    term.type("FROM t WHERE a < 10;\n")
    assert "10" in term.expect("vendrake> ")
    term.type(up + "\n")  # the two-line statement comes back as one entry
    shown = term.expect("vendrake> ")
    assert "10" in shown and "Exception" not in shown, shown
    term.type(up + up + "\n")  # and the one before it
    shown = term.expect("vendrake> ")
    assert str(ROWS) in shown and "Exception" not in shown, shown
    term.type(".quit\n")
    assert term.finish() == 0
    with open(os.path.join(os.path.dirname(folder), ".vendrake_history")) as history:
        saved = history.read()
    assert "WHERE\\040a\\040<\\04010;" in saved, saved


def main():
    if SHELL is None:
        print(__doc__)
        return 2
    tests = {name: test for name, test in globals().items() if name.startswith("test_")}
    chosen = sys.argv[2:] or sorted(tests)
    failures = 0
    for name in chosen:
        with tempfile.TemporaryDirectory(prefix="vendrake-shell-terminal.", dir=scratch_root()) as root:
            folder = os.path.join(root, "db")
            try:
                make_database(folder)
                tests[name](folder)
                print("ok   " + name, flush=True)
            except Exception as error:  # a failed assertion or a hung shell
                failures += 1
                print("FAIL %s: %r" % (name, error), flush=True)
    print("%d passed, %d failed" % (len(chosen) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
