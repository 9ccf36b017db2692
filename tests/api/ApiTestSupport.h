// Helpers of the API test fixtures: statements run in order, and the exception a call must throw.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vendrake/vendrake.hpp"

namespace apitest {

// Runs the statements in order: CREATE statements through execute, the others through executeUpdate.
inline void runStatements(vendrake::Connection& connection, const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) {
        if (sql.rfind("CREATE", 0) == 0)
            connection.execute(sql);
        else
            connection.executeUpdate(sql);
    }
}

// Expects `action` to throw a vendrake::Exception with exactly this class name and text.
inline void expectError(const std::function<void()>& action, const std::string& className,
                        const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no exception; expected " << className << ": " << text;
    } catch (const vendrake::Exception& error) {
        EXPECT_EQ(error.className(), className);
        EXPECT_EQ(std::string(error.what()), text);
    }
}

}  // namespace apitest
