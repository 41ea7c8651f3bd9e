// file_change_test.cpp - a file truncated, grown, rewritten, replaced or removed while a
// handle has it open, through the C interface and the SQL functions alike.
//
// What a reader may see is what bfile.h documents: bytes read ahead before the change, or
// what the open file holds now, or an error for an offset past its current end; a read too
// large for the read-ahead buffer is always what the open file holds now; never bytes of
// another file. After closing and opening again, the reader sees the file that the name
// now refers to.
#include "mapped_directory.h"
#include "robustness_support.h"
#include "store/read_ahead_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using robustness::file_bytes;
using robustness::Interface;

constexpr std::size_t kOriginalSize = 1000;
constexpr int kSmall = 20;
constexpr int kLarge = static_cast<int>(bfile::kReadAheadBytes);

const std::string kOriginal = file_bytes(kOriginalSize, 1);
const std::string kOther = file_bytes(kOriginalSize, 2);

struct Change {
    const char *name;
    void (*apply)(const bfile_test::ScratchDir &dir);
    std::string held_by_open_file;           // what the open descriptor reads now
    std::optional<std::string> after_reopen; // what a fresh open reads; none: missing
};

void truncate_to(const bfile_test::ScratchDir &dir, std::size_t size) {
    dir.write("photo.jpg", kOriginal.substr(0, size));
}

const Change kChanges[] = {
    {"truncated", [](const bfile_test::ScratchDir &dir) { truncate_to(dir, 400); },
     kOriginal.substr(0, 400), kOriginal.substr(0, 400)},
    {"emptied", [](const bfile_test::ScratchDir &dir) { truncate_to(dir, 0); }, "", ""},
    {"grown", [](const bfile_test::ScratchDir &dir) { dir.write("photo.jpg", kOriginal + kOther); },
     kOriginal + kOther, kOriginal + kOther},
    {"rewritten in place",
     [](const bfile_test::ScratchDir &dir) { dir.write("photo.jpg", kOther); }, kOther, kOther},
    {"replaced by a rename",
     [](const bfile_test::ScratchDir &dir) {
         dir.write("new.jpg", kOther);
         ASSERT_EQ(std::rename(dir.path("new.jpg").c_str(), dir.path("photo.jpg").c_str()), 0);
     },
     kOriginal, kOther},
    {"removed",
     [](const bfile_test::ScratchDir &dir) {
         ASSERT_EQ(std::remove(dir.path("photo.jpg").c_str()), 0);
     },
     kOriginal, std::nullopt},
};

// Checks that every byte of got, read from offset on, is what the file held before the
// change or holds now.
void expect_old_or_new(const std::string &got, std::size_t offset, const std::string &now,
                       const char *what) {
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::size_t at = offset + i;
        const bool old_byte = at < kOriginal.size() && got[i] == kOriginal[at];
        const bool new_byte = at < now.size() && got[i] == now[at];
        ASSERT_TRUE(old_byte || new_byte) << what << ": byte at offset " << at;
    }
}

// IMG maps an empty directory; each test writes photo.jpg there itself.
class FileChange : public robustness::MappedDirectory,
                   public ::testing::WithParamInterface<Interface> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(map_tree({}));
        stored_ = robustness::stored_value(db(), "'IMG'", "'photo.jpg'");
    }

    std::string stored_;
};

TEST_P(FileChange, ReadsGiveOldOrCurrentBytesAndReopenSeesTheNewFile) {
    for (const Change &change : kChanges) {
        SCOPED_TRACE(change.name);
        root_.write("photo.jpg", kOriginal);
        auto reader = robustness::make_reader(GetParam(), db(), stored_);
        ASSERT_TRUE(reader->open());
        ASSERT_EQ(reader->read(kSmall, 0).bytes, kOriginal.substr(0, kSmall));

        change.apply(root_);
        const std::string &now = change.held_by_open_file;

        // Small reads: old bytes from the read-ahead buffer, or current ones.
        bool ok = false;
        const std::string small_reads = robustness::read_to_end(*reader, kSmall, &ok);
        EXPECT_TRUE(ok || small_reads.size() > now.size())
            << "a read failed inside what the file holds";
        EXPECT_LE(small_reads.size(), std::max(kOriginal.size(), now.size()));
        expect_old_or_new(small_reads, 0, now, "small reads");

        // Large reads bypass the buffer: exactly what the open file holds.
        EXPECT_EQ(reader->read(kLarge, 0).bytes, now);
        const robustness::Chunk tail = reader->read(kLarge, 900);
        EXPECT_EQ(tail.bytes, now.size() > 900 ? now.substr(900) : "");
        EXPECT_TRUE(tail.ok || now.size() < 900) << "a read inside the file failed";
        EXPECT_TRUE(reader->close());

        robustness::expect_reads(*reader, change.after_reopen, kSmall);
    }
}

