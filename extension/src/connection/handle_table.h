// handle_table.h - the files that BFILE_OPEN opened on one connection, by bHdl.
//
// A bHdl is (connection serial << 32) | sequence (see handle_sequence below): the
// sequence counts the files opened on the connection from 1 and is never reused, so a
// closed bHdl stays invalid. At most kMaxOpenFiles files are open at once.
#ifndef BFILE_HANDLE_TABLE_H
#define BFILE_HANDLE_TABLE_H

#include "store/read_ahead_file.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace bfile {

// A bHdl is (connection serial << 32) | sequence. The connection serial counts, from 1,
// the connections of the process that the extension was loaded into; the sequence counts,
// from 1, the files that BFILE_OPEN opened on that connection. So a bHdl is never reused in
// a process, one from another connection is told apart, and a stand-in can tell which
// open of its connection a bHdl came from.
inline unsigned handle_sequence(sqlite3_int64 bhdl) {
    return static_cast<unsigned>(static_cast<sqlite3_uint64>(bhdl) & 0xffffffffU);
}

// The most files that BFILE_OPEN keeps open at once on one connection.
constexpr std::size_t kMaxOpenFiles = 256;

class HandleTable {
  public:
    // serial: the connection's serial, 1 to 2^31 - 1, so every bHdl is positive.
    explicit HandleTable(std::uint32_t serial) : serial_(serial) {}

    // True when no further file may be added: kMaxOpenFiles are open, or the connection
    // has used up its sequences.
    bool full() const { return files_.size() >= kMaxOpenFiles || next_sequence_ == 0; }

    // Adds an open file (the table must not be full). Gives its bHdl. Throws
    // std::bad_alloc.
    sqlite3_int64 add(ReadAheadFile file);

    // Gives the file of bhdl, or null when bhdl is not open on this connection (forged,
    // closed, 0, or from another connection). The pointer stays valid until remove.
    ReadAheadFile *find(sqlite3_int64 bhdl);

    // Closes the file of bhdl. Gives false when bhdl is not open on this connection.
    bool remove(sqlite3_int64 bhdl);

    // Closes every open file. Gives how many there were.
    std::size_t remove_all();

  private:
    // Gives the sequence of bhdl when its serial is this connection's, else 0.
    std::uint32_t own_sequence(sqlite3_int64 bhdl) const;

    std::uint32_t serial_;
    std::uint32_t next_sequence_ = 1; // 0 once all sequences are used
    std::unordered_map<std::uint32_t, ReadAheadFile> files_;
    // The last file found, so that a loop of reads on one bHdl skips the hash lookup.
    // Elements of files_ stay where they are until erased.
    std::uint32_t last_sequence_ = 0; // 0: none
    ReadAheadFile *last_file_ = nullptr;
};

} // namespace bfile

#endif // BFILE_HANDLE_TABLE_H
