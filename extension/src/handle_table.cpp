// handle_table.cpp - the table of open bHdls (see handle_table.h).
#include "handle_table.h"

#include "core.h"

namespace bfile {

sqlite3_int64 HandleTable::add(ReadAheadFile file) {
    std::uint32_t sequence = next_sequence_;
    files_.emplace(sequence, std::move(file));
    ++next_sequence_; // wraps to 0 after the last sequence: full() from then on
    return static_cast<sqlite3_int64>((static_cast<sqlite3_uint64>(serial_) << 32) | sequence);
}

std::uint32_t HandleTable::own_sequence(sqlite3_int64 bhdl) const {
    auto serial = static_cast<std::uint32_t>(static_cast<sqlite3_uint64>(bhdl) >> 32);
    return serial == serial_ ? handle_sequence(bhdl) : 0;
}

ReadAheadFile *HandleTable::find(sqlite3_int64 bhdl) {
    auto found = files_.find(own_sequence(bhdl));
    return found == files_.end() ? nullptr : &found->second;
}

bool HandleTable::remove(sqlite3_int64 bhdl) {
    return files_.erase(own_sequence(bhdl)) > 0;
}

} // namespace bfile
