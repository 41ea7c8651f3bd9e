// writer.cpp - the writer thread of the soak (see writer.h).
#include "writer.h"

#include "bucket.h"
#include "content.h"
#include "db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace soak {

namespace {

// How a file is rewritten: to a temporary name renamed over it, or in place.
enum class Rewrite { RenamedOver, InPlace };

// After each change of an object: a PUT of a large object takes milliseconds, and readers
// should see many opens per version.
constexpr auto kObjectPause = std::chrono::milliseconds(20);

class Writer {
  public:
    Writer(const Scratch &scratch, sqlite3 *db, std::uint64_t seed, Cuts &cuts, Tally &tally)
        : scratch_(scratch), random_(seed), cuts_(cuts), tally_(tally),
          remap_(db, "SELECT BFILE_REPLACE_DIRECTORY(?1, ?2)"),
          versions_(scratch.files().files.size() + 1, 0) {
        for (const SoakFile &file : scratch.files().files) {
            if (!file.stable()) {
                changing_.push_back(&file);
            }
        }
    }

    // Makes one change. Throws std::runtime_error when a change cannot be made.
    void change();

  private:
    void change_object(const SoakFile &file, int which, std::int64_t kind);
    void rewrite(const SoakFile &file, const std::string &path, Rewrite how);
    void truncate(const SoakFile &file, const std::string &path);
    void remove(const std::string &path);
    void remap();

    unsigned next_version(const SoakFile &file);
    std::int64_t pick_size();
    std::int64_t pick_object_size();
    std::int64_t below(std::int64_t bound) {
        return static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(bound));
    }

    const Scratch &scratch_;
    std::mt19937_64 random_;
    Cuts &cuts_;
    Tally &tally_;
    Statement remap_;
    int mapped_ = 0;                 // the directory the alias is mapped to
    std::vector<unsigned> versions_; // per file id, the version last written
    std::vector<const SoakFile *> changing_;
};

void Writer::change() {
    const std::int64_t kind = below(100);
    if (kind < 15) {
        remap();
        return;
    }
    const SoakFile &file =
        *changing_[static_cast<std::size_t>(below(static_cast<std::int64_t>(changing_.size())))];
    const int which = static_cast<int>(below(2));
    if (scratch_.bucket() != nullptr) {
        change_object(file, which, kind);
        return;
    }
    const std::string path = scratch_.dir(which) + "/" + file.name;
    if (kind < 45) {
        rewrite(file, path, Rewrite::RenamedOver);
    } else if (kind < 70) {
        rewrite(file, path, Rewrite::InPlace);
    } else if (kind < 88) {
        truncate(file, path);
    } else {
        remove(path);
    }
}

// An object is overwritten whole by a new version, or removed; a PUT that finds it removed
// makes it anew.
void Writer::change_object(const SoakFile &file, int which, std::int64_t kind) {
    if (kind < 80) {
        scratch_.bucket()->put(which, file.name,
                               file_content(file.id, next_version(file),
                                            static_cast<std::size_t>(pick_object_size())));
        ++tally_[kOverwritten];
    } else {
        scratch_.bucket()->remove(which, file.name);
        ++tally_[kRemoved];
    }
    std::this_thread::sleep_for(kObjectPause);
}

void Writer::rewrite(const SoakFile &file, const std::string &path, Rewrite how) {
    const std::string bytes =
        file_content(file.id, next_version(file), static_cast<std::size_t>(pick_size()));
    if (how == Rewrite::InPlace) {
        // Cuts the file when the new version is shorter.
        cuts_.begin(file.id);
        write_file(path, bytes, WriteMode::InPlace);
        cuts_.end(file.id);
        ++tally_[kInPlace];
        return;
    }
    const std::string temporary = path + ".new";
    write_file(temporary, bytes, WriteMode::Emptied);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + temporary + ": " + std::strerror(errno));
    }
    ++tally_[kRenamed];
}

void Writer::truncate(const SoakFile &file, const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return; // removed: nothing to cut
        }
        throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
    }
    if (info.st_size == 0) {
        return;
    }
    cuts_.begin(file.id);
    if (::truncate(path.c_str(), below(info.st_size)) != 0) {
        throw std::runtime_error("cannot truncate " + path + ": " + std::strerror(errno));
    }
    cuts_.end(file.id);
    ++tally_[kTruncated];
}

void Writer::remove(const std::string &path) {
    if (::unlink(path.c_str()) == 0) {
        ++tally_[kRemoved];
    } else if (errno != ENOENT) {
        throw std::runtime_error("cannot remove " + path + ": " + std::strerror(errno));
    }
}

void Writer::remap() {
    mapped_ = 1 - mapped_;
    remap_.reset();
    remap_.bind(1, std::string(kAlias));
    remap_.bind(2, scratch_.dir(mapped_));
    if (remap_.step() != SQLITE_ROW) {
        throw std::runtime_error("BFILE_REPLACE_DIRECTORY: " + remap_.error());
    }
    remap_.reset();
    ++tally_[kRemapped];
}

unsigned Writer::next_version(const SoakFile &file) {
    unsigned &version = versions_[file.id];
    version = version % 255 + 1; // 0 is the first version's alone
    return version;
}

// Sizes of every kind: empty, tiny, below, at and above the 64 KiB read-ahead buffer,
// most of them ending inside a word.
std::int64_t Writer::pick_size() {
    switch (below(8)) {
    case 0:
        return below(101);
    case 1:
    case 2:
        return 101 + below(65536 - 101);
    case 3:
        return 65536 - 8 + below(17);
    default:
        return 65545 + below(kLargestFile - 65545 + 1);
    }
}

// Object sizes: below the 64 KiB buffer, below, around and above the 1 MiB read-ahead.
std::int64_t Writer::pick_object_size() {
    switch (below(4)) {
    case 0:
        return below(65536);
    case 1:
        return 65536 + below(kObjectReadAhead - 65536 - 8);
    case 2:
        return kObjectReadAhead - 8 + below(17);
    default:
        return kObjectReadAhead + 9 + below(kLargestObject - kObjectReadAhead - 9 + 1);
    }
}

} // namespace

void run_writer(const Scratch &scratch, sqlite3 *db, std::uint64_t seed, Cuts &cuts,
                std::chrono::steady_clock::time_point deadline, Tally &tally,
                FailureLog &failures) {
    try {
        Writer writer(scratch, db, seed, cuts, tally);
        while (std::chrono::steady_clock::now() < deadline) {
            writer.change();
        }
    } catch (const std::exception &error) {
        failures.report(std::string("writer: ") + error.what());
    }
}

} // namespace soak
