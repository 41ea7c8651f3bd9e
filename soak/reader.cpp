// reader.cpp - a reader thread of the soak (see reader.h).
#include "reader.h"

#include "bfile.h"
#include "content.h"
#include "cuts.h"
#include "db.h"
#include "layout.h"
#include "store/read_ahead_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <vector>

namespace soak {

namespace {

constexpr int kLargestChunk = 256 * 1024;
constexpr auto kReadAhead = static_cast<std::int64_t>(bfile::kReadAheadBytes);
// A read from the start on stops at the end, or after this many chunks.
constexpr int kMostSequentialReads = 64;

// How a read through SQL may fail once the object that a handle opened is another, or
// the store is away: the start of the cause, after "BFILE_READ: cannot read 'ALIAS/name': ",
// and what it counts as.
struct AllowedFailure {
    const char *start;
    Count count;
};
constexpr char kReadFailed[] = "BFILE_READ: cannot read '";
constexpr AllowedFailure kAllowedFailures[] = {
    {"the object changed since it was opened", kReadsChanged},
    {"the store answered 404 (NoSuchKey)", kReadsGone},
    {"the store did not answer", kReadsOffline},
    {"the store answered 5", kReadsOffline},
};

// What one read gave.
struct ReadResult {
    bool ok = false;       // SQLITE_OK, or a row of BFILE_READ
    std::size_t count = 0; // bytes, in the reader's buffer
    std::string error;     // the engine's message when BFILE_READ failed
};

// A file opened through one interface; closed, if still open, when it goes.
class OpenFile {
  public:
    virtual ~OpenFile() = default;
    // Reads up to wanted bytes (room in buf) at offset.
    virtual ReadResult read(char *buf, int wanted, sqlite3_int64 offset) = 0;
    // Closes the file; gives "" or what went wrong.
    virtual std::string close() = 0;
};

class CFile : public OpenFile {
  public:
    explicit CFile(sqlite3_bfile *file) : file_(file) {}
    ~CFile() override { sqlite3_bfile_final(file_); }

    ReadResult read(char *buf, int wanted, sqlite3_int64 offset) override {
        ReadResult result;
        int count = -1;
        result.ok = sqlite3_bfile_read(file_, buf, wanted, offset, &count) == SQLITE_OK;
        if (count < 0) {
            result.ok = false;
            result.error = "sqlite3_bfile_read gave a negative count";
        }
        result.count = static_cast<std::size_t>(std::max(count, 0));
        return result;
    }

    std::string close() override {
        const int closed = sqlite3_bfile_close(file_);
        const int released = sqlite3_bfile_final(file_);
        file_ = nullptr;
        if (closed != SQLITE_OK || released != SQLITE_OK) {
            return "sqlite3_bfile_close gave " + std::to_string(closed) + ", sqlite3_bfile_final " +
                   std::to_string(released);
        }
        return "";
    }

  private:
    sqlite3_bfile *file_;
};

class SqlFile : public OpenFile {
  public:
    SqlFile(sqlite3_int64 bhdl, Statement &read, Statement &close)
        : bhdl_(bhdl), read_(read), close_(close) {}
    ~SqlFile() override {
        if (bhdl_ != 0) {
            close();
        }
    }

    ReadResult read(char *buf, int wanted, sqlite3_int64 offset) override {
        ReadResult result;
        read_.reset();
        read_.bind(1, bhdl_);
        read_.bind(2, wanted);
        read_.bind(3, offset);
        if (read_.step() != SQLITE_ROW) {
            result.error = read_.error();
            return result;
        }
        result.ok = true;
        const void *bytes = sqlite3_column_blob(read_.get(), 0);
        const int count = sqlite3_column_bytes(read_.get(), 0);
        if (sqlite3_column_type(read_.get(), 0) != SQLITE_BLOB || count > wanted) {
            result.ok = false;
            result.error = "BFILE_READ gave no blob, or " + std::to_string(count) + " bytes";
        } else if (count > 0) {
            std::memcpy(buf, bytes, static_cast<std::size_t>(count));
            result.count = static_cast<std::size_t>(count);
        }
        read_.reset();
        return result;
    }

