// How many rows a one-column primary key index holds before its node file is full, for INT, LONG and
// VARCHAR(20) keys inserted in ascending and in random order; and a load of N rows in ascending key order
// into a table with an INT primary key, an INT index of random values and a VARCHAR(20) index of random
// texts.
//
//   index_capacity [--capacity] [--load N] [--folder DIR]
//
// Without options both are run, the load with N = 1,000,000.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <vendrake/vendrake.hpp>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const int MAX_ROWS = 2000000;  // more than any of the keys fits

std::string keyLiteral(const std::string& type, int value) {
    if (type != "VARCHAR(20)") return std::to_string(type == "LONG" ? value * 1000003LL : value);
    char text[32];
    snprintf(text, sizeof text, "'k%012d'", value);
    return text;
}

std::string randomText(std::mt19937& rng) {
    std::string s = "'";
    for (int i = 0; i < 20; i++) s += static_cast<char>('a' + rng() % 26);
    return s + "'";
}

// Inserts keys until the index refuses one; the number of rows that went in.
int capacity(const std::string& folder, const std::string& type, bool ascending) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    vendrake::Connection db = vendrake::Connection::open("CAPA", "path=" + folder);
    db.execute("CREATE TABLE cap (k " + type + " PRIMARY KEY)");
    std::vector<int> order(MAX_ROWS);
    for (int i = 0; i < MAX_ROWS; i++) order[i] = i;
    if (!ascending) std::shuffle(order.begin(), order.end(), std::mt19937(20261225));
    db.setRowInc("cap", MAX_ROWS);
    int rows = 0;
    try {
        for (; rows < MAX_ROWS; rows++)
            db.executeUpdate("INSERT INTO cap VALUES (" + keyLiteral(type, order[rows]) + ")");
    } catch (const vendrake::Exception& e) {
        if (std::string(e.what()).find("Index too large") == std::string::npos) {
            fprintf(stderr, "%s: %s\n", type.c_str(), e.what());
            exit(1);
        }
    }
    db.setRowInc("cap", -1);
    db.closeAll();
    fs::remove_all(folder);
    return rows;
}

void load(const std::string& folder, int n) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    vendrake::Connection db = vendrake::Connection::open("CAPA", "path=" + folder);
    db.execute("CREATE TABLE big (id INT PRIMARY KEY, r INT, t VARCHAR(20))");
    db.execute("CREATE INDEX ir ON big (r)");
    db.execute("CREATE INDEX it ON big (t)");
    db.setRowInc("big", n);
    std::mt19937 rng(7);
    auto start = Clock::now();
    for (int i = 0; i < n; i++)
        db.executeUpdate("INSERT INTO big VALUES (" + std::to_string(i) + ", " +
                         std::to_string(static_cast<int>(rng() % 2000000000)) + ", " + randomText(rng) + ")");
    db.setRowInc("big", -1);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    vendrake::ResultSet rs = db.executeQuery("SELECT COUNT(*) AS n FROM big");
    rs.next();
    printf("load of %d rows in ascending key order: %.1f s, %d rows counted\n", n, seconds,
           rs.getInt(1).value_or(-1));
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.size() < 4 || name.substr(name.size() - 4) != ".idk") continue;
        printf("  %-20s %6ju nodes\n", name.c_str(), entry.file_size() / 504);
    }
    db.closeAll();
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = (fs::current_path() / ("index-capacity-" + std::to_string(getpid()))).string();
    bool runCapacity = false;
    int loadRows = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--capacity") {
            runCapacity = true;
        } else if (arg == "--load" && i + 1 < argc) {
            loadRows = std::max(1, atoi(argv[++i]));
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            fprintf(stderr, "usage: index_capacity [--capacity] [--load N] [--folder DIR]\n");
            return 2;
        }
    }
    if (!runCapacity && loadRows == 0) {
        runCapacity = true;
        loadRows = 1000000;
    }
    if (runCapacity) {
        printf("%-12s %12s %12s\n", "primary key", "ascending", "random");
        for (const char* type : {"INT", "LONG", "VARCHAR(20)"}) {
            int up = capacity(folder, type, true);
            int random = capacity(folder, type, false);
            printf("%-12s %12d %12d\n", type, up, random);
            fflush(stdout);
        }
    }
    if (loadRows > 0) load(folder, loadRows);
    return 0;
}
