// alias_change_test.cpp - the alias of open files re-mapped or deleted, through the C
// interface and the SQL functions alike.
//
// A file that is open stays the file it was when opened, whatever becomes of its alias;
// the next open follows the alias as it is then.
#include "robustness_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using robustness::file_bytes;
using robustness::Interface;

constexpr int kChunk = 20;

class AliasChange : public ::testing::TestWithParam<Interface> {
  protected:
    void SetUp() override {
        first_.write("photo.jpg", kFirst);
        second_.write("photo.jpg", kSecond);
        ASSERT_EQ(db_.load(), SQLITE_OK);
        ASSERT_EQ(db_.exec("SELECT BFILE_CREATE_DIRECTORY('IMG', '" + first_.path() + "')"), "");
        stored_ = robustness::stored_value(db_.get(), "'IMG'", "'photo.jpg'");
    }

    const std::string kFirst = file_bytes(300, 1);
    const std::string kSecond = file_bytes(500, 2);
    bfile_test::ScratchDir first_, second_;
    bfile_test::Connection db_;
    std::string stored_;
};

TEST_P(AliasChange, OpenFilesKeepTheirFileAndTheNextOpenFollowsTheAlias) {
    struct Case {
        const char *label;
        std::string sql;
        std::optional<std::string> after_reopen; // none: the file counts as missing
    } cases[] = {
        {"re-mapped", "SELECT BFILE_REPLACE_DIRECTORY('IMG', '" + second_.path() + "')", kSecond},
        {"re-mapped by plain SQL",
         "UPDATE BFILE_DIRECTORY SET directory = '" + second_.path() + "' WHERE alias = 'IMG'",
         kSecond},
        {"mapped to a missing directory",
         "SELECT BFILE_REPLACE_DIRECTORY('IMG', '" + second_.path("gone") + "')", std::nullopt},
        {"deleted", "DELETE FROM BFILE_DIRECTORY WHERE alias = 'IMG'", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(db_.exec("SELECT BFILE_REPLACE_DIRECTORY('IMG', '" + first_.path() + "')"), "");
        auto reader = robustness::make_reader(GetParam(), db_.get(), stored_);
        ASSERT_TRUE(reader->open());
        EXPECT_EQ(reader->read(kChunk, 0).bytes, kFirst.substr(0, kChunk));

        ASSERT_EQ(db_.exec(c.sql), "");
        bool ok = false;
        EXPECT_EQ(robustness::read_to_end(*reader, kChunk, &ok), kFirst);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(reader->close());

        robustness::expect_reads(*reader, c.after_reopen, kChunk);
    }
}

INSTANTIATE_TEST_SUITE_P(BothInterfaces, AliasChange, robustness::both_interfaces(),
                         robustness::interface_test_name);

} // namespace
