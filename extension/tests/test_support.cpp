// test_support.cpp - helpers for the extension's unit tests (see test_support.h).
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bfile_test {

// Gives tests a scratch directory, an SQLite connection with the extension, ways to turn query
// results into text, and child processes to run code in. A Connection opens in its constructor,
// but the extension's functions exist only after load(). query keeps the first row of one
// statement with its type, while query_rows runs a whole script and flattens each row to a string.
// The child runners share one fork helper, which carries the body's string back through a pipe.
ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bfile-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch directory";
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The overload with an error code does not throw when a removal fails, as a destructor must
    // not.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string &name, const std::string &content) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << "cannot write " << path(name);
}

// Looks for each run of 8 characters of each secret, so a leak of a part is found too: a secret of
// 10 characters is tried at offsets 0, 1 and 2. One shorter than 8 is never matched.
std::string secret_part_in(const std::string &text, const std::vector<std::string> &secrets) {
    constexpr std::size_t kRun = 8;
    for (const std::string &secret : secrets) {
        for (std::size_t at = 0; at + kRun <= secret.size(); ++at) {
            const std::string part = secret.substr(at, kRun);
            if (text.find(part) != std::string::npos) {
                return part;
            }
        }
    }
    return {};
}

std::string picture() {
    static const char *const lines[] = {
        "       |||||       ", "       (o o)       ", "+-oooO--(_)-------+", "|                 |",
        "|    I am Kavo    |", "|                 |", "+------------Ooo--+", "      |__|__|      ",
        "       || ||       ", "      ooO Ooo      "};
    std::string text;
    for (const char *line : lines) {
        text.append(line).push_back('\n');
    }
    return text;
}

Connection::Connection(const std::string &path, int flags) {
    int rc = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db_, flags, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_);
}

Connection::~Connection() {
    if (db_ != nullptr) {
        EXPECT_EQ(close(), SQLITE_OK);
    }
}

int Connection::load() {
    // SQLite has extension loading off by default; this turns it on for the C call below, not for
    // the SQL function load_extension().
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char *err = nullptr;
    int rc = sqlite3_load_extension(db_, "libbfile_ext.so", nullptr, &err);
    EXPECT_EQ(err == nullptr, rc == SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    return rc;
}

std::string Connection::exec(const std::string &sql) {
    char *err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    std::string message = rc == SQLITE_OK ? "" : (err ? err : "error");
    sqlite3_free(err);
    return message;
}

// sqlite3_close refuses with SQLITE_BUSY while a statement is not finalized. db_ is then kept, so
// the destructor tries again and fails the test if the statement is still there.
int Connection::close() {
    int rc = sqlite3_close(db_);
    if (rc == SQLITE_OK) {
        db_ = nullptr;
    }
    return rc;
}

Outcome query(sqlite3 *db, const std::string &sql) {
    Outcome out;
    sqlite3_stmt *stmt = nullptr;
    out.rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (out.rc == SQLITE_OK) {
        out.rc = sqlite3_step(stmt);
    }
    if (out.rc == SQLITE_ROW) {
        out.type = sqlite3_column_type(stmt, 0);
        out.number = sqlite3_column_int64(stmt, 0);
        auto data = static_cast<const char *>(sqlite3_column_blob(stmt, 0));
        // The bytes must be copied before the statement is finalized, which frees them. NULL and
        // an empty blob both give a null pointer and become "".
        out.bytes.assign(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    } else {
        out.error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    return out;
}

// Returns the rows of all statements in order, columns joined by '|', as in "1|NULL". The first
// error stops the script and its message becomes the last element, after the rows already got.
std::vector<std::string> query_rows(sqlite3 *db, const std::string &sql) {
    std::vector<std::string> rows;
    const char *next = sql.c_str();
    while (*next != '\0') {
        sqlite3_stmt *stmt = nullptr;
        // Moves next past the statement just compiled, which is how the loop reaches the end of
        // the script.
        if (sqlite3_prepare_v2(db, next, -1, &stmt, &next) != SQLITE_OK) {
            rows.push_back(sqlite3_errmsg(db));
            return rows;
        }
        if (stmt == nullptr) {
            continue; // white space or a comment
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                auto text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                row += i == 0 ? "" : "|";
                row += text == nullptr
                           ? std::string("NULL")
                           : std::string(text,
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            rows.push_back(sqlite3_errmsg(db));
            return rows;
        }
    }
    return rows;
}

std::string jpeg(const std::string &tail) {
    // The length is given because the literal holds zero bytes, and without it the string would
    // end at the first.
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                       "\xFF\xDB\x00\x43\x00",
                       25) +
           tail;
}

std::string blob_literal(const std::string &bytes) {
    std::string out = "X'";
    char hex[3];
    // Unsigned, so that byte 0xFF prints as "FF" and not sign-extended; bytes 0A FF give X'0AFF'.
    for (unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        out += hex;
    }
    return out + "'";
}

// Tries the call itself on the current directory: a kernel without openat2, or a filter that
// denies it, gives false.
bool kernel_opens_beneath() {
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) {
        close(static_cast<int>(fd));
    }
    return fd >= 0;
}

namespace {

// The status with which a child tells that it could not become the user it was to be.
constexpr int kCannotSwitchUser = 3;

// Runs body in a child process, as the user and group *user (if not null), and gives what
// it returned.
std::optional<std::string> run_forked(const std::function<std::string()> &body,
                                      const passwd *user) {
    // The child writes the result and the parent reads it to the end. Test failures recorded
    // inside body stay in the child's memory, so body has to tell its outcome in the string.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "cannot make a pipe";
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        // The user is changed last, since setuid gives up the privilege that the two calls before
        // it need.
        if (user != nullptr && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 ||
                                setuid(user->pw_uid) != 0)) {
            _exit(kCannotSwitchUser);
        }
        try {
            const std::string result = body();
            for (std::size_t done = 0; done < result.size();) {
                // A pipe may take only part of the bytes, so the rest is sent from where the last
                // write stopped.
                ssize_t wrote = write(pipe_fds[1], result.data() + done, result.size() - done);
                if (wrote <= 0) {
                    _exit(2);
                }
                done += static_cast<std::size_t>(wrote);
            }
        } catch (...) {
            _exit(1);
        }
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // copied from the parent.
        _exit(0);
    }
    // While the parent held its own write end open, read would never report the end of the data.
    close(pipe_fds[1]);
    std::string result;
    char chunk[4096];
    ssize_t got;
    // Read before waiting: a child with more output than the pipe holds blocks until someone reads
    // it, so waiting first could hang both.
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) {
        result.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot run a child process";
        return std::nullopt;
    }
    if (user != nullptr && WIFEXITED(status) && WEXITSTATUS(status) == kCannotSwitchUser) {
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the child process ended with status " << status;
        return std::nullopt;
    }
    return result;
}

} // namespace

std::optional<std::string> run_in_child(const std::function<std::string()> &body) {
    return run_forked(body, nullptr);
}

// Without root the body runs in this process, with no fork. As root it runs in a child as
// "nobody"; no value comes back, and no failure is recorded, if that user is missing or cannot be
// switched to.
std::optional<std::string> run_unprivileged(const std::function<std::string()> &body) {
    if (geteuid() != 0) {
        return body();
    }
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        return std::nullopt;
    }
    return run_forked(body, nobody);
}

} // namespace bfile_test
