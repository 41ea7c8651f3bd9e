// test_support.cpp - helpers for the extension's unit tests (see test_support.h).
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bfile_test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bfile-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch directory";
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string &name, const std::string &content) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << "cannot write " << path(name);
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
        out.bytes.assign(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    } else {
        out.error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    return out;
}

std::string blob_literal(const std::string &bytes) {
    std::string out = "X'";
    char hex[3];
    for (unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        out += hex;
    }
    return out + "'";
}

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

} // namespace bfile_test
