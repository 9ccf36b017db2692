// A program that uses Vendrake as a dependency: creates a table, inserts, queries, and catches an error
// thrown by the library. Prints what it read; exits non-zero when anything differs.
#include <cstdio>
#include <string>
#include <vendrake/vendrake.hpp>
#include <vendrake/version.hpp>

static_assert(VENDRAKE_VERSION_MAJOR == 0 && VENDRAKE_VERSION_MINOR >= 1,
              "built against Vendrake 0.1 or later");

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer FOLDER\n");
        return 2;
    }
    vendrake::Connection db = vendrake::Connection::open("Cnsm", std::string("path=") + argv[1]);
    db.execute("CREATE TABLE item (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL)");
    db.executeUpdate("INSERT INTO item VALUES (1, 'one')");
    db.executeUpdate("INSERT INTO item VALUES (2, 'two')");
    db.executeUpdate("INSERT INTO item VALUES (3, 'three')");

    vendrake::ResultSet rs = db.executeQuery("SELECT id, name FROM item WHERE id > 1 ORDER BY id DESC");
    std::string read;
    while (rs.next())
        read += std::to_string(rs.getInt(1).value_or(-1)) + " " + rs.getString("name").value_or("?") + "\n";
    rs.close();
    std::fputs(read.c_str(), stdout);

    bool caught = false;
    try {
        db.executeUpdate("INSERT INTO item VALUES (2, 'again')");
    } catch (const vendrake::PrimaryKeyViolationException& e) {
        caught = e.className() == "vendrake.PrimaryKeyViolationException";
    }
    std::printf("duplicate refused: %s\n", caught ? "yes" : "no");
    std::printf("vendrake %s\n", VENDRAKE_VERSION_STRING);
    db.closeAll();
    return read == "3 three\n2 two\n" && caught ? 0 : 1;
}
