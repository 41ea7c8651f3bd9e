// memory_store_test.cpp - the SQL functions and the C calls over a store whose files live
// in memory: everything above the store interface works for a store other than the local
// one, with no change of its own. It runs every SQL function that maps an alias or works on
// a BFILE value or a bHdl, and every C call on a BFILE handle; not the version, the locks,
// the policy, the magic database, the schema grant nor the store registrations, which ask
// no store about a file.
//
// The store serves locations that start with "mem:". Each location holds named files; a
// location named "mem:offline" cannot be reached, a file whose bytes are "denied" may not
// be read, one whose bytes are "grows" keeps growing while it is read, and every read of
// one whose bytes are "fails reads" fails.
#include "core.h"
#include "store/stores.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using bfile::Answer;
using bfile::FileInfo;
using bfile::Outcome;
using bfile_test::query;
using bfile_test::query_rows;

constexpr std::int64_t kMtime = 1700000000;

// name -> bytes, beneath one location.
using Files = std::map<std::string, std::string>;

// The bytes of a file that gains, after each read, as many bytes as the read asked for, up
// to kGrowthLimit: a reader that reads it to its end would read that much.
const std::string kGrows = "grows";
constexpr std::size_t kGrowthLimit = std::size_t{16} * 1024 * 1024;

// The bytes of a file that is emptied as soon as it is opened (having had these bytes when
// it opened), and of one whose size cannot be told once it is open.
const std::string kEmptied = "emptied";
const std::string kUnsized = "unsized";
const std::string kFailsReads = "fails reads";

class MemoryFile final : public bfile::RandomAccessFile {
  public:
    explicit MemoryFile(std::string bytes)
        : bytes_(std::move(bytes)), grows_(bytes_ == kGrows), unsized_(bytes_ == kUnsized),
          fails_reads_(bytes_ == kFailsReads) {
        if (bytes_ == kEmptied) {
            bytes_.clear();
        }
    }

    Answer read_at(void *dest, std::size_t wanted, std::int64_t offset, std::size_t *got) override {
        if (fails_reads_) {
            return Answer{Outcome::Failed, "Input/output error"};
        }
        const auto at = static_cast<std::size_t>(offset);
        *got = at < bytes_.size() ? std::min(wanted, bytes_.size() - at) : 0;
        if (*got > 0) {
            std::memcpy(dest, bytes_.data() + at, *got);
        }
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
    std::string bytes_;
    bool grows_;
    bool unsized_;
    bool fails_reads_;
};

FileInfo info_of(const std::string &bytes) {
    FileInfo info;
    info.type = FileInfo::Type::File;
    info.size = static_cast<std::int64_t>(bytes.size());
    info.mtime = kMtime;
    info.mode = 0644;
    return info;
}

class MemoryListing final : public bfile::Listing {
  public:
    explicit MemoryListing(const Files &files) : files_(files), at_(files_.begin()) {}

    Step next() override {
        if (at_ == files_.end()) {
            return Step::End;
        }
        entry_.name = at_->first;
        entry_.info = info_of(at_->second);
        ++at_;
        return Step::Entry;
    }
    const Entry &entry() const override { return entry_; }
    const std::string &error() const override { return error_; }

  private:
    Files files_;
    Files::const_iterator at_;
    Entry entry_;
    std::string error_;
};

class MemoryPlace final : public bfile::Place {
  public:
    MemoryPlace(std::string location, const Files *files)
        : Place(std::move(location)), files_(files) {}

    bool refused() const override { return false; }

    Answer look_up(const std::string &name, FileInfo *info, bfile::PlaceMemory *) const override {
        const std::string *bytes = nullptr;
        Answer answer = find(name, &bytes);
        if (answer.found()) {
            *info = info_of(*bytes);
        }
        return answer;
    }

