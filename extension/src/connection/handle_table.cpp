// handle_table.cpp - the table of open bHdls (see handle_table.h).
#include "connection/handle_table.h"

#include "connection/handle_numbers.h"

namespace bfile {

// Keeps the open files in a hash map under their enciphered bHdls, beside a one-entry cache that
// find fills and that both ways of removal clear. Each add spends one sequence for good: closing a
// file frees its place among the open ones but not its number, so a closed bHdl is not given out
// again.
sqlite3_int64 HandleTable::add(ReadAheadFile file, const BfileRef &named) {
    const std::uint32_t sequence = next_sequence_;
    const sqlite3_int64 bhdl = encipher_handle(process_handle_key(), serial_, sequence);
    files_.emplace(bhdl, OpenFile{std::move(file), sequence, std::string(named.alias),
                                  std::string(named.name)});
    // 0 after the last sequence: full() from then on.
    next_sequence_ = sequence < kLastHandlePart ? sequence + 1 : 0;
    return bhdl;
}

ReadAheadFile *HandleTable::find(sqlite3_int64 bhdl) {
    if (bhdl != 0 && bhdl == last_bhdl_) {
        return last_file_;
    }
    auto found = files_.find(bhdl);
    if (found == files_.end()) {
        return nullptr;
    }
    last_bhdl_ = bhdl;
    last_file_ = &found->second.file;
    return last_file_;
}

BfileRef HandleTable::named(sqlite3_int64 bhdl) const {
    auto found = files_.find(bhdl);
    if (found == files_.end()) {
        return BfileRef();
    }
    return BfileRef{found->second.alias, found->second.name};
}

std::uint32_t HandleTable::sequence_of(sqlite3_int64 bhdl) const {
    auto found = files_.find(bhdl);
    return found == files_.end() ? 0 : found->second.sequence;
}

bool HandleTable::remove(sqlite3_int64 bhdl) {
    // Erasing destroys the element that last_file_ points into, so the cache is emptied first;
    // otherwise the next find of this bHdl would return a dangling pointer.
    if (bhdl == last_bhdl_) {
        last_bhdl_ = 0;
        last_file_ = nullptr;
    }
    return files_.erase(bhdl) > 0;
}

std::size_t HandleTable::remove_all() {
    std::size_t count = files_.size();
    last_bhdl_ = 0;
    last_file_ = nullptr;
    files_.clear();
    return count;
}

} // namespace bfile
