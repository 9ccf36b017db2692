// Fixture shared by the result-set and metadata tests: a connection on a fresh folder, statement helpers,
// exact error expectations, and the host's date and time settings restored after each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace resultsets {

using vendrake::Connection;
using vendrake::ResultSet;

inline const std::string DRIVER = "vendrake.DriverException";
inline const std::string ILLEGAL_ARGUMENT = "java.lang.IllegalArgumentException";
inline const std::string ILLEGAL_STATE = "java.lang.IllegalStateException";
inline const std::string CLOSED = "ResultSet already closed!";
inline const std::string CONNECTION_CLOSED =
    "This driver instance was closed and cannot be used anymore. Please get a new instance of it.";
inline const std::string INCOMPATIBLE = "Incompatible types.";

inline std::string invalidPosition(int position) {
    return "ResultSet in invalid record position: " + std::to_string(position) + ".";
}
inline std::string invalidColumn(int column) {
    return "Invalid column number: " + std::to_string(column) + ".";
}
// A getter by a name that no column has.
inline std::string invalidColumnName(const std::string& name) {
    return "Invalid column name: " + name + ".";
}

// Expects `action` to throw a vendrake::Exception with exactly this class name and text.
inline void expectError(const std::function<void()>& action, const std::string& className,
                        const std::string& text, const std::string& what = "") {
    try {
        action();
        ADD_FAILURE() << what << ": no exception; expected " << className << ": " << text;
    } catch (const vendrake::Exception& error) {
        EXPECT_EQ(error.className(), className) << what;
        EXPECT_EQ(std::string(error.what()), text) << what;
    }
}

class ResultSetFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        vendrake::setLanguage(1);
        savedSettings = host::settings();
        connection.emplace(Connection::open("RsTs", "path=" + folder.path()));
    }
    void TearDown() override {
        host::settings() = savedSettings;
        if (!connection) return;
        try {
            connection->closeAll();
        } catch (const vendrake::Exception&) {
        }
    }

    Connection& db() { return *connection; }
    void run(const std::vector<std::string>& statements) {
        for (const std::string& sql : statements) {
            if (sql.rfind("create", 0) == 0)
                db().execute(sql);
            else
                db().executeUpdate(sql);
        }
    }
    // Closes the connection; result sets taken from it stay to be closed.
    void closeConnection() {
        connection->closeAll();
        connection.reset();
    }

    testsupport::TempFolder folder;
    std::optional<Connection> connection;
    HostSettings savedSettings{};
};

}  // namespace resultsets