    Answer open(const std::string &name, std::unique_ptr<bfile::RandomAccessFile> *file,
                FileInfo *info, bfile::PlaceMemory *) const override {
        const std::string *bytes = nullptr;
        Answer answer = find(name, &bytes);
        if (answer.found() && *bytes == "denied") {
            answer = Answer{Outcome::Denied, "Permission denied"};
        }
        if (answer.found()) {
            *file = std::make_unique<MemoryFile>(*bytes);
            if (info != nullptr) {
                *info = info_of(*bytes);
            }
        }
        return answer;
    }

    Answer status(const std::string &name, bfile::PlaceMemory *) const override {
        std::unique_ptr<bfile::RandomAccessFile> file;
        return open(name, &file, nullptr, nullptr);
    }

    Answer list(bool, std::unique_ptr<bfile::Listing> *listing) const override {
        if (files_ == nullptr) {
            return Answer{Outcome::Offline, "the place cannot be reached"};
        }
        *listing = std::make_unique<MemoryListing>(*files_);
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

    const Files *files_; // null: offline
};

class MemoryStore final : public bfile::Store {
  public:
    explicit MemoryStore(std::map<std::string, Files> places) : places_(std::move(places)) {}

    bool serves(std::string_view location) const override {
        return location.substr(0, 4) == "mem:";
    }

    std::shared_ptr<const bfile::Place> place(std::string location, const bfile::RootBounds &,
                                              bool) const override {
        auto found = places_.find(location);
        const Files *files = found == places_.end() ? nullptr : &found->second;
        return std::make_shared<const MemoryPlace>(std::move(location), files);
    }

  private:
    std::map<std::string, Files> places_;
};

const std::string kLarge(100 * 1000, 'x');

class MemoryStoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bfile::add_store(std::make_shared<const MemoryStore>(std::map<std::string, Files>{
            {"mem:photos",
             {{"a.txt", "abc"},
              {"large.bin", kLarge},
              {"locked.jpg", "denied"},
              {"bad.bin", kFailsReads},
              {"sub/b.txt", "hello"}}},
            {"mem:growing", {{"log.txt", kGrows}}},
            {"mem:changing", {{"emptied.txt", kEmptied}, {"unsized.txt", kUnsized}}},
        }));
    }

    void SetUp() override {
        char *err = nullptr;
        ASSERT_EQ(bfile::load(db_.get(), &err), SQLITE_OK) << (err != nullptr ? err : "");
        ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', 'mem:photos'),"
                           " BFILE_CREATE_DIRECTORY('OFF', 'mem:offline')"),
                  "");
    }

    bfile_test::Connection db_;
};

