// A purge by hand: a table of N rows (default 1,000,000) with two indexes (a LONG and a text) and texts
// of varied lengths, every other row deleted, closed and opened again; then the purge alone is timed and
// the peak memory it adds to the process is measured (the kernel's high-water mark, reset just before).
//
//   purge_by_hand [--rows N] [--folder DIR]
//
// The folder defaults to one under the current folder (a disk, so that flushes cost what they cost).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vendrake/vendrake.hpp>

namespace fs = std::filesystem;

namespace {

// A field of /proc/self/status in KiB ("VmHWM:" the resident high-water mark, "VmRSS:" the resident size),
// or -1.
long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return atol(line.c_str() + field.size());
    return -1;
}

// Starts a new high-water mark at the present resident size (Linux: "5" into clear_refs).
bool resetHighWater() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    return static_cast<bool>(refs);
}

std::string text(int i) {
    std::string s = "t" + std::to_string(i);
    s.append(static_cast<size_t>(i * 7919 % 40), static_cast<char>('a' + i % 26));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000;
    std::string folder = (fs::current_path() / ("purge-by-hand-" + std::to_string(getpid()))).string();
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc) {
            rows = std::max(10, atoi(argv[++i]));
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            fprintf(stderr, "usage: purge_by_hand [--rows N] [--folder DIR]\n");
            return 2;
        }
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        vendrake::Connection db = vendrake::Connection::open("PRGE", "path=" + folder);
        // The indexes are made after the load: built from sorted keys their nodes are full, so a million
        // keys fit the index format's node limit (inserted one by one they would not).
        db.execute("CREATE TABLE t (id INT, half SHORT, k LONG, s VARCHAR(60), n VARCHAR(12) NOCASE)");
        db.setRowInc("t", rows);
        for (int i = 0; i < rows; i++)
            db.executeUpdate("INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i % 2) +
                             ", " + std::to_string(static_cast<long long>(i) * 2654435761LL % 1000003) +
                             ", '" + text(i) + "', 'n" + std::to_string(i % 1000) + "')");
        db.execute("CREATE INDEX ik ON t (k)");
        db.execute("CREATE INDEX is_ ON t (s)");
        db.executeUpdate("DELETE FROM t WHERE half = 1");
        db.setRowInc("t", -1);
        db.closeAll();
    }
    vendrake::Connection db = vendrake::Connection::open("PRGE", "path=" + folder);
    int live = db.getRowCount("t");
    long before = statusKb("VmRSS:");
    bool reset = resetHighWater();
    auto start = std::chrono::steady_clock::now();
    int removed = db.purge("t");
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    long peak = statusKb("VmHWM:");
    printf("rows %d, live %d, removed %d\n", rows, live, removed);
    printf("purge: %.1f ms\n", ms);
    if (reset)
        printf("peak memory added by the purge: %ld KiB (resident before: %ld KiB)\n", peak - before, before);
    else
        printf("peak memory of the process: %ld KiB\n", peak);
    db.closeAll();
    fs::remove_all(folder);
    return removed == rows - live ? 0 : 1;
}