    std::string close() override {
        close_.reset();
        close_.bind(1, bhdl_);
        bhdl_ = 0;
        const int rc = close_.step();
        std::string problem;
        if (rc != SQLITE_ROW) {
            problem = "BFILE_CLOSE: " + close_.error();
        } else if (sqlite3_column_type(close_.get(), 0) != SQLITE_NULL) {
            problem = "BFILE_CLOSE gave a value other than NULL";
        }
        close_.reset();
        return problem;
    }

  private:
    sqlite3_int64 bhdl_;
    Statement &read_;
    Statement &close_;
};

// How a reader names the file it opens: by the row of the table files, so that the
// statement reads a table and the alias cache serves it, or by BFILE_NAME of bound
// parameters, where the alias is resolved by a statement of its own.
enum class Lookup { Row, Name };

class Reader {
  public:
    Reader(const std::string &name, sqlite3 *db, std::uint64_t seed, const FileSet &files,
           const Cuts &cuts, Tally &tally, FailureLog &failures)
        : name_(name), random_(seed), files_(files), cuts_(cuts), tally_(tally),
          failures_(failures), c_row_(db, "SELECT photo FROM files WHERE name = ?1"),
          c_name_(db, "SELECT BFILE_NAME(?2, ?1)"),
          sql_open_row_(db, "SELECT BFILE_OPEN(photo) FROM files WHERE name = ?1"),
          sql_open_name_(db, "SELECT BFILE_OPEN(BFILE_NAME(?2, ?1))"),
          sql_read_(db, "SELECT BFILE_READ(?1, ?2, ?3)"), sql_close_(db, "SELECT BFILE_CLOSE(?1)"),
          buffer_(kLargestChunk) {}

    // Opens one file, reads it and closes it.
    void round();

  private:
    // Opens file; gives null when it is missing or the open failed (then *problem says
    // why).
    std::unique_ptr<OpenFile> open(const SoakFile &file, Interface how, Lookup lookup,
                                   std::string *problem);
    std::unique_ptr<OpenFile> open_c(const SoakFile &file, Lookup lookup, std::string *problem);
    std::unique_ptr<OpenFile> open_sql(const SoakFile &file, Lookup lookup, std::string *problem);
    // Binds the file's name (and the alias) to the statement that names it, and steps it.
    Statement &step_lookup(Statement &by_row, Statement &by_name, const SoakFile &file,
                           Lookup lookup, std::string *problem);

    // Checks what a read of wanted bytes at offset gave, and counts it. cut_mark is the
    // mark of cuts_ taken before the file was opened.
    void check(const SoakFile &file, Interface how, int wanted, std::int64_t offset,
               const ReadResult &result, std::uint64_t cut_mark);
    // Whether a read of an object failed as it may, counted if so.
    bool failed_as_allowed(Interface how, std::int64_t offset, const ReadResult &result);
    // Whether a read gave the version of every earlier read of the handle; notes it.
    bool one_version(const ByteCheck &bytes);
    void fail(const SoakFile &file, Interface how, const std::string &what);

    int pick_chunk();
    std::int64_t pick_offset(std::int64_t span, std::int64_t next);
    std::int64_t below(std::int64_t bound) {
        return static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(bound));
    }