TEST_F(MemoryStoreTest, LookUpsAndStatusesAnswerFromTheStore) {
    const struct {
        const char *sql;
        std::string expected;
    } cases[] = {
        {"BFILE_FULLPATH(BFILE_NAME('IMG', 'sub/b.txt'))", "mem:photos/sub/b.txt"},
        {"BFILE_ALIAS(BFILE_NAME('IMG', 'sub/b.txt'))", "IMG"},
        {"BFILE_FILENAME(BFILE_NAME('IMG', 'sub/b.txt'))", "sub/b.txt"},
        {"BFILE_SIZE(BFILE_NAME('IMG', 'a.txt'))", "3"},
        {"BFILE_SIZE(BFILE_NAME('IMG', 'none.txt'))", "-1"},
        {"BFILE_EXISTS(BFILE_NAME('IMG', 'sub/b.txt'))", "1"},
        {"BFILE_EXISTS(BFILE_NAME('IMG', 'none.txt'))", "0"},
        {"BFILE_MTIME(BFILE_NAME('IMG', 'a.txt'))", std::to_string(kMtime)},
        {"BFILE_STATUS(BFILE_NAME('IMG', 'a.txt'))", "ok"},
        {"BFILE_STATUS(BFILE_NAME('IMG', 'none.txt'))", "missing"},
        {"BFILE_STATUS(BFILE_NAME('IMG', 'locked.jpg'))", "unreadable"},
        {"BFILE_STATUS(BFILE_NAME('OFF', 'a.txt'))", "offline"},
        {"BFILE_STATUS(BFILE_NAME('NONE', 'a.txt'))", "unmapped"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(query_rows(db_.get(), std::string("SELECT ") + c.sql),
                  std::vector<std::string>{c.expected})
            << c.sql;
    }
}

TEST_F(MemoryStoreTest, WholeFilesAndHandlesReadTheStoresBytes) {
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CONTENT(BFILE_NAME('IMG', 'a.txt'))").bytes, "abc");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CONTENT(BFILE_NAME('IMG', 'a.txt'), 2, 1)").bytes,
              "bc");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_SHA256(BFILE_NAME('IMG', 'a.txt'))").bytes,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_MIME(BFILE_NAME('IMG', 'sub/b.txt'))").bytes,
              "text/plain");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CONTENT(BFILE_NAME('IMG', 'none.txt'))").type,
              SQLITE_NULL);
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CONTENT(BFILE_NAME('IMG', 'locked.jpg'))").error,
              "BFILE_CONTENT: cannot open 'IMG/locked.jpg': Permission denied");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_SIZE(BFILE_NAME('OFF', 'a.txt'))").error,
              "BFILE_SIZE: cannot look up 'OFF/a.txt': the directory of alias 'OFF' is offline: "
              "the place cannot be reached");

    const sqlite3_int64 bhdl =
        query(db_.get(), "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'large.bin'))").number;
    ASSERT_GT(bhdl, 0);
    const std::string handle = std::to_string(bhdl);
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_READ(" + handle + ", 3, 10)").bytes, "xxx");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_READ(" + handle + ", 100000, 0)").bytes, kLarge);
    EXPECT_EQ(query(db_.get(), "SELECT length(BFILE_READ(" + handle + ", 10, 99995))").number, 5);
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CLOSE(" + handle + ")").type, SQLITE_NULL);
}

// A re-mapped alias reaches the new place at once, while a bHdl opened before reads the
// file it opened until BFILE_CLOSE_ALL closes it with every other.
TEST_F(MemoryStoreTest, ARemappedAliasAndClosingEveryHandle) {
    const std::string before =
        std::to_string(query(db_.get(), "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'a.txt'))").number);
    const std::string other = std::to_string(
        query(db_.get(), "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'sub/b.txt'))").number);
    const struct {
        std::string sql;
        std::string expected;
    } steps[] = {
        {"BFILE_REPLACE_DIRECTORY('IMG', 'mem:growing')", "NULL"},
        {"BFILE_FULLPATH(BFILE_NAME('IMG', 'log.txt'))", "mem:growing/log.txt"},
        {"BFILE_STATUS(BFILE_NAME('IMG', 'a.txt'))", "missing"},
        {"BFILE_CONTENT(BFILE_NAME('IMG', 'log.txt'))", kGrows},
        {"BFILE_READ(" + before + ", 10, 0)", "abc"},
        {"BFILE_CLOSE_ALL()", "2"},
        {"BFILE_READ(" + before + ", 10, 0)",
         "BFILE_READ: no open file has this handle on this connection"},
        {"BFILE_READ(" + other + ", 10, 0)",
         "BFILE_READ: no open file has this handle on this connection"},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(query_rows(db_.get(), "SELECT " + step.sql),
                  std::vector<std::string>{step.expected})
            << step.sql;
    }
}

