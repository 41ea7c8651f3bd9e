// core_test.cpp - unit tests of the pieces inside the extension: the name rules, path
// joining, the stored value format, the read-ahead file, what errno tells after a
// confined open fails, error messages cut to a length limit, the cipher of bHdls, which
// statements may be running a CHECK constraint, and whether SQLite tells of interrupts.
#include "base/fitted_error.h"
#include "base/names.h"
#include "base/statement.h"
#include "base/value.h"
#include "confine/confined_open.h"
#include "confine/policy.h"
#include "confine/subdirectory_cache.h"
#include "connection/handle_numbers.h"
#include "content/content_hash.h"
#include "sql/interruption.h"
#include "store/local/local_store.h"
#include "store/read_ahead_file.h"
#include "store/shared_block.h"
#include "store/stores.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace bfile {
namespace {

using namespace std::string_literals;

TEST(NameRules, FileNames) {
    struct Case {
        std::string name;
        const char *problem; // nullptr: accepted
    } cases[] = {
        {"Kavo.jpg", nullptr},
        {"sub/dir/Kavo.jpg", nullptr},
        {"./Kavo.jpg", nullptr},
        {"..Kavo.jpg", nullptr},
        {"a/..b/c..", nullptr},
        {std::string(kMaxNameBytes, 'a'), nullptr},
        {"", "file name must not be empty"},
        {"/etc/passwd", "file name must be relative"},
        {"..", "file name must not contain a '..' component"},
        {"../Kavo.jpg", "file name must not contain a '..' component"},
        {"a/../../b", "file name must not contain a '..' component"},
        {"a/..", "file name must not contain a '..' component"},
        {"a//../b", "file name must not contain a '..' component"},
        {"Kavo\0.jpg"s, "file name must not contain a NUL byte"},
        {std::string(kMaxNameBytes + 1, 'a'), "file name is too long"},
    };
    for (const Case &c : cases) {
        const char *problem = file_name_problem(c.name);
        EXPECT_STREQ(problem, c.problem) << "name: " << c.name.substr(0, 40);
    }
}

TEST(NameRules, AliasesAndDirectories) {
    EXPECT_EQ(alias_problem("IMG"), nullptr);
    EXPECT_STREQ(alias_problem(""), "alias must not be empty");
    EXPECT_STREQ(alias_problem("I\0G"s), "alias must not contain a NUL byte");
    EXPECT_STREQ(alias_problem(std::string(kMaxAliasBytes + 1, 'A')), "alias is too long");
    EXPECT_EQ(directory_problem("./temp"), nullptr);
    EXPECT_EQ(directory_problem("/"), nullptr);
    EXPECT_STREQ(directory_problem(""), "directory must not be empty");
    EXPECT_STREQ(directory_problem("./t\0mp"s), "directory must not contain a NUL byte");
}

TEST(NameRules, JoinPathUsesOneSlash) {
    struct Case {
        const char *dir, *name, *path;
    } cases[] = {
        {"./temp", "Kavo.jpg", "./temp/Kavo.jpg"},
        {"./", "Kavo.jpg", "./Kavo.jpg"},
        {"/", "a/b", "/a/b"},
        {"photo", "x", "photo/x"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(join_path(c.dir, c.name), c.path);
    }
}

// What decode_bfile found, with the parts copied out of the value.
struct DecodedCopy {
    Decoded kind;
    std::string alias, name;
    bool has_problem;
};

// Decodes bytes bound as a blob (or as text when as_text).
DecodedCopy decode(const std::string &bytes, bool as_text) {
    bfile_test::Connection db;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT ?1", -1, &stmt, nullptr);
    if (as_text) {
        sqlite3_bind_text(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    } else {
        sqlite3_bind_blob(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    }
    sqlite3_step(stmt);
    BfileRef ref;
    const char *why = nullptr;
    DecodedCopy out{decode_bfile(sqlite3_column_value(stmt, 0), &ref, &why), "", "", false};
    if (out.kind == Decoded::Bfile) {
        out.alias.assign(ref.alias);
        out.name.assign(ref.name);
    }
    out.has_problem = why != nullptr;
    sqlite3_finalize(stmt);
    return out;
}

TEST(StoredValue, RoundTripAndRefusals) {
    EXPECT_EQ(encode_bfile({"IMG", "Kavo.jpg"}), "BFILE\0IMG\0Kavo.jpg"s);
    struct Case {
        std::string bytes;
        bool as_text;
        Decoded expected;
        const char *alias, *name;
    } cases[] = {
        {encode_bfile({"IMG", "Kavo.jpg"}), false, Decoded::Bfile, "IMG", "Kavo.jpg"},
        {encode_bfile({"A", "sub/x.jpg"}), false, Decoded::Bfile, "A", "sub/x.jpg"},
        {encode_bfile({"IMG", "Kavo.jpg"}), true, Decoded::NotBfile, "", ""},
        {"Kavo.jpg", false, Decoded::NotBfile, "", ""},
        {"", false, Decoded::NotBfile, "", ""},
        {"BFILE", false, Decoded::NotBfile, "", ""},
        {"BFILE\0IMG"s, false, Decoded::NotBfile, "", ""},
        {"BFILE\0\0Kavo.jpg"s, false, Decoded::BadName, "", ""},
        {"BFILE\0IMG\0"s, false, Decoded::BadName, "", ""},
        {"BFILE\0IMG\0../x"s, false, Decoded::BadName, "", ""},
        {"BFILE\0IMG\0/etc/passwd"s, false, Decoded::BadName, "", ""},
        {"BFILE\0IMG\0a\0b"s, false, Decoded::BadName, "", ""},
    };
    for (const Case &c : cases) {
        DecodedCopy got = decode(c.bytes, c.as_text);
        EXPECT_EQ(got.kind, c.expected) << bfile_test::blob_literal(c.bytes);
        EXPECT_EQ(got.alias, c.alias);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.has_problem, c.expected == Decoded::BadName);
    }
}

// Reads all of a file with a repeating pattern of chunk sizes and gives the bytes.
std::string read_all(ReadAheadFile &file, const std::vector<std::size_t> &chunks) {
    std::string out;
    std::vector<char> buffer(1 << 20);
    for (std::size_t i = 0;; ++i) {
        std::size_t wanted = chunks[i % chunks.size()];
        ssize_t got = file.read(buffer.data(), wanted, static_cast<std::int64_t>(out.size()));
        EXPECT_GE(got, 0);
        if (got <= 0) {
            return out;
        }
        EXPECT_LE(static_cast<std::size_t>(got), wanted);
        out.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

TEST(ReadAheadFile, ChunksOfEverySizeGiveTheWholeFile) {
    bfile_test::ScratchDir dir;
    std::string content;
    for (int i = 0; content.size() < 3 * kReadAheadBytes + 1234; ++i) {
        content += std::to_string(i * 7919) + ',';
    }
    dir.write("big", content);
    const std::vector<std::vector<std::size_t>> patterns = {
        {20},
        {80},
        {1},
        {4096},
        {kReadAheadBytes - 1},
        {kReadAheadBytes},
        {1 << 20},
        {7, kReadAheadBytes + 3, 20, 65000, 131}};
    for (const auto &pattern : patterns) {
        UniqueFd fd = open_regular_beneath(Directory(dir.path()), "big");
        ASSERT_TRUE(fd);
        ReadAheadFile file(local_file(std::move(fd)));
        EXPECT_EQ(read_all(file, pattern), content) << "first chunk " << pattern[0];
    }
}

// A file whose size says 0 but that gives bytes (a kernel pseudo file, here opened
// directly, beneath no alias) reads the same through small and large reads.
TEST(ReadAheadFile, AFileWhoseSizeSaysNothingReadsTheSameAtEverySize) {
    UniqueFd fd(::open("/proc/version", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    struct stat info;
    ASSERT_EQ(fstat(fd.get(), &info), 0);
    ASSERT_EQ(info.st_size, 0);
    ReadAheadFile file(local_file(std::move(fd)));
    ReadAheadFile::Chunk small, large;
    ASSERT_TRUE(file.read_buffered(20, 0, &small));
    const std::string small_bytes(small.data, small.count);
    ASSERT_TRUE(file.read_shared_large(kReadAheadBytes, 0, &large));
    ASSERT_GT(large.count, small_bytes.size());
    EXPECT_EQ(std::string(large.data, small_bytes.size()), small_bytes);
    SharedBlock::release_shared(const_cast<char *>(large.data));
    std::string direct(kReadAheadBytes, '\0');
    EXPECT_EQ(file.read(direct.data(), kReadAheadBytes, 0), static_cast<ssize_t>(large.count));
}

TEST(ReadAheadFile, BufferedChunkAtAndPastTheEndIsEmpty) {
    bfile_test::ScratchDir dir;
    dir.write("pic", bfile_test::picture());
    ReadAheadFile file(local_file(open_regular_beneath(Directory(dir.path()), "pic")));
    ReadAheadFile::Chunk chunk;
    for (std::int64_t offset :
         {std::int64_t{200}, std::int64_t{201}, std::int64_t{10000}, INT64_MAX - 5, INT64_MAX}) {
        ASSERT_TRUE(file.read_buffered(20, offset, &chunk)) << offset;
        EXPECT_EQ(chunk.count, 0u) << offset;
    }
    ASSERT_TRUE(file.read_buffered(20, 190, &chunk));
    EXPECT_EQ(std::string(chunk.data, chunk.count), bfile_test::picture().substr(190));
}

// A file of the test's own: it holds bytes, and either tells their count as its size or
// cannot tell its size at all.
class ScriptedFile final : public RandomAccessFile {
  public:
    ScriptedFile(std::string bytes, bool size_fails, int *sizes_asked)
        : bytes_(std::move(bytes)), size_fails_(size_fails), sizes_asked_(sizes_asked) {}

    Answer read_at(void *dest, std::size_t wanted, std::int64_t offset, std::size_t *got) override {
        const auto at = static_cast<std::size_t>(offset);
        *got = at < bytes_.size() ? std::min(wanted, bytes_.size() - at) : 0;
        std::memcpy(dest, bytes_.data() + std::min(at, bytes_.size()), *got);
        return Answer();
    }

    Answer size(std::int64_t *size) override {
        ++*sizes_asked_;
        if (size_fails_) {
            return Answer{Outcome::Failed, "Input/output error"};
        }
        *size = static_cast<std::int64_t>(bytes_.size());
        return Answer();
    }

  private:
    std::string bytes_;
    bool size_fails_;
    int *sizes_asked_;
};

// A large read inside the size that the file had when it was opened asks only for the
// bytes; one that reaches past it asks for the size, and when the store cannot tell it
// the read fails with the store's answer and gives no bytes.
TEST(ReadAheadFile, ALargeReadPastTheSizeLastSeenFailsWhenTheSizeCannotBeTold) {
    const std::string bytes(2 * kReadAheadBytes, 'x');
    const std::int64_t kUnknown = -1;
    struct Case {
        const char *label;
        std::int64_t opened_size; // kUnknown: the opener gave none
        std::int64_t offset;
        std::size_t wanted;
        bool read; // else failed
    } cases[] = {
        {"inside the size at the open", 2 * kReadAheadBytes, 0, kReadAheadBytes, true},
        {"reaching past it", 2 * kReadAheadBytes, kReadAheadBytes, 2 * kReadAheadBytes, false},
        {"starting past it", kReadAheadBytes, kReadAheadBytes, kReadAheadBytes, false},
        {"with no size given at the open", kUnknown, 0, kReadAheadBytes, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        int sizes_asked = 0;
        auto scripted = std::make_unique<ScriptedFile>(bytes, true, &sizes_asked);
        ReadAheadFile file = c.opened_size == kUnknown
                                 ? ReadAheadFile(std::move(scripted))
                                 : ReadAheadFile(std::move(scripted), c.opened_size);
        ReadAheadFile::Chunk chunk{nullptr, 0};
        ASSERT_EQ(file.read_shared_large(c.wanted, c.offset, &chunk), c.read);
        EXPECT_EQ(sizes_asked, c.read ? 0 : 1);
        if (c.read) {
            EXPECT_EQ(std::string(chunk.data, chunk.count),
                      bytes.substr(static_cast<std::size_t>(c.offset), c.wanted));
            SharedBlock::release_shared(const_cast<char *>(chunk.data));
        } else {
            EXPECT_EQ(chunk.count, 0u);
            EXPECT_EQ(file.failure().outcome, Outcome::Failed);
            EXPECT_EQ(file.failure().cause, "Input/output error");
        }
    }
}

// Large reads of a few bytes at a time of a file whose size says 0 but that gives bytes
// read it whole, as one direct read does.
TEST(ReadAheadFile, AFileWhoseSizeSaysNothingReadsWholeThroughLargeReadsOfAFewBytes) {
    UniqueFd fd(::open("/proc/version", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ReadAheadFile file(local_file(std::move(fd)));
    std::string whole(kReadAheadBytes, '\0');
    const std::int64_t size = file.read_direct(whole.data(), whole.size(), 0);
    ASSERT_GT(size, 20);
    whole.resize(static_cast<std::size_t>(size));
    std::string read;
    for (std::size_t wanted : {std::size_t{10}, std::size_t{7}, kReadAheadBytes}) {
        ReadAheadFile::Chunk chunk{nullptr, 0};
        ASSERT_TRUE(file.read_shared_large(wanted, static_cast<std::int64_t>(read.size()), &chunk));
        ASSERT_GT(chunk.count, 0u) << "after " << read.size() << " bytes";
        EXPECT_LE(chunk.count, wanted);
        read.append(chunk.data, chunk.count);
        SharedBlock::release_shared(const_cast<char *>(chunk.data));
    }
    EXPECT_EQ(read, whole);
}

// A file that holds fewer bytes than it had when it was opened is hashed up to where it
// ends now, and the hash ends.
TEST(ContentHash, AFileThatShrankIsHashedUpToWhereItEndsNow) {
    struct Case {
        std::string bytes;
        const char *hex;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case &c : cases) {
        int sizes_asked = 0;
        ReadAheadFile file(std::make_unique<ScriptedFile>(c.bytes, false, &sizes_asked));
        std::string hex;
        EXPECT_EQ(sha256_hex(
                      file, 1000, [](std::int64_t) { return false; }, &hex),
                  HashOutcome::Done);
        EXPECT_EQ(hex, c.hex) << c.bytes;
    }
}

// A block too large to allocate, or whose size with its header would not fit a size_t,
// throws std::bad_alloc rather than giving less room than it was asked for; the block
// works again afterwards.
TEST(SharedBlock, RoomThatCannotBeAllocatedThrows) {
    for (std::size_t capacity : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX / 2}) {
        SharedBlock block;
        EXPECT_NE(block.room(16), nullptr);
        EXPECT_THROW(block.room(capacity), std::bad_alloc) << capacity;
        char *room = block.room(16);
        ASSERT_NE(room, nullptr);
        std::memset(room, 'r', 16);
    }
}

// The errno value after opening and after looking up name beneath dir ("0" when they
// succeed), as "open/stat".
std::string failures(const std::string &dir, const std::string &name) {
    const Directory held(dir);
    struct stat info;
    errno = 0;
    const int opened = open_regular_beneath(held, name) ? 0 : errno;
    errno = 0;
    const int looked_up = stat_regular_beneath(held, name, &info) ? 0 : errno;
    return std::string(opened == 0 ? "0" : strerrorname_np(opened)) + "/" +
           (looked_up == 0 ? "0" : strerrorname_np(looked_up));
}

// After a failed open errno is ENOENT for every way of not being there as a regular file
// and another value for an open that failed; callers rely on it to tell a missing file
// from one that may not be read.
TEST(ConfinedOpen, ErrnoTellsNotThereFromFailed) {
    namespace fs = std::filesystem;
    bfile_test::ScratchDir root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    fs::create_directories(root.path("dir/sub"));
    root.write("dir/file", "x");
    root.write("dir/secret", "x");
    root.write("outside", "x");
    ASSERT_EQ(chmod(root.path("dir/secret").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(root.path("dir/fifo").c_str(), 0644), 0);
    fs::create_symlink("../outside", root.path("dir/link_out"));
    fs::create_symlink("loop", root.path("dir/loop"));
    const std::string dir = root.path("dir");
    struct Case {
        std::string dir, name, errors;
    } cases[] = {
        {dir, "file", "0/0"},
        {dir, "nothing", "ENOENT/ENOENT"},
        {dir, "sub", "ENOENT/ENOENT"},
        {dir, "fifo", "ENOENT/ENOENT"},
        {dir, "file/x", "ENOENT/ENOENT"},
        {dir, "loop", "ENOENT/ENOENT"},
        {dir, std::string(NAME_MAX + 1, 'n'), "ENOENT/ENOENT"},
        {root.path("none"), "file", "ENOENT/ENOENT"},
        {root.path("outside"), "file", "ENOENT/ENOENT"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(failures(c.dir, c.name), c.errors) << c.dir << " " << c.name;
    }
    // No link leads outside, whatever the kernel offers.
    EXPECT_EQ(failures(dir, "link_out"), "ENOENT/ENOENT");
    auto unprivileged = bfile_test::run_unprivileged([&] { return failures(dir, "secret"); });
    if (unprivileged) {
        EXPECT_EQ(*unprivileged, "EACCES/0");
    }
}

// The cache of subdirectories gives each one kept as often as it is reached, keeps no
// failure, and holds no more than its bound: one more empties it first.
TEST(SubdirectoryCache, KeepsWhatOpensUpToItsBound) {
    bfile_test::ScratchDir dir;
    for (std::size_t i = 0; i <= kMaxCachedSubdirectories; ++i) {
        std::filesystem::create_directories(dir.path("d" + std::to_string(i) + "/inner"));
    }
    dir.write("file", "x");
    const Directory held(dir.path());
    SubdirectoryCache cache;
    const OpenedDirectory *first = cache.reach(held.opened(), "d0/inner");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.reach(held.opened(), "d0/inner"), first);
    EXPECT_EQ(cache.size(), 1u);
    for (const char *unopenable : {"file", "gone", "d0/gone"}) {
        SCOPED_TRACE(unopenable);
        errno = 0;
        EXPECT_EQ(cache.reach(held.opened(), unopenable), nullptr);
        EXPECT_NE(errno, 0);
    }
    EXPECT_EQ(cache.size(), 1u);
    for (std::size_t i = 1; i < kMaxCachedSubdirectories; ++i) {
        ASSERT_NE(cache.reach(held.opened(), "d" + std::to_string(i)), nullptr);
    }
    EXPECT_EQ(cache.size(), kMaxCachedSubdirectories);
    EXPECT_NE(cache.reach(held.opened(), "d" + std::to_string(kMaxCachedSubdirectories)), nullptr);
    EXPECT_EQ(cache.size(), 1u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(ConfinedOpen, DirectoryForListingNeverFollowsALink) {
    namespace fs = std::filesystem;
    bfile_test::ScratchDir root;
    fs::create_directories(root.path("sub"));
    root.write("file", "x");
    fs::create_symlink("sub", root.path("link"));
    const Directory held(root.path());
    struct Case {
        const char *name;
        int error; // 0: opens
    } cases[] = {{".", 0}, {"sub", 0}, {"link", ENOTDIR}, {"file", ENOTDIR}, {"none", ENOENT}};
    for (const Case &c : cases) {
        errno = 0;
        const UniqueFd fd = open_directory_for_listing(held.fd(), c.name);
        EXPECT_EQ(fd ? 0 : errno, c.error) << c.name;
    }
}

// The local store confines by itself: a place outside the locked roots when it was made
// reaches nothing beneath it, whatever is asked of it, even once its path leads inside
// them (inside/way, a link out of them re-pointed inside after the place was made), while a
// place inside them reaches its files.
TEST(LocalStore, APlaceOutsideTheLockedRootsReachesNothing) {
    namespace fs = std::filesystem;
    bfile_test::ScratchDir root;
    fs::create_directories(root.path("inside"));
    fs::create_directories(root.path("outside"));
    root.write("inside/a.jpg", "a");
    root.write("outside/a.jpg", "a");
    Policy policy;
    std::string error;
    ASSERT_TRUE(policy.lock_roots({root.path("inside")}, &error)) << error;
    const RootBounds bounds = current_bounds(&policy);
    struct Case {
        const char *dir;
        bool inside;
    } cases[] = {{"inside", true}, {"outside", false}, {"inside/way", false}};
    for (bool keep_open : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.dir) + (keep_open ? ", kept open" : ""));
            fs::remove(root.path("inside/way"));
            fs::create_directory_symlink("../outside", root.path("inside/way"));
            const auto place = local_store().place(root.path(c.dir), bounds, keep_open);
            fs::remove(root.path("inside/way"));
            fs::create_directory_symlink(".", root.path("inside/way"));
            const Outcome expected = c.inside ? Outcome::Found : Outcome::Missing;
            EXPECT_EQ(place->refused(), !c.inside);
            FileInfo info;
            EXPECT_EQ(place->look_up("a.jpg", &info, nullptr).outcome, expected);
            std::unique_ptr<RandomAccessFile> file;
            EXPECT_EQ(place->open("a.jpg", &file, &info, nullptr).outcome, expected);
            EXPECT_EQ(file != nullptr, c.inside);
            EXPECT_EQ(place->status("a.jpg", nullptr).found(), c.inside);
            std::unique_ptr<Listing> listing;
            EXPECT_EQ(place->list(true, &listing).outcome, expected);
            ASSERT_EQ(listing != nullptr, c.inside);
            if (listing) {
                std::vector<std::string> names;
                while (listing->next() == Listing::Step::Entry) {
                    names.push_back(listing->entry().name);
                }
                EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "way"}));
            }
        }
    }
}

// The local store serves every location, and is the store of one that no added store
// serves.
TEST(LocalStore, ServesEveryLocation) {
    for (const char *location : {"/srv/photos", "./photos", "mem:photos", "x"}) {
        EXPECT_TRUE(local_store().serves(location)) << location;
        EXPECT_EQ(&store_for(location), &local_store()) << location;
    }
}

// A text that holds no statement prepares to none: it is not ok, though SQLite gave
// SQLITE_OK, and neither is one that does not prepare.
TEST(Statement, OkOnlyWithAPreparedStatement) {
    bfile_test::Connection db;
    struct Case {
        const char *sql;
        bool ok;
        int rc;
    } cases[] = {
        {"SELECT 1", true, SQLITE_OK},
        {"", false, SQLITE_OK},
        {"  -- a comment alone", false, SQLITE_OK},
        {"SELEC 1", false, SQLITE_ERROR},
    };
    for (const Case &c : cases) {
        const Statement statement(db.get(), c.sql);
        EXPECT_EQ(statement.ok(), c.ok) << c.sql;
        EXPECT_EQ(statement.rc(), c.rc) << c.sql;
        EXPECT_EQ(statement.get() != nullptr, c.ok) << c.sql;
    }
}

// A descriptor moved into its own owner stays open and owned; one closed on a failure path
// leaves errno as the failure set it.
TEST(UniqueFdOwner, AMoveIntoItselfKeepsTheDescriptorAndAResetKeepsErrno) {
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const int held = fd.get();
    UniqueFd &same = fd;
    fd = std::move(same);
    EXPECT_EQ(fd.get(), held);
    EXPECT_EQ(fcntl(held, F_GETFD), FD_CLOEXEC);
    errno = EACCES;
    fd.reset();
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(fd);
    EXPECT_EQ(fcntl(held, F_GETFD), -1);
}

TEST(FittedError, AMessageIsCutAtACharacterBoundaryAndNeverToNothing) {
    struct Case {
        std::string text;
        sqlite3_int64 limit;
        std::size_t size;
    } cases[] = {
        {"BFILE_READ: failed", 100, 18},
        {"BFILE_READ: failed", -1, 18}, // no limit
        {"BFILE_READ: failed", 18, 18},
        {"BFILE_READ: failed", 17, 17},
        {"BFILE_READ: failed", 1, 1},
        // "é" is two bytes, "€" three: a cut inside one keeps the bytes before it.
        {u8"ab\u00e9cd", 3, 2},
        {u8"ab\u00e9cd", 4, 4},
        {"a\xe2\x82\xac", 3, 1},
        {"a\xe2\x82\xac", 2, 1},
        {"a\xe2\x82\xac", 4, 4},
        // Bytes that no character boundary ends are cut at the limit, not to nothing.
        {"\xe2\x82\xac\xe2\x82\xac", 2, 2},
        {"\x80\x80\x80", 2, 2},
        {"", 10, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fitted_size(c.text, c.limit), c.size)
            << bfile_test::blob_literal(c.text) << " in " << c.limit;
    }
}

TEST(HandleNumbers, SipHashGivesTheReferenceValue) {
    // The reference vector of SipHash-2-4 for the message 00 01 .. 07 under the key
    // 00 01 .. 0f.
    const HandleKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    EXPECT_EQ(sip_hash(key, 0x0706050403020100ULL), 0x93f5f5799a932462ULL);
}

TEST(HandleNumbers, EveryPairGetsItsOwnPositiveNumberAndNeighboursAreFarApart) {
    const HandleKey keys[] = {{0, 0}, {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
    const sqlite3_int64 kMost = sqlite3_int64{1} << 62;
    std::set<sqlite3_int64> first_key;
    for (const HandleKey &key : keys) {
        std::set<sqlite3_int64> seen;
        const std::uint32_t serials[] = {1, 2, 3, 1000, kLastHandlePart};
        for (std::uint32_t serial : serials) {
            sqlite3_int64 previous = 0;
            for (std::uint32_t sequence = 1; sequence <= 4096; ++sequence) {
                const sqlite3_int64 bhdl = encipher_handle(key, serial, sequence);
                ASSERT_GE(bhdl, 1) << serial << "/" << sequence;
                ASSERT_LE(bhdl, kMost) << serial << "/" << sequence;
                ASSERT_TRUE(seen.insert(bhdl).second) << serial << "/" << sequence;
                // Numbers a step apart would let one bHdl tell the next.
                EXPECT_GT(std::max(bhdl, previous) - std::min(bhdl, previous), 1 << 16);
                previous = bhdl;
            }
        }
        EXPECT_TRUE(seen.insert(encipher_handle(key, kLastHandlePart, kLastHandlePart)).second);
        if (first_key.empty()) {
            first_key = seen;
        } else {
            EXPECT_NE(seen, first_key) << "the key changes nothing";
        }
    }
}

// SQLite tells of an interrupt through sqlite3_is_interrupted from 3.41 on: the lookup finds
// it exactly there, and a connection nobody interrupted is not interrupted either way.
TEST(Interruption, TheCheckIsFoundWhereSqliteHasIt) {
    EXPECT_EQ(interruptions_seen(), sqlite3_libversion_number() >= 3041000) << sqlite3_libversion();
    bfile_test::Connection db;
    EXPECT_FALSE(interrupted(db.get()));
}

} // namespace
} // namespace bfile
