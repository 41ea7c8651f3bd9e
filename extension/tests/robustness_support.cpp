// robustness_support.cpp - the helpers of the fault and load tests (robustness_support.h).
#include "robustness_support.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace robustness {

// Seeds that agree in their low four bits, such as 1 and 17, give equal bytes.
std::string file_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // With seed 5, offset 300 gives 9300 + 1 = 0x2455, whose high half 0x50 joined to the seed
    // makes 0x55. Without the i / 251 term the pattern would repeat exactly every 256 bytes, and a
    // read from the wrong block could go unnoticed.
    for (std::size_t i = 0; i < size; ++i) {
        // The high half of a byte follows the offset, the low half is the seed.
        bytes[i] = static_cast<char>(((i * 31 + i / 251) & 0xf0) | (seed & 0x0f));
    }
    return bytes;
}

void write_file(const bfile_test::ScratchDir &dir, const std::string &relative,
                const std::string &bytes) {
    fs::create_directories(fs::path(dir.path(relative)).parent_path());
    dir.write(relative, bytes);
}

std::string stored_value(sqlite3 *db, const std::string &alias_sql, const std::string &name_sql) {
    const bfile_test::Outcome value =
        bfile_test::query(db, "SELECT BFILE_NAME(" + alias_sql + ", " + name_sql + ")");
    // EXPECT, because ASSERT cannot be used in a function that returns a value: the test goes on
    // with whatever bytes came back.
    EXPECT_TRUE(value.rc == SQLITE_ROW && value.type == SQLITE_BLOB)
        << "BFILE_NAME(" << alias_sql << ", " << name_sql << "): " << value.error;
    return value.bytes;
}

int rows_with_size(sqlite3 *db, const std::string &sql, sqlite3_int64 size) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        return -1;
    }
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        sqlite3_bfile *file = nullptr;
        sqlite3_int64 reported = -1;
        // A row whose handle cannot be made, or whose size cannot be told, is passed over and does
        // not end the count.
        if (sqlite3_column_bfile(stmt, 0, &file) == SQLITE_OK &&
            sqlite3_bfile_size(file, &reported) == SQLITE_OK && reported == size) {
            ++rows;
        }
        // Runs for uncounted rows too, so no handle outlives its row.
        sqlite3_bfile_final(file);
    }
    sqlite3_finalize(stmt);
    return rows;
}