// A file that keeps growing while it is read whole is read, and hashed, as it was when it
// was opened: each ends, with the bytes it had then.
TEST_F(MemoryStoreTest, AFileThatKeepsGrowingIsReadAsItWasWhenOpened) {
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('GROW', 'mem:growing')"), "");
    const struct {
        const char *function;
        std::string value;
    } cases[] = {
        {"BFILE_CONTENT", kGrows},
        {"BFILE_SHA256", "7dae7d2ef8a2d0b37f03b19573c198bc93512ae4027ff8ae5d860bb39016d889"},
        {"BFILE_MIME", "text/plain"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(query(db_.get(),
                        std::string("SELECT ") + c.function + "(BFILE_NAME('GROW', 'log.txt'))")
                      .bytes,
                  c.value)
            << c.function;
    }
}

// A file emptied after it was opened is read whole, or in part, as an empty blob, and
// hashed as one.
TEST_F(MemoryStoreTest, AFileEmptiedOnceOpenedIsReadAsEmpty) {
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('CHANGE', 'mem:changing')"), "");
    const struct {
        const char *call;
        int type;
        std::string value;
    } cases[] = {
        {"BFILE_CONTENT(BFILE_NAME('CHANGE', 'emptied.txt'))", SQLITE_BLOB, ""},
        {"BFILE_CONTENT(BFILE_NAME('CHANGE', 'emptied.txt'), 3, 1)", SQLITE_BLOB, ""},
        {"BFILE_SHA256(BFILE_NAME('CHANGE', 'emptied.txt'))", SQLITE_TEXT,
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto &c : cases) {
        const bfile_test::Outcome out = query(db_.get(), std::string("SELECT ") + c.call);
        EXPECT_EQ(out.rc, SQLITE_ROW) << c.call << ": " << out.error;
        EXPECT_EQ(out.type, c.type) << c.call;
        EXPECT_EQ(out.bytes, c.value) << c.call;
    }
}

// The size of an open file that cannot be told is an error of sqlite3_bfile_size, not a
// size; before the open the size is the one looked up.
TEST_F(MemoryStoreTest, TheSizeOfAnOpenFileThatCannotBeToldIsAnError) {
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('CHANGE', 'mem:changing')"), "");
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(), "SELECT BFILE_NAME('CHANGE', 'unsized.txt')", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_bfile *file = nullptr;
    ASSERT_EQ(bfile::api::column_bfile(stmt, 0, &file), SQLITE_OK);
    sqlite3_int64 size = -1;
    EXPECT_EQ(bfile::api::size(file, &size), SQLITE_OK);
    EXPECT_EQ(size, static_cast<sqlite3_int64>(kUnsized.size()));
    ASSERT_EQ(bfile::api::open(file), SQLITE_OK);
    EXPECT_EQ(bfile::api::size(file, &size), SQLITE_ERROR);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(bfile::api::final(file), SQLITE_OK);
    sqlite3_finalize(stmt);
}

TEST_F(MemoryStoreTest, BfileListListsThePlace) {
    EXPECT_EQ(
        query_rows(db_.get(), "SELECT name, type, size, mode, mtime = " + std::to_string(kMtime) +
                                  ", bfile = BFILE_NAME('IMG', name) FROM BFILE_LIST('IMG')"),
        (std::vector<std::string>{"a.txt|file|3|420|1|1", "bad.bin|file|11|420|1|1",
                                  "large.bin|file|100000|420|1|1", "locked.jpg|file|6|420|1|1",
                                  "sub/b.txt|file|5|420|1|1"}));
    EXPECT_EQ(query_rows(db_.get(), "SELECT name FROM BFILE_LIST('OFF')"),
              std::vector<std::string>{"BFILE_LIST: cannot list the directory of alias 'OFF' "
                                       "(mem:offline): the place cannot be reached"});
}

// A directory that no added store serves is the local store's, beside the added one.
TEST_F(MemoryStoreTest, ALocalDirectoryStaysTheLocalStores) {
    bfile_test::ScratchDir dir;
    dir.write("a.txt", "on disk");
    ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('DISK', '" + dir.path() + "')"), "");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CONTENT(BFILE_NAME('DISK', 'a.txt'))").bytes,
              "on disk");
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CONTENT(BFILE_NAME('IMG', 'a.txt'))").bytes, "abc");
    EXPECT_EQ(query_rows(db_.get(), "SELECT name, size FROM BFILE_LIST('DISK')"),
              std::vector<std::string>{"a.txt|7"});
}