    std::string name_;
    std::mt19937_64 random_;
    const FileSet &files_;
    const Cuts &cuts_;
    Tally &tally_;
    FailureLog &failures_;
    Statement c_row_, c_name_, sql_open_row_, sql_open_name_, sql_read_, sql_close_;
    std::vector<char> buffer_;
    // Of the open handle, with whole_versions: its size, from the C interface at the open
    // or from the first read through SQL that ended short, and the version it gave.
    std::int64_t size_ = -1;
    int version_ = -1;
};

void Reader::round() {
    const std::vector<SoakFile> &files = files_.files;
    const SoakFile &file =
        files[static_cast<std::size_t>(below(static_cast<std::int64_t>(files.size())))];
    const Interface how = below(2) == 0 ? kC : kSql;
    const Lookup lookup = below(2) == 0 ? Lookup::Row : Lookup::Name;
    ++tally_[how == kC ? kOpensC : kOpensSql];
    size_ = -1;
    version_ = -1;
    std::string problem;
    const std::uint64_t cut_mark = cuts_.mark(file.id);
    std::unique_ptr<OpenFile> open_file = open(file, how, lookup, &problem);
    if (!problem.empty()) {
        fail(file, how, problem);
        return;
    }
    if (!open_file) {
        ++tally_[kMissing];
        if (file.stable()) {
            fail(file, how, "the file did not open");
        }
        return;
    }
    // Offsets reach a little past the end of the file, or of the largest changing file.
    const std::int64_t span = (file.stable() ? file.stable_size : files_.largest) + 16;
    if (below(3) == 0) {
        // From the start on, in chunks of one size, to the end or kMostSequentialReads.
        const int chunk = pick_chunk();
        std::int64_t offset = 0;
        for (int i = 0; i < kMostSequentialReads; ++i) {
            const ReadResult result = open_file->read(buffer_.data(), chunk, offset);
            check(file, how, chunk, offset, result, cut_mark);
            if (!result.ok || result.count == 0) {
                break;
            }
            offset += static_cast<std::int64_t>(result.count);
        }
    } else {
        std::int64_t next = 0;
        for (std::int64_t i = 0, reads = 1 + below(8); i < reads; ++i) {
            const int chunk = pick_chunk();
            const std::int64_t offset = pick_offset(span, next);
            const ReadResult result = open_file->read(buffer_.data(), chunk, offset);
            check(file, how, chunk, offset, result, cut_mark);
            next = offset + static_cast<std::int64_t>(result.count);
        }
    }
    problem = open_file->close();
    ++tally_[kCloses];
    if (!problem.empty()) {
        fail(file, how, problem);
    }
}

std::unique_ptr<OpenFile> Reader::open(const SoakFile &file, Interface how, Lookup lookup,
                                       std::string *problem) {
    return how == kC ? open_c(file, lookup, problem) : open_sql(file, lookup, problem);
}

Statement &Reader::step_lookup(Statement &by_row, Statement &by_name, const SoakFile &file,
                               Lookup lookup, std::string *problem) {
    Statement &stmt = lookup == Lookup::Row ? by_row : by_name;
    stmt.reset();
    stmt.bind(1, file.name);
    if (lookup == Lookup::Name) {
        stmt.bind(2, std::string(kAlias));
    }
    if (stmt.step() != SQLITE_ROW) {
        *problem = std::string(sqlite3_sql(stmt.get())) + ": " + stmt.error();
    }
    return stmt;
}

std::unique_ptr<OpenFile> Reader::open_c(const SoakFile &file, Lookup lookup,
                                         std::string *problem) {
    Statement &stmt = step_lookup(c_row_, c_name_, file, lookup, problem);
    if (!problem->empty()) {
        return nullptr;
    }
    sqlite3_bfile *raw = nullptr;
    const int made = sqlite3_column_bfile(stmt.get(), 0, &raw);
    stmt.reset();
    auto handle = std::make_unique<CFile>(raw);
    if (made != SQLITE_OK || raw == nullptr) {
        *problem = "sqlite3_column_bfile gave " + std::to_string(made);
        return nullptr;
    }
    int is_open = -1;
    const int opened = sqlite3_bfile_open(raw);
    const int asked = sqlite3_bfile_is_open(raw, &is_open);
    if (opened != SQLITE_OK) {
        *problem = "sqlite3_bfile_open gave " + std::to_string(opened);
        return nullptr;
    }
    // A missing file; is_open gives SQLITE_OK for it when the writer has made the file
    // anew since the open.
    if ((asked == SQLITE_ERROR || asked == SQLITE_OK) && is_open == 0) {
        return nullptr;
    }
    int exists = -1;
    sqlite3_int64 size = -1;
    if (asked != SQLITE_OK || is_open != 1) {
        *problem = "sqlite3_bfile_is_open gave " + std::to_string(asked) + " with " +
                   std::to_string(is_open);
    } else if (sqlite3_bfile_file_exists(raw, &exists) != SQLITE_OK || exists != 1) {
        *problem = "sqlite3_bfile_file_exists of an open file gave " + std::to_string(exists);
    } else if (sqlite3_bfile_size(raw, &size) != SQLITE_OK || size < 0 ||
               (file.stable() && size != file.stable_size)) {
        *problem = "sqlite3_bfile_size of the open file gave " + std::to_string(size);
    } else {
        size_ = files_.whole_versions ? size : -1;
        return handle;
    }
    return nullptr;
}

std::unique_ptr<OpenFile> Reader::open_sql(const SoakFile &file, Lookup lookup,
                                           std::string *problem) {
    Statement &stmt = step_lookup(sql_open_row_, sql_open_name_, file, lookup, problem);
    const sqlite3_int64 bhdl = problem->empty() ? sqlite3_column_int64(stmt.get(), 0) : 0;
    stmt.reset();
    if (bhdl == 0) {
        return nullptr;
    }
    return std::make_unique<SqlFile>(bhdl, sql_read_, sql_close_);
}

void Reader::check(const SoakFile &file, Interface how, int wanted, std::int64_t offset,
                   const ReadResult &result, std::uint64_t cut_mark) {
    ++tally_[how == kC ? kReadsC : kReadsSql];
    ++tally_[wanted < kReadAhead ? kSmallReads : kLargeReads];
    const std::string read = "read of " + std::to_string(wanted) + " at " + std::to_string(offset);
    if (!file.stable() && failed_as_allowed(how, offset, result)) {
        return;
    }
    if (!result.error.empty() || (!result.ok && how == kSql)) {
        fail(file, how, read + ": " + result.error);
        return;
    }
    if (result.count > static_cast<std::size_t>(wanted)) {
        fail(file, how, read + " gave " + std::to_string(result.count) + " bytes");
        return;
    }
    if (result.count == 0) {
        ++tally_[kEmptyReads];
    }
    const std::int64_t size = file.stable() ? file.stable_size : size_;
    if (size >= 0) {
        // Exactly what the file holds; through the C interface, an error past the end.
        const std::int64_t left = std::max<std::int64_t>(size - offset, 0);
        const auto expected = static_cast<std::size_t>(std::min<std::int64_t>(wanted, left));
        const bool ok_expected = how == kSql || offset <= size;
        if (result.count != expected || result.ok != ok_expected) {
            fail(file, how,
                 read + " gave " + std::to_string(result.count) + " bytes, " +
                     (result.ok ? "ok" : "an error") + "; the file holds " + std::to_string(size));
            return;
        }
    } else if (!result.ok && result.count != 0) {
        fail(file, how, read + " failed, yet counted " + std::to_string(result.count));
        return;
    }
    const bool zeros_allowed = !file.stable() && cuts_.cut_since(file.id, cut_mark);
    const ByteCheck bytes =
        check_bytes(file.id, offset, buffer_.data(), result.count, zeros_allowed);
    if (bytes.wrong_offset >= 0) {
        const auto index = static_cast<std::size_t>(bytes.wrong_offset - offset);
        fail(file, how,
             read + ": byte at " + std::to_string(bytes.wrong_offset) + " is " +
                 std::to_string(static_cast<unsigned char>(buffer_[index])) + ", not " +
                 std::to_string(expected_byte(file.id, bytes.wrong_offset)));
        return;
    }
    if (file.stable() && bytes.rewritten_words != 0) {
        fail(file, how, read + ": a version that the file never had");
        return;
    }
    if (files_.whole_versions && !one_version(bytes)) {
        fail(file, how, read + ": bytes of another version than the handle gave before");
        return;
    }
    if (files_.whole_versions && size_ < 0 && result.count > 0 &&
        result.count < static_cast<std::size_t>(wanted)) {
        size_ = offset + static_cast<std::int64_t>(result.count);
    }
    tally_[kBytesVerified] += result.count;
    tally_[kRewrittenWords] += bytes.rewritten_words;
    tally_[kCutZeros] += bytes.cut_zeros;
}

// Only a read that gives nothing may fail so, and only of an object: through SQL with one
// of kAllowedFailures, through the C interface inside the size.
bool Reader::failed_as_allowed(Interface how, std::int64_t offset, const ReadResult &result) {
    if (!files_.whole_versions || result.ok || result.count != 0) {
        return false;
    }
    if (how == kC) {
        if (offset > size_) {
            return false; // past the end: the error that the size check expects
        }
        ++tally_[kReadsFailedC];
        return true;
    }
    // The soak's names hold no "': ", so the cause follows the first.
    const std::size_t named = result.error.find("': ");
    if (result.error.rfind(kReadFailed, 0) != 0 || named == std::string::npos) {
        return false;
    }
    const std::string cause = result.error.substr(named + 3);
    for (const AllowedFailure &allowed : kAllowedFailures) {
        if (cause.rfind(allowed.start, 0) == 0) {
            ++tally_[allowed.count];
            return true;
        }
    }
    return false;
}

bool Reader::one_version(const ByteCheck &bytes) {
    if (bytes.version < 0) {
        return true;
    }
    if (version_ < 0) {
        version_ = bytes.version;
    }
    return !bytes.versions_mixed && bytes.version == version_;
}

void Reader::fail(const SoakFile &file, Interface how, const std::string &what) {
    failures_.report(name_ + ", " + (how == kC ? "C" : "SQL") + ", " + file.name +
                     (file.stable() ? " (stable)" : " (changing)") + ": " + what);
}

// Chunks of every kind: tiny and small ones, served by the read-ahead buffer, and large
// ones, read straight from the file, around the buffer's size too.
int Reader::pick_chunk() {
    const auto read_ahead = static_cast<int>(kReadAhead);
    switch (below(6)) {
    case 0:
        return 1 + static_cast<int>(below(64));
    case 1:
        return 1 + static_cast<int>(below(4096));
    case 2:
        return 1 + static_cast<int>(below(read_ahead - 1));
    case 3:
        return read_ahead - 8 + static_cast<int>(below(16));
    default:
        return read_ahead + static_cast<int>(below(kLargestChunk - read_ahead + 1));
    }
}

// Offsets of every kind: where the last read ended, anywhere (unaligned, past the end),
// around a multiple of the read-ahead size, near the end.
std::int64_t Reader::pick_offset(std::int64_t span, std::int64_t next) {
    switch (below(4)) {
    case 0:
        return next;
    case 1:
        return below(span);
    case 2:
        return std::max<std::int64_t>(below(span / kReadAhead + 1) * kReadAhead - 16 + below(32),
                                      0);
    default:
        return std::max<std::int64_t>(span - below(4096), 0);
    }
}

} // namespace

void run_reader(const std::string &name, sqlite3 *db, std::uint64_t seed, const FileSet &files,
                const Cuts &cuts, std::chrono::steady_clock::time_point deadline, Tally &tally,
                FailureLog &failures) {
    try {
        Reader reader(name, db, seed, files, cuts, tally, failures);
        while (std::chrono::steady_clock::now() < deadline) {
            reader.round();
        }
    } catch (const std::exception &error) {
        failures.report(name + ": " + error.what());
    }
}

} // namespace soak