int open_descriptor_count() {
    int count = 0;
    for ([[maybe_unused]] const fs::directory_entry &entry :
         fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count - 1; // the iterator's own descriptor
}

std::size_t heap_in_use() {
    // Where SQLite allocates through malloc its bytes are in both terms, so the sum is for
    // comparing two moments, not an exact size.
    return mallinfo2().uordblks + static_cast<std::size_t>(sqlite3_memory_used());
}

const char *interface_name(Interface how) {
    return how == Interface::C ? "C" : "SQL";
}

// GoogleTest takes only letters, digits and underscores in these names, and each must be unique in
// its suite.
std::string interface_test_name(const ::testing::TestParamInfo<Interface> &info) {
    return interface_name(info.param);
}

namespace {

// A blob argument, told apart from an integer.
struct Blob {
    std::string bytes;
};
using Arg = std::variant<sqlite3_int64, Blob>;

// Binds args to ?1, ?2, ... of stmt.
void bind_args(sqlite3_stmt *stmt, const std::vector<Arg> &args) {
    int index = 1;
    for (const Arg &arg : args) {
        if (const auto *integer = std::get_if<sqlite3_int64>(&arg)) {
            sqlite3_bind_int64(stmt, index, *integer);
        } else {
            const Blob &blob = std::get<Blob>(arg);
            // The bindings stay on the statement after run() returns, when the caller's args are
            // gone, so SQLite must take its own copy.
            sqlite3_bind_blob64(stmt, index, blob.bytes.data(), blob.bytes.size(),
                                SQLITE_TRANSIENT);
        }
        ++index;
    }
}

// Finalizes the statement it holds.
struct StatementDeleter {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

StatementPtr prepare(sqlite3 *db, const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    return StatementPtr(stmt);
}

// Steps stmt once after binding args, and resets it, leaving the row's values for
// take(); gives true when the step gave a row.
template <typename Take> bool run(sqlite3_stmt *stmt, const std::vector<Arg> &args, Take take) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes first.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    bind_args(stmt, args);
    const bool row = sqlite3_step(stmt) == SQLITE_ROW;
    if (row) {
        // The reset below invalidates the row's pointers, so take has to copy what it wants to
        // keep.
        take(stmt);
    }
    sqlite3_reset(stmt);
    return row;
}

// Passes the stored value through "SELECT ?", since sqlite3_column_bfile needs a result column to
// make a handle from. The reader owns file_ from open() until close(), another open() or its
// destruction.
class CReader : public FileReader {
  public:
    CReader(sqlite3 *db, const std::string &stored)
        : stored_(stored), select_(prepare(db, "SELECT ?")) {}
    ~CReader() override { sqlite3_bfile_final(file_); }

    bool open() override {
        sqlite3_bfile_final(file_);
        // If the select gives no row, file_ must not still point at the handle just released.
        file_ = nullptr;
        run(select_.get(), {Blob{stored_}},
            [this](sqlite3_stmt *row) { sqlite3_column_bfile(row, 0, &file_); });
        int is_open = 0;
        return file_ != nullptr && sqlite3_bfile_open(file_) == SQLITE_OK &&
               sqlite3_bfile_is_open(file_, &is_open) == SQLITE_OK && is_open == 1;
    }

    Chunk read(int wanted, sqlite3_int64 offset) override {
        Chunk chunk;
        // At least one byte, so that buf has room even for a wanted of 0 or less, which is still
        // passed on unchanged.
        std::string buf(static_cast<std::size_t>(wanted > 0 ? wanted : 1), '\0');
        int count = 0;
        chunk.ok = sqlite3_bfile_read(file_, buf.data(), wanted, offset, &count) == SQLITE_OK;
        chunk.bytes.assign(buf.data(), static_cast<std::size_t>(count));
        return chunk;
    }

    bool close() override {
        const bool closed = sqlite3_bfile_close(file_) == SQLITE_OK;
        // Called before the results are combined: written after && it would be skipped when the
        // close failed, and the handle would leak.
        const bool released = sqlite3_bfile_final(file_) == SQLITE_OK;
        file_ = nullptr;
        return closed && released;
    }

  private:
    std::string stored_;
    StatementPtr select_;
    sqlite3_bfile *file_ = nullptr;
};

class SqlReader : public FileReader {
  public:
    SqlReader(sqlite3 *db, const std::string &stored)
        : stored_(stored), open_(prepare(db, "SELECT BFILE_OPEN(?)")),
          read_(prepare(db, "SELECT BFILE_READ(?, ?, ?)")),
          close_(prepare(db, "SELECT BFILE_CLOSE(?)")) {}

    bool open() override {
        // Cleared so that a failed open cannot pass off the previous handle as its own.
        bhdl_ = 0;
        run(open_.get(), {Blob{stored_}},
            [this](sqlite3_stmt *row) { bhdl_ = sqlite3_column_int64(row, 0); });
        // A NULL result reads as 0 as well, and so counts as not open.
        return bhdl_ != 0;
    }

    Chunk read(int wanted, sqlite3_int64 offset) override {
        Chunk chunk;
        chunk.ok =
            run(read_.get(), {bhdl_, sqlite3_int64{wanted}, offset}, [&chunk](sqlite3_stmt *row) {
                // SQLite gives a null pointer for NULL and for an empty blob. Both become empty
                // bytes with ok true, which read_to_end() takes as the end of the file.
                const void *bytes = sqlite3_column_blob(row, 0);
                const int n = sqlite3_column_bytes(row, 0);
                chunk.bytes.assign(static_cast<const char *>(bytes),
                                   bytes ? static_cast<std::size_t>(n) : 0);
            });
        return chunk;
    }

    bool close() override {
        // The value is ignored: an SQL error gives no row, so a row alone means success.
        return run(close_.get(), {bhdl_}, [](sqlite3_stmt *) {});
    }

  private:
    std::string stored_;
    StatementPtr open_, read_, close_;
    sqlite3_int64 bhdl_ = 0;
};

} // namespace

std::unique_ptr<FileReader> make_reader(Interface how, sqlite3 *db, const std::string &stored) {
    if (how == Interface::C) {
        return std::make_unique<CReader>(db, stored);
    }
    return std::make_unique<SqlReader>(db, stored);
}

std::string read_to_end(FileReader &reader, int chunk, bool *ok) {
    std::string bytes;
    for (;;) {
        // The offset is what has been gathered so far, so a short read leaves no gap. Ten bytes in
        // chunks of 4 are read at 0, 4 and 8, and the empty read at 10 ends the loop.
        Chunk next = reader.read(chunk, static_cast<sqlite3_int64>(bytes.size()));
        if (!next.ok || next.bytes.empty()) {
            if (ok != nullptr) {
                *ok = next.ok;
            }
            return bytes;
        }
        bytes += next.bytes;
    }
}

void expect_reads(FileReader &reader, const std::optional<std::string> &content, int chunk) {
    const bool opened = reader.open();
    // A mismatch returns from this function only, and the calling test goes on. Past this line,
    // opened also means that content has a value.
    ASSERT_EQ(opened, content.has_value()) << (opened ? "a missing file opened" : "no open");
    if (opened) {
        bool ok = false;
        EXPECT_EQ(read_to_end(reader, chunk, &ok), *content);
        // Checked apart from the bytes, because a read failing right after the last byte would
        // still leave them equal.
        EXPECT_TRUE(ok);
        EXPECT_TRUE(reader.close());
    }
}

} // namespace robustness