TEST_F(MemoryStoreTest, TheCInterfaceReadsTheStoresFiles) {
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(),
                                 "SELECT BFILE_NAME('IMG', 'sub/b.txt'), BFILE_NAME('IMG', 'x'),"
                                 " BFILE_NAME('OFF', 'a.txt')",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_bfile *there = nullptr, *missing = nullptr, *offline = nullptr;
    ASSERT_EQ(bfile::api::column_bfile(stmt, 0, &there), SQLITE_OK);
    ASSERT_EQ(bfile::api::column_bfile(stmt, 1, &missing), SQLITE_OK);
    ASSERT_EQ(bfile::api::column_bfile(stmt, 2, &offline), SQLITE_OK);

    int exists = -1;
    EXPECT_EQ(bfile::api::file_exists(there, &exists), SQLITE_OK);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(bfile::api::file_exists(missing, &exists), SQLITE_OK);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(bfile::api::file_exists(offline, &exists), SQLITE_ERROR);

    sqlite3_int64 size = -1;
    EXPECT_EQ(bfile::api::size(there, &size), SQLITE_OK);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(bfile::api::size(missing, &size), SQLITE_ERROR);
    EXPECT_EQ(bfile::api::open(missing), SQLITE_OK);
    EXPECT_EQ(bfile::api::open(offline), SQLITE_ERROR);

    ASSERT_EQ(bfile::api::open(there), SQLITE_OK);
    int is_open = 0;
    EXPECT_EQ(bfile::api::is_open(there, &is_open), SQLITE_OK);
    EXPECT_EQ(is_open, 1);
    std::string read;
    char chunk[2];
    int count = 0;
    for (sqlite3_int64 offset = 0;
         bfile::api::read(there, chunk, sizeof chunk, offset, &count) == SQLITE_OK && count > 0;
         offset += count) {
        read.append(chunk, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(read, "hello");
    EXPECT_EQ(bfile::api::read(there, chunk, sizeof chunk, 6, &count), SQLITE_ERROR);

    for (sqlite3_bfile *file : {there, missing, offline}) {
        EXPECT_EQ(bfile::api::close(file), SQLITE_OK);
        EXPECT_EQ(bfile::api::final(file), SQLITE_OK);
    }
    sqlite3_finalize(stmt);
}

// Every error about one file names it as 'ALIAS/name', after what the call could not do
// and before the store's own words; an argument that is no BFILE value says what it is.
TEST_F(MemoryStoreTest, ErrorsNameTheFileAndTheCause) {
    const std::string denied = "BFILE_NAME('IMG', 'locked.jpg')";
    const std::string offline = "BFILE_NAME('OFF', 'a.txt')";
    const std::string bad = "BFILE_NAME('IMG', 'bad.bin')";
    const char kOffline[] =
        "'OFF/a.txt': the directory of alias 'OFF' is offline: the place cannot be reached";
    const char kDenied[] = "'IMG/locked.jpg': Permission denied";
    const char kFailed[] = "'IMG/bad.bin': Input/output error";
    const struct {
        const char *function;
        const char *offline; // the action of the error for a place that cannot be reached
        const char *denied;  // for a file that may not be read, or null: not opened
        bool reads;          // whether the function reads the file
    } functions[] = {
        {"BFILE_SIZE", "cannot look up", nullptr, false},
        {"BFILE_EXISTS", "cannot look up", nullptr, false},
        {"BFILE_MTIME", "cannot look up", nullptr, false},
        {"BFILE_OPEN", "cannot open", "cannot open", false},
        {"BFILE_CONTENT", "cannot open", "cannot open", true},
        {"BFILE_SHA256", "cannot open", "cannot open", true},
        {"BFILE_MIME", "cannot open", "cannot open", true},
    };
    const std::string make = "; make one with BFILE_NAME(alias, name)";
    const struct {
        const char *argument;
        const char *described;
    } wrong_kinds[] = {
        {"'photos/a.jpg'", "text 'photos/a.jpg'"},
        {"42", "integer 42"},
        {"1.5", "real 1.5"},
        {"X'0102030405'", "blob of 5 bytes"},
        {"'it''s'", "text 'it''s'"},
        {"CAST(X'41FF0A' AS TEXT)", "text 'A\\xff\\x0a'"},
    };
    for (const auto &f : functions) {
        const std::string name(f.function);
        std::vector<std::pair<std::string, std::string>> cases = {
            {name + "(" + offline + ")", name + ": " + f.offline + " " + kOffline},
        };
        if (f.denied != nullptr) {
            cases.push_back({name + "(" + denied + ")", name + ": " + f.denied + " " + kDenied});
        }
        if (f.reads) {
            cases.push_back({name + "(" + bad + ")", name + ": cannot read " + kFailed});
        }
        for (const auto &w : wrong_kinds) {
            cases.push_back(
                {name + "(" + w.argument + ")",
                 name + ": argument 1 is not a BFILE value (" + w.described + ")" + make});
        }
        for (const auto &c : cases) {
            EXPECT_EQ(query_rows(db_.get(), "SELECT " + c.first),
                      std::vector<std::string>{c.second})
                << c.first;
        }
    }
    // A read through a bHdl names the file that BFILE_OPEN opened.
    const std::string bhdl =
        std::to_string(query(db_.get(), "SELECT BFILE_OPEN(" + bad + ")").number);
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_READ(" + bhdl + ", 20, 0)").error,
              std::string("BFILE_READ: cannot read ") + kFailed);
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_READ(" + bhdl + ", 100000, 0)").error,
              std::string("BFILE_READ: cannot read ") + kFailed);
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_STATUS(" + offline + ")").bytes, "offline");
}

