// robustness_support.h - what the fault and load tests add to test_support.h: test files
// that tell one another apart at every byte, counts of the process's open descriptors and
// heap, and a reader that reads one stored BFILE value through either the C interface or
// the SQL functions.
#ifndef BFILE_ROBUSTNESS_SUPPORT_H
#define BFILE_ROBUSTNESS_SUPPORT_H

#include "bfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace robustness {

// The bytes of a test file: size bytes that differ with seed, so that two files made with
// different seeds (below 16) never agree at any offset.
std::string file_bytes(std::size_t size, unsigned seed);

// Makes the directories of relative inside dir and writes bytes to it.
void write_file(const bfile_test::ScratchDir &dir, const std::string &relative,
                const std::string &bytes);

// The stored BFILE value of BFILE_NAME(alias, name), both given as SQL expressions (e.g.
// "'IMG'"); reports a failure when it is not a blob.
std::string stored_value(sqlite3 *db, const std::string &alias_sql, const std::string &name_sql);

// Runs the query sql on db to its end and gives the number of rows whose column 0, made
// into a C handle with sqlite3_column_bfile, reports size; -1 when sql does not prepare.
int rows_with_size(sqlite3 *db, const std::string &sql, sqlite3_int64 size);

// The number of descriptors the process has open.
int open_descriptor_count();
// The bytes of heap in use by malloc and by SQLite (0 where the allocator does not tell).
std::size_t heap_in_use();

// The two interfaces through which a stored BFILE value can be read.
enum class Interface { C, Sql };
const char *interface_name(Interface how);

// Both interfaces as the parameters of a test suite, named by interface_test_name:
//   INSTANTIATE_TEST_SUITE_P(BothInterfaces, Suite, robustness::both_interfaces(),
//                            robustness::interface_test_name);
inline auto both_interfaces() {
    return ::testing::Values(Interface::C, Interface::Sql);
}
std::string interface_test_name(const ::testing::TestParamInfo<Interface> &info);

// One read: ok when the call succeeded (SQLITE_OK, or a row of BFILE_READ).
struct Chunk {
    bool ok = false;
    std::string bytes;
};

// Reads one stored BFILE value on one connection. For the C interface open() makes the
// handle with sqlite3_column_bfile and opens it, and close() closes and releases it; for
// the SQL functions they are BFILE_OPEN and BFILE_CLOSE. The statements are prepared once,
// so open/read/close may be repeated cheaply.
class FileReader {
  public:
    virtual ~FileReader() = default;
    // Opens the file; gives true when it is open.
    virtual bool open() = 0;
    // Reads up to wanted bytes at offset.
    virtual Chunk read(int wanted, sqlite3_int64 offset) = 0;
    // Closes the file; gives true when the close succeeded.
    virtual bool close() = 0;
};

// Makes a reader of stored (a BFILE value) on db, which must outlive it.
std::unique_ptr<FileReader> make_reader(Interface how, sqlite3 *db, const std::string &stored);

// Opens the reader and checks that it reads exactly content in chunks of chunk bytes and
// closes, or, when content is none, that the file does not open (counts as missing).
void expect_reads(FileReader &reader, const std::optional<std::string> &content, int chunk);

// Reads the open file from offset 0 in chunks of chunk bytes until a read gives nothing.
// *ok (if not null) tells whether every read succeeded.
std::string read_to_end(FileReader &reader, int chunk, bool *ok = nullptr);

} // namespace robustness

#endif // BFILE_ROBUSTNESS_SUPPORT_H
