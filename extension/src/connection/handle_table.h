// handle_table.h - the files that BFILE_OPEN opened on one connection, by bHdl.
//
// A bHdl is the connection's serial and the open's sequence, enciphered
// (handle_numbers.h): the sequence counts the files opened on the connection from 1 and is
// never reused, so a closed bHdl stays invalid, one from another connection is told apart,
// and no bHdl can be guessed from another. At most kMaxOpenFiles files are open at once.
#ifndef BFILE_HANDLE_TABLE_H
#define BFILE_HANDLE_TABLE_H

#include "base/value.h"
#include "store/read_ahead_file.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace bfile {

// The most files that BFILE_OPEN keeps open at once on one connection.
constexpr std::size_t kMaxOpenFiles = 256;

class HandleTable {
  public:
    // serial: the connection's serial, 1 to 2^31 - 1.
    explicit HandleTable(std::uint32_t serial) : serial_(serial) {}

    // True when no further file may be added: kMaxOpenFiles are open, or the connection
    // has used up its 2^31 - 1 sequences.
    bool full() const { return files_.size() >= kMaxOpenFiles || next_sequence_ == 0; }

    // Adds an open file (the table must not be full), the file that named names, which the
    // table keeps a copy of for the errors of its reads. Gives its bHdl, positive. Throws
    // std::bad_alloc.
    sqlite3_int64 add(ReadAheadFile file, const BfileRef &named);

    // Gives the file of bhdl, or null when bhdl is not open on this connection (forged,
    // closed, 0, or from another connection). The pointer stays valid until remove.
    ReadAheadFile *find(sqlite3_int64 bhdl);

    // Gives the alias and the name of the file of bhdl (pointing into the table, valid
    // until remove), or empty ones when bhdl is not open on this connection.
    BfileRef named(sqlite3_int64 bhdl) const;

    // Gives which open of the connection (from 1) gave bhdl, or 0 when bhdl is not open
    // on it: what a stand-in tells the opens of a connection apart by.
    std::uint32_t sequence_of(sqlite3_int64 bhdl) const;

    // Closes the file of bhdl. Gives false when bhdl is not open on this connection.
    bool remove(sqlite3_int64 bhdl);

    // Closes every open file. Gives how many there were.
    std::size_t remove_all();

  private:
    struct OpenFile {
        ReadAheadFile file;
        std::uint32_t sequence;
        std::string alias;
        std::string name;
    };

    std::uint32_t serial_;
    std::uint32_t next_sequence_ = 1; // 0 once all sequences are used
    std::unordered_map<sqlite3_int64, OpenFile> files_;
    // The last file found, so that a loop of reads on one bHdl skips the hash lookup.
    // Elements of files_ stay where they are until erased.
    sqlite3_int64 last_bhdl_ = 0; // 0: none
    ReadAheadFile *last_file_ = nullptr;
};

} // namespace bfile

#endif // BFILE_HANDLE_TABLE_H