// What sqlite3_bfile_errmsg gives after each call: the call, the file and the cause for a
// failure; null for a success, which forgets an earlier failure.
TEST_F(MemoryStoreTest, TheCInterfaceTellsWhyACallFailed) {
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_.get(),
                                 "SELECT BFILE_NAME('IMG', 'sub/b.txt'), BFILE_NAME('IMG', 'x'),"
                                 " BFILE_NAME('OFF', 'a.txt'), BFILE_NAME('IMG', 'locked.jpg'),"
                                 " BFILE_NAME('IMG', 'bad.bin'), BFILE_NAME('NONE', 'a.txt')",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_bfile *files[6] = {};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(bfile::api::column_bfile(stmt, i, &files[i]), SQLITE_OK);
    }
    sqlite3_bfile *there = files[0], *missing = files[1], *offline = files[2], *denied = files[3],
                  *bad = files[4], *unmapped = files[5];
    const std::string there_named = "'IMG/sub/b.txt'";
    int flag = 0;
    sqlite3_int64 size = 0;
    char buf[8];
    int count = 0;
    const struct {
        const char *what;
        sqlite3_bfile *file;
        std::function<int()> call;
        int rc;
        std::string reason; // empty: none (null)
    } cases[] = {
        {"a size", there, [&] { return bfile::api::size(there, &size); }, SQLITE_OK, ""},
        {"no file open", there, [&] { return bfile::api::read(there, buf, 4, 0, &count); },
         SQLITE_ERROR,
         "sqlite3_bfile_read: " + there_named +
             " is not open (sqlite3_bfile_open opens it; a missing file stays unopened)"},
        {"an open", there, [&] { return bfile::api::open(there); }, SQLITE_OK, ""},
        {"a read", there, [&] { return bfile::api::read(there, buf, 4, 0, &count); }, SQLITE_OK,
         ""},
        {"a read past the end", there, [&] { return bfile::api::read(there, buf, 4, 6, &count); },
         SQLITE_ERROR,
         "sqlite3_bfile_read: iOffset 6 is past the end of " + there_named + " (5 bytes)"},
        {"a read at the end", there, [&] { return bfile::api::read(there, buf, 4, 5, &count); },
         SQLITE_OK, ""},
        {"a null buffer", there, [&] { return bfile::api::read(there, nullptr, 4, 0, &count); },
         SQLITE_ERROR, "sqlite3_bfile_read: pBuf is null"},
        {"a null count", there, [&] { return bfile::api::read(there, buf, 4, 0, nullptr); },
         SQLITE_ERROR, "sqlite3_bfile_read: pnRead is null"},
        {"nothing wanted", there, [&] { return bfile::api::read(there, buf, 0, 0, &count); },
         SQLITE_ERROR, "sqlite3_bfile_read: nWanted must be at least 1"},
        {"a negative offset", there, [&] { return bfile::api::read(there, buf, 4, -1, &count); },
         SQLITE_ERROR, "sqlite3_bfile_read: iOffset must not be negative"},
        {"a null size", there, [&] { return bfile::api::size(there, nullptr); }, SQLITE_ERROR,
         "sqlite3_bfile_size: pSize is null"},
        {"a null exists", there, [&] { return bfile::api::file_exists(there, nullptr); },
         SQLITE_ERROR, "sqlite3_bfile_file_exists: pExists is null"},
        {"a null is-open", there, [&] { return bfile::api::is_open(there, nullptr); }, SQLITE_ERROR,
         "sqlite3_bfile_is_open: pIsOpen is null"},
        {"a close", there, [&] { return bfile::api::close(there); }, SQLITE_OK, ""},
        {"a missing file", missing, [&] { return bfile::api::size(missing, &size); }, SQLITE_ERROR,
         "sqlite3_bfile_size: cannot look up 'IMG/x': No such file"},
        {"a missing file, opened", missing, [&] { return bfile::api::open(missing); }, SQLITE_OK,
         ""},
        {"a missing file, is it open", missing, [&] { return bfile::api::is_open(missing, &flag); },
         SQLITE_ERROR, "sqlite3_bfile_is_open: cannot look up 'IMG/x': No such file"},
        {"a missing file, read", missing,
         [&] { return bfile::api::read(missing, buf, 4, 0, &count); }, SQLITE_ERROR,
         "sqlite3_bfile_read: 'IMG/x' is not open (sqlite3_bfile_open opens it; a missing file "
         "stays unopened)"},
        {"permission denied", denied, [&] { return bfile::api::open(denied); }, SQLITE_ERROR,
         "sqlite3_bfile_open: cannot open 'IMG/locked.jpg': Permission denied"},
        {"offline", offline, [&] { return bfile::api::file_exists(offline, &flag); }, SQLITE_ERROR,
         "sqlite3_bfile_file_exists: cannot look up 'OFF/a.txt': the directory of alias 'OFF' "
         "is offline: the place cannot be reached"},
        {"offline, opened", offline, [&] { return bfile::api::open(offline); }, SQLITE_ERROR,
         "sqlite3_bfile_open: cannot open 'OFF/a.txt': the directory of alias 'OFF' is "
         "offline: the place cannot be reached"},
        {"a failed read, opened", bad, [&] { return bfile::api::open(bad); }, SQLITE_OK, ""},
        {"a failed read", bad, [&] { return bfile::api::read(bad, buf, 4, 0, &count); },
         SQLITE_ERROR, "sqlite3_bfile_read: cannot read 'IMG/bad.bin': Input/output error"},
        {"an unmapped alias", unmapped, [&] { return bfile::api::size(unmapped, &size); },
         SQLITE_ERROR, "sqlite3_bfile_size: alias 'NONE' is not mapped in BFILE_DIRECTORY"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.rc) << c.what;
        const char *reason = bfile::api::errmsg(c.file);
        if (c.reason.empty()) {
            EXPECT_EQ(reason, nullptr) << c.what << ": " << reason;
        } else {
            EXPECT_EQ(reason != nullptr ? reason : "(null)", c.reason) << c.what;
        }
    }
    // A null handle keeps nothing, and says so.
    EXPECT_EQ(bfile::api::read(nullptr, buf, 4, 1, &count), SQLITE_ERROR);
    EXPECT_NE(std::strstr(bfile::api::errmsg(nullptr), "the handle is null"), nullptr);
    for (sqlite3_bfile *file : files) {
        EXPECT_EQ(bfile::api::final(file), SQLITE_OK);
    }
    sqlite3_finalize(stmt);
}

} // namespace
