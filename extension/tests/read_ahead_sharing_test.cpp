// read_ahead_sharing_test.cpp - results of BFILE_READ that show the file's own bytes
// without a copy (the read-ahead buffer, or the block kept for large reads; see
// read_ahead_file.h) keep their bytes while the same statement reads on or closes the
// file.
#include "mapped_directory.h"
#include "robustness_support.h"
#include "store/read_ahead_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using robustness::file_bytes;

const std::string kContent = file_bytes(3 * bfile::kReadAheadBytes, 1);
const std::string kLarge = std::to_string(bfile::kReadAheadBytes);
// The blob of column col of the statement's current row.
std::string column_bytes(sqlite3_stmt *stmt, int col) {
    const void *data = sqlite3_column_blob(stmt, col);
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char *>(data),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

// IMG maps a directory holding photo.jpg, of three read-ahead buffers' worth of bytes.
class ReadAheadSharing : public robustness::MappedDirectory {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(map_tree({file("photo.jpg", kContent)})); }
};

TEST_F(ReadAheadSharing, AResultKeepsItsBytesWhileTheStatementReadsOnOrCloses) {
    const std::string far = std::to_string(2 * bfile::kReadAheadBytes);
    const std::string small_first = "BFILE_READ(?1, 20, 0)";
    const std::string large_first = "BFILE_READ(?1, " + kLarge + ", 0)";
    struct Case {
        const char *label;
        std::string first_column;  // evaluated first
        std::string first_bytes;   // what it gives
        std::string second_column; // evaluated after it in the same row
        std::string second_bytes;  // what it gives
        bool closes;               // whether it closes the file
    } cases[] = {
        {"a read that refills the buffer", small_first, kContent.substr(0, 20),
         "BFILE_READ(?1, 20, " + far + ")", kContent.substr(2 * bfile::kReadAheadBytes, 20), false},
        {"a read inside the buffer", small_first, kContent.substr(0, 20), "BFILE_READ(?1, 20, 40)",
         kContent.substr(40, 20), false},
        {"closing the file", small_first, kContent.substr(0, 20), "BFILE_CLOSE(?1)", "", true},
        {"a large read after a large read", large_first, kContent.substr(0, bfile::kReadAheadBytes),
         "BFILE_READ(?1, " + kLarge + ", " + far + ")", kContent.substr(2 * bfile::kReadAheadBytes),
         false},
        {"closing the file after a large read", large_first,
         kContent.substr(0, bfile::kReadAheadBytes), "BFILE_CLOSE(?1)", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const bfile_test::Outcome opened =
            bfile_test::query(db(), "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'photo.jpg'))");
        ASSERT_EQ(opened.rc, SQLITE_ROW) << opened.error;
        sqlite3_stmt *stmt = nullptr;
        const std::string sql = "SELECT " + c.first_column + ", " + c.second_column;
        ASSERT_EQ(sqlite3_prepare_v2(db(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        sqlite3_bind_int64(stmt, 1, opened.number);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sqlite3_errmsg(db());
        EXPECT_EQ(column_bytes(stmt, 0), c.first_bytes);
        EXPECT_EQ(column_bytes(stmt, 1), c.second_bytes);
        sqlite3_finalize(stmt);
        if (!c.closes) {
            EXPECT_EQ(db_->exec("SELECT BFILE_CLOSE(" + std::to_string(opened.number) + ")"), "");
        }
    }
}

} // namespace
