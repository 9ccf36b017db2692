// Fuzzes whole statements through the public API: each input is cut at ';' into statements that run, in a
// fresh database of two small indexed tables, through execute, executeUpdate or executeQuery (by their first
// word, as the shell does); every query's rows are read column by column. Every statement must end in a
// result or a vendrake::Exception: never a crash, a sanitizer report or a leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vendrake/vendrake.hpp>

namespace {

std::string folder;

void createSchema(vendrake::Connection& db) {
    db.execute("create table t (a int primary key, b varchar(10) nocase, c double, d date, e long)");
    db.execute("create table u (k int, s char(8) default 'x' not null, t datetime)");
    db.execute("create index ib on t (b)");
    db.execute("create index ic on t (c, e)");
    db.execute("create index ik on u (k)");
    for (int i = 0; i < 12; i++) {
        std::string n = std::to_string(i);
        db.executeUpdate("insert into t values (" + n + ", 'w" + std::to_string(i % 4) + "', " + n + ".5, '2020/01/" +
                         std::to_string(1 + i) + "', " + (i % 3 ? n : "null") + ")");
        db.executeUpdate("insert into u (k, t) values (" + std::to_string(i % 5) + ", '2021/02/03 04:05')");
    }
}

void runStatement(vendrake::Connection& db, const std::string& sql) {
    size_t start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return;
    std::string word;
    for (size_t i = start; i < sql.size() && isalpha(static_cast<unsigned char>(sql[i])); i++)
        word += static_cast<char>(tolower(static_cast<unsigned char>(sql[i])));
    try {
        if (word == "create") {
            db.execute(sql);
        } else if (word == "select") {
            vendrake::ResultSet rs = db.executeQuery(sql);
            int columns = rs.getMetaData().getColumnCount();
            for (int row = 0; row < 200 && rs.next(); row++)
                for (int c = 1; c <= columns; c++) (void)rs.getString(c);
        } else {
            db.executeUpdate(sql);
        }
    } catch (const vendrake::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    folder = base + "/vendrake-fuzz-" + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::filesystem::remove_all(folder);
    {
        vendrake::Connection db = vendrake::Connection::open("FUZZ", "path=" + folder);
        createSchema(db);
        std::string text(reinterpret_cast<const char*>(data), size);
        size_t from = 0;
        for (int count = 0; from <= text.size() && count < 16; count++) {
            size_t end = text.find(';', from);
            if (end == std::string::npos) end = text.size();
            runStatement(db, text.substr(from, end - from));
            from = end + 1;
        }
        db.closeAll();
    }
    std::filesystem::remove_all(folder);
    return 0;
}
