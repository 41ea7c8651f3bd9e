// test_support.h - helpers for the extension's unit tests: scratch directories, files,
// connections with the extension loaded, and one-row queries.
#ifndef BFILE_TEST_SUPPORT_H
#define BFILE_TEST_SUPPORT_H

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bfile_test {

// A fresh empty directory, removed with everything in it at the end of the test.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // The absolute path of the directory, or of name inside it.
    const std::string &path() const { return path_; }
    std::string path(const std::string &name) const { return path_ + "/" + name; }
    // Writes content to name inside the directory (made or truncated).
    void write(const std::string &name, const std::string &content) const;

  private:
    std::string path_;
};

// The first run of eight bytes of one of secrets that text holds, or "" when it holds none.
std::string secret_part_in(const std::string &text, const std::vector<std::string> &secrets);

// The 200 bytes of a test picture: ten lines of 19 characters and a line feed.
std::string picture();

// One connection, closed at the end (the close must succeed).
class Connection {
  public:
    // Opens path ("" for an in-memory database) with flags.
    explicit Connection(const std::string &path = "",
                        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *get() const { return db_; }
    // Loads libbfile_ext.so as the programs do. Gives the SQLite code.
    int load();
    // Runs sql; gives "" on success, else the engine's message.
    std::string exec(const std::string &sql);
    // Closes now (giving the code); the destructor then does nothing.
    int close();

  private:
    sqlite3 *db_ = nullptr;
};

// The single value that a one-row query gave, or its error.
struct Outcome {
    int rc = SQLITE_OK;       // SQLITE_ROW when a row came, else the failing code
    int type = SQLITE_NULL;   // the value's type
    sqlite3_int64 number = 0; // the value as an integer
    std::string bytes;        // the value as text or blob bytes
    std::string error;        // the engine's message when rc is not SQLITE_ROW
};

// Runs a query and takes column 0 of its first row.
Outcome query(sqlite3 *db, const std::string &sql);

// Tells whether the kernel lets this process open a path beneath a directory with
// openat2 (RESOLVE_BENEATH), which follows symbolic links that stay inside; without it the
// extension walks each name and counts every link as missing.
bool kernel_opens_beneath();

// Runs every statement of sql in turn and gives the rows they gave, each its columns'
// bytes as text joined with '|' (NULL as "NULL"); a failing statement ends it, its
// message the last row.
std::vector<std::string> query_rows(sqlite3 *db, const std::string &sql);

// The first bytes of a JPEG (JFIF) picture, as cameras and editors write them, then tail.
std::string jpeg(const std::string &tail = "");

// Gives "X'..'" for bytes, as an SQL blob literal.
std::string blob_literal(const std::string &bytes);

// Runs body in a child process and gives what it returned, so that body may change what
// the whole process has (its limits, its user). body must report through its result
// rather than through test assertions, and must open its own connections. Reports a
// failure, and gives nothing, when the child does not end well.
std::optional<std::string> run_in_child(const std::function<std::string()> &body);

// Runs body where permission bits apply and gives what it returned. As root (who passes
// every permission check) that is a child process, as run_in_child, that becomes the user
// "nobody" first; otherwise it is this process. Gives nothing when there is no "nobody" to
// become.
std::optional<std::string> run_unprivileged(const std::function<std::string()> &body);

} // namespace bfile_test

#endif // BFILE_TEST_SUPPORT_H
