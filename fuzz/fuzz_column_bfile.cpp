// fuzz_column_bfile.cpp - fuzz target: any value stored in a BFILE column, taken with
// sqlite3_column_bfile and driven through every call of the C interface (as the core
// implements them: the exported calls only forward here).
//
// Input: the first byte chooses how the rest is stored (bits 0-2: blob, text, integer, real
// or NULL; bit 3: finalize the statement and close the connection before using the
// handle); the remaining bytes are the value (an integer or a real is parsed from them as
// text). Every call must keep the documented contract, and every byte read must be the
// bytes of a file inside the alias's directory.
#include "core.h"
#include "sandbox.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

namespace api = bfile::api;

enum StoredAs { kBlob, kText, kInteger, kReal, kNull };

void check(bool ok, const char *what) {
    if (!ok)
        fuzz::fail(what);
}

void bind_value(sqlite3_stmt *insert, int kind, const std::string &bytes) {
    switch (kind) {
    case kText:
        sqlite3_bind_text(insert, 1, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
        break;
    case kInteger:
        sqlite3_bind_int64(insert, 1, std::strtoll(bytes.c_str(), nullptr, 0));
        break;
    case kReal:
        sqlite3_bind_double(insert, 1, std::strtod(bytes.c_str(), nullptr));
        break;
    case kNull:
        sqlite3_bind_null(insert, 1);
        break;
    default:
        sqlite3_bind_blob(insert, 1, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
        break;
    }
}

sqlite3_stmt *prepare(sqlite3 *db, const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK, sql);
    return stmt;
}

// Stores the value in a fresh table and gives the statement stepped to its row.
sqlite3_stmt *select_stored(sqlite3 *db, int kind, const std::string &bytes) {
    check(sqlite3_exec(db, "CREATE TABLE t(photo BFILE)", nullptr, nullptr, nullptr) == SQLITE_OK,
          "create table");
    sqlite3_stmt *insert = prepare(db, "INSERT INTO t VALUES(?)");
    bind_value(insert, kind, bytes);
    check(sqlite3_step(insert) == SQLITE_DONE, "insert");
    sqlite3_finalize(insert);
    sqlite3_stmt *select = prepare(db, "SELECT photo FROM t");
    check(sqlite3_step(select) == SQLITE_ROW, "select");
    return select;
}

// Reads the open file from offset 0 to its end in chunks of chunk bytes and checks every
// byte; gives the number of bytes read.
long long read_to_end(sqlite3_bfile *file, int chunk) {
    char buf[128];
    long long offset = 0;
    for (;;) {
        int count = -1;
        int rc = api::read(file, buf, chunk, offset, &count);
        check(rc == SQLITE_OK, "read of an open file");
        check(count >= 0 && count <= chunk, "read count within the bytes wanted");
        check(fuzz::is_photo_data(buf, static_cast<std::size_t>(count), offset),
              "bytes of the file inside the alias directory");
        if (count == 0)
            return offset;
        offset += count;
    }
}

// The reads that must be refused whatever the handle, each with a count of 0.
void check_bad_reads(sqlite3_bfile *file, long long size) {
    char buf[16];
    int count = -1;
    struct BadRead {
        void *buf;
        int wanted;
        sqlite3_int64 offset;
        int *count;
    };
    const BadRead cases[] = {
        {nullptr, 16, 0, &count},     {buf, 0, 0, &count},          {buf, -5, 0, &count},
        {buf, 16, -1, &count},        {buf, 16, INT64_MIN, &count}, {buf, 16, size + 1, &count},
        {buf, 16, INT64_MAX, &count}, {buf, 16, 0, nullptr},
    };
    for (const BadRead &bad : cases) {
        count = -1;
        check(api::read(file, bad.buf, bad.wanted, bad.offset, bad.count) == SQLITE_ERROR,
              "bad read refused");
        if (bad.count != nullptr)
            check(count == 0, "count 0 with a refused read");
    }
}

void drive_handle(sqlite3_bfile *file) {
    int exists = -1;
    check(api::file_exists(file, nullptr) == SQLITE_ERROR, "exists, null out");
    check(api::file_exists(file, &exists) == SQLITE_OK, "exists");
    check(exists == 0 || exists == 1, "exists flag");
    check(file != nullptr || exists == 0, "a null handle does not exist");

    check(api::open(file) == SQLITE_OK, "open");
    check(api::open(file) == SQLITE_OK, "open again");
    int is_open = -1;
    check(api::is_open(file, nullptr) == SQLITE_ERROR, "is_open, null out");
    int rc = api::is_open(file, &is_open);
    check((rc == SQLITE_OK && is_open == 1) || (rc == SQLITE_OK && is_open == 0 && !file) ||
              (rc == SQLITE_ERROR && is_open == 0),
          "is_open result and flag");
    const bool opened = rc == SQLITE_OK && is_open == 1;

    sqlite3_int64 size = -1;
    check(api::size(file, nullptr) == SQLITE_ERROR, "size, null out");
    rc = api::size(file, &size);
    check(rc == SQLITE_OK ? size >= 0 : size == 0, "size result and value");
    check(!opened || rc == SQLITE_OK, "an open file has a size");
    check(file != nullptr || size == 0, "a null handle is empty");

    check_bad_reads(file, size);
    if (opened) {
        check(read_to_end(file, 20) == size, "chunks of 20 add up to the size");
        check(read_to_end(file, 128) == size, "chunks of 128 add up to the size");
    } else {
        char buf[20];
        int count = -1;
        rc = api::read(file, buf, 20, 0, &count);
        check(count == 0 && (rc == SQLITE_ERROR || !file), "read of a file not open");
    }

    check(api::close(file) == SQLITE_OK, "close");
    check(api::close(file) == SQLITE_OK, "close again");
    if (file != nullptr) {
        char buf[20];
        int count = -1;
        check(api::read(file, buf, 20, 0, &count) == SQLITE_ERROR && count == 0,
              "read after close");
    }
    check(api::open(file) == SQLITE_OK, "open after close");
    check(api::final(file) == SQLITE_OK, "final");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    fuzz::enter_sandbox();
    const int kind = data[0] & 7;
    const bool close_first = (data[0] & 8) != 0;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);

    sqlite3 *db = fuzz::open_connection();
    sqlite3_stmt *select = select_stored(db, kind, bytes);
    sqlite3_bfile *file = nullptr;
    const int rc = api::column_bfile(select, 0, &file);
    const bool is_null = sqlite3_column_type(select, 0) == SQLITE_NULL;
    check(rc == SQLITE_OK || file == nullptr, "no handle with an error");
    check(rc == SQLITE_OK || !is_null, "NULL gives no error");
    check(!is_null || file == nullptr, "NULL gives a null handle");
    if (close_first) {
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    if (rc == SQLITE_OK)
        drive_handle(file);
    if (!close_first) {
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    return 0;
}
