// Errors of the engine as C++ exceptions: one class per managed exception class the engine raises.
#pragma once

#include <stdexcept>
#include <string>

#include "vendrake/export.hpp"

namespace vendrake {

// Base of every error raised by the engine. what() is the engine's message in UTF-8 (empty for
// OutOfMemoryError); className() the managed class name, e.g. "vendrake.DriverException".
class VENDRAKE_API Exception : public std::runtime_error {
  public:
    Exception(std::string className, const std::string& message)
        : std::runtime_error(message), className_(std::move(className)) {}
    const std::string& className() const noexcept { return className_; }

  private:
    std::string className_;
};

// Errors while executing; file and table errors; invalid arguments of connection commands.
class VENDRAKE_API DriverException : public Exception {
  public:
    static constexpr const char* CLASS_NAME = "vendrake.DriverException";
    explicit DriverException(const std::string& message) : Exception(CLASS_NAME, message) {}
};

// Errors found while parsing or checking a statement against the tables. position() is where the parser
// stopped, counted in characters (UTF-16 code units) from the start of the statement as the engine's
// " Near position N." counts it: the character at index position() - 1 is the last one read (at the end of
// the text, position() is its length). -1 when the error was not found by the parser (an unknown column,
// a mismatched type).
class VENDRAKE_API SQLParseException : public Exception {
  public:
    static constexpr const char* CLASS_NAME = "vendrake.SQLParseException";
    explicit SQLParseException(const std::string& message, int position = -1)
        : Exception(CLASS_NAME, message), position_(position) {}
    int position() const noexcept { return position_; }

  private:
    int position_;
};

// A statement would duplicate a primary key.
class VENDRAKE_API PrimaryKeyViolationException : public Exception {
  public:
    static constexpr const char* CLASS_NAME = "vendrake.PrimaryKeyViolationException";
    explicit PrimaryKeyViolationException(const std::string& message) : Exception(CLASS_NAME, message) {}
};

// A table, index or primary key already exists.
class VENDRAKE_API AlreadyCreatedException : public Exception {
  public:
    static constexpr const char* CLASS_NAME = "vendrake.AlreadyCreatedException";
    explicit AlreadyCreatedException(const std::string& message) : Exception(CLASS_NAME, message) {}
};

// A table file was not closed properly.
class VENDRAKE_API TableNotClosedException : public Exception {
  public:
    static constexpr const char* CLASS_NAME = "vendrake.TableNotClosedException";
    explicit TableNotClosedException(const std::string& message) : Exception(CLASS_NAME, message) {}
};

// Use of a closed connection, result set, iterator or prepared statement.
class VENDRAKE_API IllegalStateException : public Exception {
  public:
    static constexpr const char* CLASS_NAME = "java.lang.IllegalStateException";
    explicit IllegalStateException(const std::string& message) : Exception(CLASS_NAME, message) {}
};

// An argument out of range (column number, increment, record position, parameter index).
class VENDRAKE_API IllegalArgumentException : public Exception {
  public:
    static constexpr const char* CLASS_NAME = "java.lang.IllegalArgumentException";
    explicit IllegalArgumentException(const std::string& message) : Exception(CLASS_NAME, message) {}
};

// The engine or the host ran out of memory.
class VENDRAKE_API OutOfMemoryError : public Exception {
  public:
    static constexpr const char* CLASS_NAME = "java.lang.OutOfMemoryError";
    explicit OutOfMemoryError(const std::string& message = "") : Exception(CLASS_NAME, message) {}
};

// A required argument was null ("Argument <name> cannot be null.").
class VENDRAKE_API NullPointerException : public Exception {
  public:
    static constexpr const char* CLASS_NAME = "java.lang.NullPointerException";
    explicit NullPointerException(const std::string& message) : Exception(CLASS_NAME, message) {}
};

}  // namespace vendrake
