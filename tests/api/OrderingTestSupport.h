// Fixture of the ordering, grouping and join tests: a connection on a fresh folder, statements run in
// order, and whole answers read back as text rows ("NULL" for SQL NULL).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace orderingtest {

using Rows = std::vector<std::vector<std::string>>;

// Every row of the answer on `connection`, every column as text.
inline Rows rowsOf(vendrake::Connection& connection, const std::string& sql) {
    vendrake::ResultSet rs = connection.executeQuery(sql);
    int columns = rs.getMetaData().getColumnCount();
    Rows rows;
    while (rs.next()) {
        std::vector<std::string> row;
        for (int c = 1; c <= columns; c++) row.push_back(rs.getString(c).value_or("NULL"));
        rows.push_back(row);
    }
    return rows;
}

class OrderingFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::startEngine();
        vendrake::setLanguage(1);
        connection.emplace(vendrake::Connection::open("OrdT", folder.path()));
    }
    void TearDown() override {
        if (connection) connection->closeAll();
    }
    vendrake::Connection& db() { return *connection; }

    void run(const std::vector<std::string>& statements) { apitest::runStatements(db(), statements); }

    // Every row of the answer, every column as text.
    Rows query(const std::string& sql) { return rowsOf(db(), sql); }

    // Expects `action` to throw exactly this class and text.
    static void expectError(const std::function<void()>& action, const std::string& className,
                            const std::string& text) {
        apitest::expectError(action, className, text);
    }

    testsupport::TempFolder folder;
    std::optional<vendrake::Connection> connection;
};

}  // namespace orderingtest
