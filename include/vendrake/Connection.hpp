// A connection to the tables of one application in one folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct NativeParams;

namespace vendrake {

namespace detail {
struct ConnectionState;
struct ConnectionAccess;
class NativeCall;
}  // namespace detail

// A handle on an engine connection. Copies share the connection; the same application id, parameters and
// thread always give the same connection until it is closed. Calls on one connection are serialised, so a
// connection may be shared between threads. Errors are thrown as vendrake::Exception subclasses.
class Connection {
  public:
    // Opens (or finds) the connection of the four-character application id `appId`. `params` is
    // "path=FOLDER;chars_type=ascii", "FOLDER;chars_type=ascii", "FOLDER" or "chars_type=ascii" (ascii stores
    // strings as 8-bit characters); without a folder the host's data folder is used. A missing folder is
    // created with its missing ancestors. Throws DriverException for a bad id or folder.
    static Connection open(std::string_view appId, std::optional<std::string_view> params = std::nullopt);
    // The connection of the host's own application id, without parameters.
    static Connection openDefault();

    // The folder, ending in a separator. Throws IllegalStateException once closed.
    std::string getSourcePath() const;
    // Storage slot of the folder (-1); answers even when closed.
    int getSlot() const;
    // Whether the table is open in this connection. Throws DriverException for names over 23 characters.
    bool isOpen(std::string_view tableName) const;
    // Closes the connection and its tables. Throws IllegalStateException when already closed.
    void closeAll();

    // True when both handles refer to the same engine connection.
    bool operator==(const Connection& other) const { return state_ == other.state_; }

  private:
    friend struct detail::ConnectionAccess;
    explicit Connection(std::shared_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
    // Runs an instance native on this connection (passed as `this`), holding the connection's lock.
    void callNative(void (*native)(NativeParams*), detail::NativeCall& call) const;

    std::shared_ptr<detail::ConnectionState> state_;
};

}  // namespace vendrake
