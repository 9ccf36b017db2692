// Helpers of the recovery, conversion and integrity-check tests: a child process that writes through the
// API and ends without closing (as a crash leaves a table), and the bytes of the table files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vendrake/vendrake.hpp"

namespace recoverytest {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
    return testsupport::readFileBytes(path);
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t le32(const Bytes& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}
inline void putLe32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Runs `body` on a connection of a forked child that then ends at once, closing nothing: its tables stay
// "not closed properly" as after a crash. The parent must not have the tables open.
inline void writeThenDie(const std::string& params, const std::function<void(vendrake::Connection&)>& body) {
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int status = 0;
        try {
            vendrake::Connection connection = vendrake::Connection::open("TEST", params);
            body(connection);
        } catch (...) {
            status = 3;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writing child failed";
}

// The contents of every file in the folder, by name: what a read-only operation must leave unchanged.
inline std::vector<std::pair<std::string, Bytes>> folderBytes(const std::string& folder) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.emplace_back(entry.path().filename().string(), readFile(entry.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

// Live rows of a query as "a|b|..." texts, NULL as "-".
inline std::vector<std::string> rowsOf(vendrake::Connection& connection, const std::string& sql) {
    std::vector<std::string> rows;
    vendrake::ResultSet result = connection.executeQuery(sql);
    int columns = result.getMetaData().getColumnCount();
    while (result.next()) {
        std::string row;
        for (int c = 1; c <= columns; c++) {
            std::optional<std::string> value = result.getString(c);
            row += (c > 1 ? "|" : "") + value.value_or("-");
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace recoverytest