// Exactly what a reader sees of a file truncated under it: the bytes read ahead, also past
// the new end, until a read outside the buffer goes to the file and finds the new end.
TEST_P(FileChange, ATruncatedFileEndsEarlierForEveryReadThatGoesToTheFile) {
    root_.write("photo.jpg", kOriginal);
    const bool c = GetParam() == Interface::C;
    auto reader = robustness::make_reader(GetParam(), db(), stored_);
    ASSERT_TRUE(reader->open());
    EXPECT_EQ(reader->read(10, 0).bytes, kOriginal.substr(0, 10)); // reads ahead 1000 bytes
    truncate_to(root_, 5);
    struct Read {
        int wanted;
        sqlite3_int64 offset;
        bool ok;
        std::string bytes;
    } reads[] = {
        {10, 500, true, kOriginal.substr(500, 10)}, // inside the buffer: read ahead
        {5, 995, true, kOriginal.substr(995, 5)},   // the buffer's last bytes
        {10, 995, !c, ""},                          // not wholly inside: refilled, past the new end
        {kLarge, 0, true, kOriginal.substr(0, 5)},  // straight to the file
        {10, 2000, !c, ""},                         // far outside: past the end
        {10, 5, true, ""},                          // at the new end, now read from the file
        {10, 0, true, kOriginal.substr(0, 5)},
    };
    for (const Read &read : reads) {
        SCOPED_TRACE(std::to_string(read.wanted) + " at " + std::to_string(read.offset));
        const robustness::Chunk got = reader->read(read.wanted, read.offset);
        EXPECT_EQ(got.ok, read.ok);
        EXPECT_EQ(got.bytes, read.bytes);
    }
    EXPECT_TRUE(reader->close());
}

// A large read learns the file's size and sizes later reads by it (read_ahead_file.h):
// after the file shrinks or grows under the reader, every large read is still exactly
// what the open file holds now, inside the size learned before and past it.
TEST_P(FileChange, LargeReadsFollowAFileThatShrinksOrGrows) {
    const std::size_t block = bfile::kReadAheadBytes;
    const std::string before = file_bytes(4 * block, 1);
    const struct {
        const char *name;
        std::string now; // what the file holds after the change
    } changes[] = {
        {"shrunk inside a read", before.substr(0, block + block / 2)},
        {"shrunk to a read's start", before.substr(0, 2 * block)},
        {"emptied", ""},
        {"grown", before + file_bytes(2 * block, 2)},
    };
    const struct {
        std::size_t wanted, offset;
    } reads[] = {
        {block, block},         {block, 2 * block}, {block, 3 * block},
        {3 * block, 2 * block}, {6 * block, 0},     {block, 5 * block},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        root_.write("photo.jpg", before);
        auto reader = robustness::make_reader(GetParam(), db(), stored_);
        ASSERT_TRUE(reader->open());
        ASSERT_EQ(reader->read(static_cast<int>(block), 0).bytes, before.substr(0, block));
        root_.write("photo.jpg", change.now);
        for (const auto &read : reads) {
            SCOPED_TRACE("read of " + std::to_string(read.wanted) + " at " +
                         std::to_string(read.offset));
            const robustness::Chunk got = reader->read(static_cast<int>(read.wanted),
                                                       static_cast<sqlite3_int64>(read.offset));
            EXPECT_EQ(got.bytes, read.offset < change.now.size()
                                     ? change.now.substr(read.offset, read.wanted)
                                     : "");
            EXPECT_TRUE(got.ok || read.offset > change.now.size())
                << "a read inside the file failed";
        }
        EXPECT_TRUE(reader->close());
    }
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, FileChange, robustness::both_interfaces(),
                         robustness::interface_test_name);

} // namespace
