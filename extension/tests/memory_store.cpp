// memory_store.cpp - the store whose files live in memory: its files, listings and places.
#include "memory_store.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace bfile_test {

namespace {

using bfile::Answer;
using bfile::FileInfo;
using bfile::Outcome;

// Serves files out of a map of names to strings, so that the code above the store interface can be
// run without a disk or a network. A place keeps a pointer to one location's map, or null when the
// store has none, and each question about a name goes through one look-up that answers offline,
// missing or the bytes. Opening copies those bytes into a file object, and listing turns the flat
// names into a tree and then into a list. The map belongs to the store, so the store must outlive
// its places.
class MemoryFile final : public bfile::RandomAccessFile {
  public:
    explicit MemoryFile(std::string bytes)
        : bytes_(std::move(bytes)), grows_(bytes_ == kGrows), unsized_(bytes_ == kUnsized),
          fails_reads_(bytes_ == kFailsReads) {
        // Cleared here and not in the map, so a look-up still tells the 7 bytes of the marker
        // while the open file has size 0.
        if (bytes_ == kEmptied) {
            bytes_.clear();
        }
    }

    // Reading at or past the end succeeds with a count of 0, and a read across the end is cut: of
    // "abc", 10 bytes wanted at offset 1 give 2.
    Answer read_at(void *dest, std::size_t wanted, std::int64_t offset, std::size_t *got) override {
        if (fails_reads_) {
            return Answer{Outcome::Failed, "Input/output error"};
        }
        const auto at = static_cast<std::size_t>(offset);
        *got = at < bytes_.size() ? std::min(wanted, bytes_.size() - at) : 0;
        // With at past the end even forming the source pointer would be undefined, so an empty
        // read skips the copy.
        if (*got > 0) {
            std::memcpy(dest, bytes_.data() + at, *got);
        }
        // Growing after the copy means that a read does not see its own growth: 10 bytes wanted of
        // "grows" give 5 and leave 15. The limit is tested before the append, so the last one may
        // pass it.
        if (grows_ && bytes_.size() < kGrowthLimit) {
            bytes_.append(wanted, 'g');
        }
        return Answer();
    }

    Answer size(std::int64_t *size) override {
        if (unsized_) {
            return Answer{Outcome::Failed, "Input/output error"};
        }
        *size = static_cast<std::int64_t>(bytes_.size());
        return Answer();
    }

  private:
    // Must stay declared before the flags, since members are initialised in this order and the
    // flags compare bytes_.
    std::string bytes_;
    bool grows_;
    bool unsized_;
    bool fails_reads_;
};

// What a look-up or a listing tells of a file holding bytes, or (null) of a directory.
FileInfo info_of(const std::string *bytes) {
    FileInfo info;
    info.type = bytes != nullptr ? FileInfo::Type::File : FileInfo::Type::Directory;
    info.size = bytes != nullptr ? static_cast<std::int64_t>(bytes->size()) : 0;
    info.mtime = kMemoryMtime;
    info.mode = bytes != nullptr ? 0644 : 0755;
    return info;
}

// The files as a tree of directories, each level in byte order of its names.
struct Level {
    std::map<std::string, Level> entries;
    const std::string *bytes = nullptr; // a file's; null for a directory
};

Level level_of(const MemoryFiles &files) {
    Level root;
    for (const auto &[name, bytes] : files) {
        Level *at = &root;
        for (std::size_t start = 0;;) {
            const std::size_t slash = name.find('/', start);
            // For the last component slash is npos, and the huge count is cut at the end of name:
            // "sub/b.txt" gives "sub" and then "b.txt".
            at = &at->entries[name.substr(start, slash - start)];
            if (slash == std::string::npos) {
                break;
            }
            start = slash + 1;
        }
        // Points into files and copies nothing, so the tree is good only while that map lives and
        // keeps the entry.
        at->bytes = &bytes;
    }
    return root;
}

// The entries of level beneath prefix, each directory's own after it when recursive.
void add_entries(const Level &level, const std::string &prefix, bool recursive,
                 std::vector<bfile::Listing::Entry> *entries) {
    for (const auto &[name, inner] : level.entries) {
        bfile::Listing::Entry entry;
        entry.name = prefix + name;
        entry.info = info_of(inner.bytes);
        entries->push_back(entry);
        if (recursive && inner.bytes == nullptr) {
            add_entries(inner, entry.name + "/", recursive, entries);
        }
    }
}

class MemoryListing final : public bfile::Listing {
  public:
    MemoryListing(const MemoryFiles &files, bool recursive) {
        // The tree is a temporary, but the entries copy names and infos out of it, so later writes
        // to the store do not change a listing.
        add_entries(level_of(files), "", recursive, &entries_);
    }

