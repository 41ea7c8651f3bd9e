// handle_table.cpp - the table of open bHdls (see handle_table.h).
#include "connection/handle_table.h"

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
    std::uint32_t sequence = own_sequence(bhdl);
    if (sequence != 0 && sequence == last_sequence_) {
        return last_file_;
    }
    auto found = files_.find(sequence);
    if (found == files_.end()) {
        return nullptr;
    }
    last_sequence_ = sequence;
    last_file_ = &found->second;
    return last_file_;
}

bool HandleTable::remove(sqlite3_int64 bhdl) {
    std::uint32_t sequence = own_sequence(bhdl);
    if (sequence == last_sequence_) {
        last_sequence_ = 0;
        last_file_ = nullptr;
    }
    return files_.erase(sequence) > 0;
}

std::size_t HandleTable::remove_all() {
    std::size_t count = files_.size();
    last_sequence_ = 0;
    last_file_ = nullptr;
    files_.clear();
    return count;
}

} // namespace bfile