    Step next() override {
        if (at_ == entries_.size()) {
            return Step::End;
        }
        entry_ = entries_[at_++];
        return Step::Entry;
    }
    const Entry &entry() const override { return entry_; }
    const std::string &error() const override { return error_; }

  private:
    std::vector<Entry> entries_;
    std::size_t at_ = 0;
    Entry entry_;
    std::string error_;
};

class MemoryPlace final : public bfile::Place {
  public:
    MemoryPlace(std::string location, const MemoryFiles *files)
        : Place(std::move(location)), files_(files) {}

    bool refused() const override { return false; }

    // Does not look for kDenied: such a file is found, with its size, until it is opened.
    Answer look_up(const std::string &name, FileInfo *info, bfile::PlaceMemory *) const override {
        const std::string *bytes = nullptr;
        Answer answer = find(name, &bytes);
        if (answer.found()) {
            *info = info_of(bytes);
        }
        return answer;
    }

    Answer open(const std::string &name, std::unique_ptr<bfile::RandomAccessFile> *file,
                FileInfo *info, bfile::PlaceMemory *) const override {
        const std::string *bytes = nullptr;
        Answer answer = find(name, &bytes);
        if (answer.found() && *bytes == kDenied) {
            answer = Answer{Outcome::Denied, "Permission denied"};
        }
        if (answer.found()) {
            *file = std::make_unique<MemoryFile>(*bytes);
            if (info != nullptr) {
                *info = info_of(bytes);
            }
        }
        return answer;
    }

    // Goes through open, and not look_up, so that a file that may not be read is told as denied.
    Answer status(const std::string &name, bfile::PlaceMemory *) const override {
        std::unique_ptr<bfile::RandomAccessFile> file;
        return open(name, &file, nullptr, nullptr);
    }

    Answer list(bool recursive, std::unique_ptr<bfile::Listing> *listing) const override {
        if (files_ == nullptr) {
            return Answer{Outcome::Offline, "the place cannot be reached"};
        }
        *listing = std::make_unique<MemoryListing>(*files_, recursive);
        return Answer();
    }

  private:
    Answer find(const std::string &name, const std::string **bytes) const {
        if (files_ == nullptr) {
            return Answer{Outcome::Offline, "the place cannot be reached"};
        }
        auto found = files_->find(name);
        if (found == files_->end()) {
            return Answer{Outcome::Missing, "No such file"};
        }
        *bytes = &found->second;
        return Answer();
    }

    const MemoryFiles *files_; // null: offline
};

} // namespace

bool MemoryStore::serves(std::string_view location) const {
    return location.substr(0, 4) == "mem:";
}

std::shared_ptr<const bfile::Place> MemoryStore::place(std::string location,
                                                       const bfile::RootBounds &, bool) const {
    // The look-up must come before location is moved from in the return. The pointer leads to the
    // stored map itself, which is how a place sees later writes to its location.
    auto found = places_.find(location);
    const MemoryFiles *files = found == places_.end() ? nullptr : &found->second;
    return std::make_shared<const MemoryPlace>(std::move(location), files);
}

} // namespace bfile_test
