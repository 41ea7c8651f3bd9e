// object_store_test.cpp - the SQL functions and the C calls over "s3://" directories served
// by the object store in memory (fake_object_server.h), in what only an object store shows:
// what a database may name reaches no server; the settings and the credentials of a
// registration; sizes claimed, versions mixed, hostile listings; and every request of a
// fixed run of calls failing in turn, in every way a server or a network fails, gives the
// right value or a clean error. What every kind of store answers alike, objects too, is
// store_conformance_test.cpp's.
#include "base/uri_encoding.h"
#include "core.h"
#include "fake_object_server.h"
#include "scripted_http_server.h"
#include "store/s3/s3_client.h"
#include "store/s3/s3_kind.h"
#include "store/s3/s3_location.h"
#include "store_tree.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using bfile::BodySink;
using bfile::HttpRequest;
using bfile::HttpResponse;
using bfile_test::big_bytes;
using bfile_test::FakeObjectServer;
using bfile_test::name_of;
using bfile_test::query;
using bfile_test::query_rows;

constexpr char kBucket[] = "photos";
constexpr char kPrefix[] = "img/";
constexpr char kSettings[] = R"({"endpoint":"http://127.0.0.1:9","credentials":"none"})";
// Settings for runs that fail on purpose: one retry, short timeouts.
constexpr char kQuickSettings[] =
    R"({"endpoint":"http://127.0.0.1:9","credentials":"none",)"
    R"("retries":1,"connect_timeout_ms":100,"request_timeout_ms":500})";

struct TreeFile {
    std::string name;
    std::string bytes;
    std::int64_t mtime;
};

// The tree of store_tree.h, each file a minute and a second after the one before it.
const std::vector<TreeFile> &tree() {
    static const std::vector<TreeFile> files = [] {
        std::vector<TreeFile> made;
        for (const auto &[name, bytes] : bfile_test::tree()) {
            made.push_back(
                {name, bytes, bfile_test::kFakeObjectMtime + 61 * std::int64_t(made.size())});
        }
        return made;
    }();
    return files;
}

std::vector<std::chrono::milliseconds> &waits() {
    static std::vector<std::chrono::milliseconds> asked;
    return asked;
}

// Retries wait for nothing here; what they were asked to wait is kept.
void record_wait(std::chrono::milliseconds wait) {
    waits().push_back(wait);
}

void write_local(const std::string &root, const TreeFile &file) {
    const std::filesystem::path path = std::filesystem::path(root) / file.name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << file.bytes;
    const struct timespec times[2] = {{file.mtime, 0}, {file.mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Loads the extension into db, registers s3://photos/ with settings, and maps IMG to the
// objects and LOC to the local directory.
void connect(sqlite3 *db, const std::string &settings, const std::string &local) {
    char *error = nullptr;
    ASSERT_EQ(bfile::load(db, &error), SQLITE_OK) << (error != nullptr ? error : "");
    EXPECT_EQ(query_rows(db, "SELECT BFILE_REGISTER_STORE('s3://photos/', '" + settings +
                                 "'), BFILE_CREATE_DIRECTORY('IMG', 's3://photos/img/'),"
                                 " BFILE_CREATE_DIRECTORY('LOC', '" +
                                 local + "')"),
              std::vector<std::string>{"NULL|NULL|NULL"});
}

std::string name_of(const char *alias, const std::string &name) {
    return std::string("BFILE_NAME('") + alias + "', '" + name + "')";
}

// The BFILE that the SQL expression bfile gives, for the C calls (null when it fails).
sqlite3_bfile *c_bfile_of(sqlite3 *db, const std::string &bfile) {
    sqlite3_stmt *stmt = nullptr;
    sqlite3_bfile *file = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT " + bfile).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        bfile::api::column_bfile(stmt, 0, &file);
    }
    sqlite3_finalize(stmt);
    return file;
}

std::string joined(const std::vector<std::string> &rows) {
    std::string text;
    for (const std::string &row : rows) {
        text += row + "\n";
    }
    return text;
}

// The ways a request fails, each as a server or the network would fail it.
enum class Fault {
    Unavailable,   // 503 SlowDown
    RetryAfter,    // 500 with Retry-After: 1
    Reset,         // the connection breaks after half the body
    Truncated,     // the body ends before its Content-Length
    Changed,       // 412 PreconditionFailed
    Stall,         // the low-speed limit or a timeout
    WholeForRange, // a ranged GET answered with the whole object
    Denied,        // 403 AccessDenied
    ExpiredToken,  // 403 ExpiredToken
    NoSuchBucket,  // 404 NoSuchBucket
};

const char *fault_name(Fault fault) {
    static const char *const kNames[] = {
        "503",   "500 Retry-After", "reset", "truncated",        "412",
        "stall", "200 to a range",  "403",   "403 ExpiredToken", "404 NoSuchBucket"};
    return kNames[static_cast<int>(fault)];
}

bool fail_with(long http_code, const std::string &code, const HttpRequest &request,
               HttpResponse *response) {
    response->http_code = http_code;
    response->transfer = HttpResponse::Transfer::Complete;
    response->headers.emplace_back("content-type", "application/xml");
    // As S3 does, a HEAD's error has no body, and so no code.
    if (std::string_view(request.method) != "HEAD") {
        response->body = bfile_test::error_body(code);
    }
    return true;
}

// Answers request in the server's place, failing as fault says; false when fault does not
// apply to request (a whole answer to a request that asks no range).
bool inject(const FakeObjectServer &server, Fault fault, const HttpRequest &request,
            HttpResponse *response, BodySink *sink) {
    switch (fault) {
    case Fault::Unavailable:
        return fail_with(503, "SlowDown", request, response);
    case Fault::RetryAfter:
        response->headers.emplace_back("retry-after", "1");
        return fail_with(500, "InternalError", request, response);
    case Fault::Changed:
        return fail_with(412, "PreconditionFailed", request, response);
    case Fault::Denied:
        return fail_with(403, "AccessDenied", request, response);
    case Fault::ExpiredToken:
        return fail_with(403, "ExpiredToken", request, response);
    case Fault::NoSuchBucket:
        return fail_with(404, "NoSuchBucket", request, response);
    case Fault::Stall:
        response->transfer = HttpResponse::Transfer::TimedOut;
        response->error = "Operation too slow";
        return true;
    case Fault::Reset:
    case Fault::Truncated: {
        std::string body;
        *response = server.answer(request, &body);
        bfile_test::deliver(std::string_view(body).substr(0, body.size() / 2), sink, response);
        if (response->transfer == HttpResponse::Transfer::Complete) {
            response->transfer = fault == Fault::Reset ? HttpResponse::Transfer::Reset
                                                       : HttpResponse::Transfer::Partial;
            response->error = "the body broke off";
        }
        return true;
    }
    case Fault::WholeForRange: {
        HttpRequest whole = request;
        const auto range =
            std::remove_if(whole.headers.begin(), whole.headers.end(),
                           [](const std::string &h) { return h.rfind("Range:", 0) == 0; });
        if (range == whole.headers.end()) {
            return false;
        }
        whole.headers.erase(range, whole.headers.end());
        std::string body;
        *response = server.answer(whole, &body);
        bfile_test::deliver(body, sink, response);
        return true;
    }
    }
    return false;
}

class ObjectStoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { bfile::set_http_retry_wait(record_wait); }
    static void TearDownTestSuite() { bfile::set_http_retry_wait(nullptr); }

    void SetUp() override {
        waits().clear();
        server_.add_bucket(kBucket);
        for (const TreeFile &file : tree()) {
            write_local(local_.path(), file);
            server_.put(kBucket, kPrefix + file.name, file.bytes, file.mtime);
        }
        connect(db_.get(), kSettings, local_.path());
    }

    std::vector<std::string> rows(const std::string &sql) { return query_rows(db_.get(), sql); }
    std::size_t requests() const { return server_.requests().size(); }
    // Fails request number index (from 0, over the server's life) as fault says.
    void fail_request(std::size_t index, Fault fault) {
        server_.set_fault([this, index, fault](std::size_t at, const HttpRequest &request,
                                               HttpResponse *response, BodySink *sink) {
            return at == index && inject(server_, fault, request, response, sink);
        });
    }

    FakeObjectServer server_;
    bfile_test::ScratchDir local_;
    bfile_test::Connection db_;
};

// A listing asks for pages of as many keys as its store is set to.
TEST_F(ObjectStoreTest, ListingsAskForPagesOfTheKeysSet) {
    for (const int page_keys : {1000, 2}) {
        bfile::s3_store_of(bfile::attach_state(db_.get())->stores().scope_of(bfile::s3_kind()))
            .set_list_page_keys(page_keys);
        bfile::attach_state(db_.get())->aliases().clear();
        const std::size_t before = requests();
        for (const char *recursive : {"0", "1"}) {
            EXPECT_GT(
                rows(std::string("SELECT name FROM BFILE_LIST('IMG', ") + recursive + ")").size(),
                5U);
        }
        const std::string asked = "max-keys=" + std::to_string(page_keys);
        EXPECT_GT(requests(), before);
        EXPECT_TRUE(std::all_of(server_.requests().begin() + static_cast<std::ptrdiff_t>(before),
                                server_.requests().end(),
                                [&](const FakeObjectServer::Request &request) {
                                    return request.url.find(asked) != std::string::npos;
                                }));
    }
}

// An object that claims more than S3's largest (5 TiB), or than its registration's
// max_object_size, is refused wherever the claim arrives (a HEAD, the first answer of a
// GET), naming the size: nothing opens it, sizes it or reads it by that size, and
// BFILE_STATUS calls it unreadable. A claim of the largest itself is believed.
TEST_F(ObjectStoreTest, AnObjectClaimingMoreThanItMayHoldIsRefusedNamingItsSize) {
    constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;
    server_.put_sparse(kBucket, "img/huge.bin", "huge", 6 * kTiB);
    server_.put_sparse(kBucket, "img/largest.bin", "largest", 5 * kTiB);
    const std::string six = "'IMG/huge.bin': the store claims a size of 6597069766656 bytes, "
                            "above max_object_size (5497558138880 bytes)";
    const std::string fifteen =
        "'IMG/notes.txt': the store claims a size of 15 bytes, above max_object_size (14 bytes)";
    const struct {
        const char *max_object_size; // the setting, or null for none
        const char *name;
        const char *call;
        std::string result;
    } cases[] = {
        {nullptr, "huge.bin", "BFILE_OPEN(%)", "BFILE_OPEN: cannot open " + six},
        {nullptr, "huge.bin", "BFILE_CONTENT(%)", "BFILE_CONTENT: cannot open " + six},
        {nullptr, "huge.bin", "BFILE_CONTENT(%, 4, 0)", "BFILE_CONTENT: cannot open " + six},
        {nullptr, "huge.bin", "BFILE_SHA256(%)", "BFILE_SHA256: cannot open " + six},
        {nullptr, "huge.bin", "BFILE_MIME(%)", "BFILE_MIME: cannot open " + six},
        {nullptr, "huge.bin", "BFILE_SIZE(%)", "BFILE_SIZE: cannot look up " + six},
        {nullptr, "huge.bin", "BFILE_EXISTS(%)", "BFILE_EXISTS: cannot look up " + six},
        {nullptr, "huge.bin", "BFILE_STATUS(%)", "unreadable"},
        {nullptr, "largest.bin", "BFILE_SIZE(%)", "5497558138880"},
        {nullptr, "largest.bin", "BFILE_CONTENT(%, 7, 0)", "largest"},
        {nullptr, "largest.bin", "BFILE_READ(BFILE_OPEN(%), 7, 0)", "largest"},
        {nullptr, "largest.bin", "BFILE_CONTENT(%)",
         "BFILE_CONTENT: 5497558138880 bytes are more than the length limit of 1000000000 "
         "bytes; read the file in chunks with BFILE_OPEN and BFILE_READ"},
        {"14", "notes.txt", "BFILE_OPEN(%)", "BFILE_OPEN: cannot open " + fifteen},
        {"14", "notes.txt", "BFILE_CONTENT(%)", "BFILE_CONTENT: cannot open " + fifteen},
        {"14", "notes.txt", "BFILE_SHA256(%)", "BFILE_SHA256: cannot open " + fifteen},
        {"14", "notes.txt", "BFILE_SIZE(%)", "BFILE_SIZE: cannot look up " + fifteen},
        {"14", "with space.txt", "BFILE_CONTENT(%)", "spaced\n"},
        {"15", "notes.txt", "BFILE_CONTENT(%)", "hello, objects\n"},
        {"15", "notes.txt", "BFILE_SIZE(%)", "15"},
    };
    for (const auto &c : cases) {
        std::string settings = kSettings;
        if (c.max_object_size != nullptr) {
            settings.insert(settings.size() - 1,
                            std::string(",\"max_object_size\":") + c.max_object_size);
        }
        ASSERT_EQ(rows("SELECT BFILE_REGISTER_STORE('s3://photos/', '" + settings + "')"),
                  std::vector<std::string>{"NULL"});
        bfile::attach_state(db_.get())->aliases().clear(); // no HEAD answer kept
        const std::string call(c.call);
        const std::size_t at = call.find('%');
        const std::string sql =
            "SELECT " + call.substr(0, at) + name_of("IMG", c.name) + call.substr(at + 1);
        EXPECT_EQ(rows(sql), std::vector<std::string>{c.result}) << settings << ": " << sql;
    }

    // The C calls: the size and the open refused alike, for a reason that names the size.
    ASSERT_EQ(
        rows(R"(SELECT BFILE_REGISTER_STORE('s3://photos/', '{"endpoint":"http://127.0.0.1:9",)"
             R"("credentials":"none","max_object_size":14}'))"),
        std::vector<std::string>{"NULL"});
    sqlite3_bfile *notes = c_bfile_of(db_.get(), name_of("IMG", "notes.txt"));
    ASSERT_NE(notes, nullptr);
    sqlite3_int64 size = -1;
    EXPECT_EQ(bfile::api::size(notes, &size), SQLITE_ERROR);
    EXPECT_EQ(std::string(bfile::api::errmsg(notes)),
              "sqlite3_bfile_size: cannot look up " + fifteen);
    EXPECT_EQ(bfile::api::open(notes), SQLITE_ERROR);
    EXPECT_EQ(std::string(bfile::api::errmsg(notes)), "sqlite3_bfile_open: cannot open " + fifteen);
    EXPECT_EQ(bfile::api::final(notes), SQLITE_OK);
}

/// The blob of column col of the statement's current row.
std::string column_bytes(sqlite3_stmt *stmt, int col) {
    const void *data = sqlite3_column_blob(stmt, col);
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char *>(data),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

// Steps "SELECT first, second" once with ?1 bound to a bHdl of alias/big.bin, and hands the
// row to check; closes the bHdl after, unless the statement did.
void on_row_of_big(sqlite3 *db, const char *alias, const std::string &first,
                   const std::string &second, const std::function<void(sqlite3_stmt *)> &check) {
    const sqlite3_int64 bhdl =
        query(db, "SELECT BFILE_OPEN(" + name_of(alias, "big.bin") + ")").number;
    ASSERT_GT(bhdl, 0) << alias;
    sqlite3_stmt *stmt = nullptr;
    const std::string sql = "SELECT " + first + ", " + second;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    sqlite3_bind_int64(stmt, 1, bhdl);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sqlite3_errmsg(db);
    check(stmt);
    sqlite3_finalize(stmt);
    query(db, "SELECT BFILE_CLOSE_ALL()");
}

// A small read of an object is shown from the object file's own window, not from a copy of
// it: two reads inside one window are shown from one span of memory, where a local file's
// second read, beyond its read-ahead buffer, is shown from another buffer.
TEST_F(ObjectStoreTest, SmallReadsShowTheObjectFilesWindowItself) {
    constexpr std::ptrdiff_t kApart = 65636; // beyond a read-ahead buffer, inside a window
    for (const char *alias : {"IMG", "LOC"}) {
        on_row_of_big(
            db_.get(), alias, "BFILE_READ(?1, 80, 0)",
            "BFILE_READ(?1, 80, " + std::to_string(kApart) + ")", [&](sqlite3_stmt *stmt) {
                EXPECT_EQ(column_bytes(stmt, 0), big_bytes().substr(0, 80));
                EXPECT_EQ(column_bytes(stmt, 1), big_bytes().substr(kApart, 80));
                const auto *first = static_cast<const char *>(sqlite3_column_blob(stmt, 0));
                const auto *second = static_cast<const char *>(sqlite3_column_blob(stmt, 1));
                EXPECT_EQ(second - first == kApart, std::string(alias) == "IMG") << alias;
            });
    }
}

// Small reads after a large one that filled the window anew give the bytes now there, not
// those that the window held before.
TEST_F(ObjectStoreTest, SmallReadsAfterALargeOneGiveTheObjectsBytes) {
    constexpr std::size_t kWindowEnd = std::size_t{1} << 20;
    const std::pair<std::size_t, std::size_t> reads[] = {
        {80, 0}, {65536, kWindowEnd - 100}, {80, 80}, {80, kWindowEnd + 80}};
    for (const char *alias : {"IMG", "LOC"}) {
        const std::string bhdl = std::to_string(
            query(db_.get(), "SELECT BFILE_OPEN(" + name_of(alias, "big.bin") + ")").number);
        for (const auto &[amount, offset] : reads) {
            EXPECT_TRUE(query(db_.get(), "SELECT BFILE_READ(" + bhdl + ", " +
                                             std::to_string(amount) + ", " +
                                             std::to_string(offset) + ")")
                            .bytes == big_bytes().substr(offset, amount))
                << alias << " " << amount << " at " << offset;
        }
        query(db_.get(), "SELECT BFILE_CLOSE(" + bhdl + ")");
    }
}

// A result shown from the window keeps its bytes while the same statement reads on, in the
// window, past its end, elsewhere or in a large piece, or closes the file.
TEST_F(ObjectStoreTest, AResultKeepsItsBytesWhileTheStatementReadsOnOrCloses) {
    constexpr std::size_t kWindowEnd = std::size_t{1} << 20;
    const auto read = [](std::size_t amount, std::size_t offset) {
        return "BFILE_READ(?1, " + std::to_string(amount) + ", " + std::to_string(offset) + ")";
    };
    const struct {
        const char *label;
        std::string second_column; // evaluated after BFILE_READ(?1, 80, 0) in the same row
        std::string second_bytes;  // what it gives
    } cases[] = {
        {"a read inside the window", read(80, 40), big_bytes().substr(40, 80)},
        {"a read that runs past the window's end", read(80, kWindowEnd - 16),
         big_bytes().substr(kWindowEnd - 16, 80)},
        {"a read in another window", read(80, kWindowEnd + 51200),
         big_bytes().substr(kWindowEnd + 51200, 80)},
        {"a large read past the window's end", read(65536, kWindowEnd - 100),
         big_bytes().substr(kWindowEnd - 100, 65536)},
        {"closing the file", "BFILE_CLOSE(?1)", ""},
    };
    for (const char *alias : {"IMG", "LOC"}) {
        for (const auto &c : cases) {
            on_row_of_big(db_.get(), alias, read(80, 0), c.second_column, [&](sqlite3_stmt *stmt) {
                EXPECT_EQ(column_bytes(stmt, 0), big_bytes().substr(0, 80)) << alias << c.label;
                EXPECT_EQ(column_bytes(stmt, 1), c.second_bytes) << alias << c.label;
            });
        }
    }
}

// A server or a cache that ignores If-Match answers with the version it holds now: a call
// begun on one version fails as changed rather than give bytes of two, from a bHdl, a
// whole read, a hash or a look at the start alike.
TEST_F(ObjectStoreTest, AServerThatIgnoresIfMatchMixesNoVersions) {
    const std::string changed = "': the object changed since it was opened";
    const std::string bhdl = std::to_string(
        query(db_.get(), "SELECT BFILE_OPEN(" + name_of("IMG", "big.bin") + ")").number);
    ASSERT_EQ(query(db_.get(), "SELECT BFILE_READ(" + bhdl + ", 80, 0)").bytes,
              big_bytes().substr(0, 80));
    const struct {
        const char *name;
        std::string sql;
        std::string key;
        std::string replacement; // put just before the request numbered replaced_at
        std::size_t replaced_at; // from the call's first
        bool reset_first;        // the first answer breaks off half way, and is resumed
        bool no_etag;            // the answers after the first name no ETag: the size tells
        std::string error;
    } cases[] = {
        {"a bHdl's refill", "SELECT BFILE_READ(" + bhdl + ", 80, " + std::to_string(1 << 20) + ")",
         "big.bin", std::string(big_bytes().size(), 'n'), 0, false, false,
         "BFILE_READ: cannot read 'IMG/big.bin" + changed},
        {"a hash reading on", "SELECT BFILE_SHA256(" + name_of("IMG", "big.bin") + ")", "big.bin",
         std::string(big_bytes().size(), 'n'), 1, false, false,
         "BFILE_SHA256: cannot read 'IMG/big.bin" + changed},
        {"a whole read resumed", "SELECT BFILE_CONTENT(" + name_of("IMG", "notes.txt") + ")",
         "notes.txt", "HELLO, OBJECTS\n", 1, true, false,
         "BFILE_CONTENT: cannot open 'IMG/notes.txt" + changed},
        {"a look at the start resumed, of another size",
         "SELECT BFILE_MIME(" + name_of("IMG", "notes.txt") + ")", "notes.txt",
         "hello, objects and more\n", 1, true, true,
         "BFILE_MIME: cannot open 'IMG/notes.txt" + changed},
    };
    for (const auto &c : cases) {
        bfile::attach_state(db_.get())->aliases().clear(); // no HEAD answer kept
        const std::size_t first = requests();
        server_.set_fault([&](std::size_t at, const HttpRequest &request, HttpResponse *response,
                              BodySink *sink) {
            if (at == first + c.replaced_at) {
                server_.put(kBucket, kPrefix + c.key, c.replacement);
            }
            HttpRequest ignored = request;
            ignored.headers.erase(std::remove_if(ignored.headers.begin(), ignored.headers.end(),
                                                 [](const std::string &header) {
                                                     return header.rfind("If-Match:", 0) == 0;
                                                 }),
                                  ignored.headers.end());
            std::string body;
            *response = server_.answer(ignored, &body);
            if (c.no_etag && at != first) {
                response->headers.erase(
                    std::remove_if(response->headers.begin(), response->headers.end(),
                                   [](const auto &header) { return header.first == "etag"; }),
                    response->headers.end());
            }
            const bool broken = c.reset_first && at == first;
            bfile_test::deliver(broken ? std::string_view(body).substr(0, body.size() / 2)
                                       : std::string_view(body),
                                sink, response);
            if (broken) {
                response->transfer = HttpResponse::Transfer::Reset;
            }
            return true;
        });
        const bfile_test::Outcome got = query(db_.get(), c.sql);
        EXPECT_EQ(got.error, c.error) << c.name;
        EXPECT_GT(requests(), first + c.replaced_at) << c.name;
        server_.set_fault(nullptr);
    }
}

// A reader that streams through an object has the window after the next one asked for in
// the background: the same requests, each byte of one version, the reads and the requests
// overlapping.
TEST_F(ObjectStoreTest, AStreamingReaderHasTheNextWindowReadAhead) {
    std::string bytes(7 << 19, '\0'); // 3.5 MiB
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    server_.put(kBucket, "img/stream.bin", bytes);
    const std::thread::id reader = std::this_thread::get_id();
    std::vector<std::pair<std::string, bool>> ranges; // each GET's range, and whether the
                                                      // reader's thread asked it
    server_.set_fault([&](std::size_t, const HttpRequest &request, HttpResponse *, BodySink *) {
        for (const std::string &header : request.headers) {
            if (header.rfind("Range: ", 0) == 0) {
                ranges.emplace_back(header.substr(7), std::this_thread::get_id() == reader);
            }
        }
        return false;
    });
    const sqlite3_int64 bhdl =
        query(db_.get(), "SELECT BFILE_OPEN(" + name_of("IMG", "stream.bin") + ")").number;
    ASSERT_GT(bhdl, 0);
    std::string error;
    const std::string read = bfile_test::read_in_pieces(db_.get(), bhdl, 80, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(read == bytes) << read.size();
    // Closing waits for a request still out, so that the record is whole.
    EXPECT_EQ(rows("SELECT BFILE_CLOSE(" + std::to_string(bhdl) + ")"),
              std::vector<std::string>{"NULL"});
    const std::vector<std::pair<std::string, bool>> expected = {
        {"bytes=0-1048575", true},
        {"bytes=1048576-2097151", true},
        {"bytes=2097152-3145727", false},
        {"bytes=3145728-3670015", false},
    };
    EXPECT_EQ(ranges, expected);
}

// Only the host names servers: a directory that no registration serves, or that breaks
// the rules of locations, sends no request at all.
TEST_F(ObjectStoreTest, WhatTheDatabaseNamesReachesNoServer) {
    const std::size_t before = requests();
    EXPECT_EQ(rows("SELECT BFILE_CREATE_DIRECTORY('OFF', 's3://elsewhere/img/'),"
                   " BFILE_STATUS(BFILE_NAME('OFF', 'a.jpg'))"),
              std::vector<std::string>{"NULL|offline"});
    EXPECT_EQ(rows("INSERT INTO BFILE_DIRECTORY(alias, directory) VALUES"
                   " ('UP', 's3://UPPER/'), ('DOTS', 's3://photos/../x/'),"
                   " ('ESC', 's3://photos/a/%2e%2e/');"
                   "SELECT BFILE_STATUS(BFILE_NAME('UP', 'a.jpg')),"
                   " BFILE_STATUS(BFILE_NAME('DOTS', 'a.jpg')),"
                   " BFILE_STATUS(BFILE_NAME('ESC', 'a.jpg'))"),
              std::vector<std::string>{"unmapped|unmapped|unmapped"});
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(rows("SELECT BFILE_CREATE_DIRECTORY('X', 's3://photos/a/../b/')"),
              std::vector<std::string>{"BFILE_CREATE_DIRECTORY: the prefix must not hold '.', "
                                       "'..' or empty components"});
}

TEST_F(ObjectStoreTest, AMissingBucketIsOffline) {
    EXPECT_EQ(rows("SELECT BFILE_REGISTER_STORE('s3://absent/', '" + std::string(kSettings) +
                   "'), BFILE_CREATE_DIRECTORY('ABS', 's3://absent/'),"
                   " BFILE_STATUS(BFILE_NAME('ABS', 'a.jpg'))"),
              std::vector<std::string>{"NULL|NULL|offline"});
}

TEST_F(ObjectStoreTest, LockedRootsBoundObjectLocations) {
    ASSERT_EQ(rows("SELECT BFILE_CREATE_DIRECTORY('EVIL', 's3://photos/img_evil/'),"
                   " BFILE_CREATE_DIRECTORY('SUB', 's3://photos/img/sub/')"),
              std::vector<std::string>{"NULL|NULL"});
    server_.put(kBucket, "img_evil/a.jpg", "evil");
    const std::string statuses = "SELECT BFILE_STATUS(BFILE_NAME('IMG', 'a.jpg')),"
                                 " BFILE_STATUS(BFILE_NAME('SUB', 'x.txt')),"
                                 " BFILE_STATUS(BFILE_NAME('EVIL', 'a.jpg')),"
                                 " BFILE_STATUS(BFILE_NAME('LOC', 'a.jpg'))";
    bfile_test::Connection local_only;
    connect(local_only.get(), kSettings, local_.path());
    ASSERT_EQ(query_rows(local_only.get(), "SELECT BFILE_CREATE_DIRECTORY('EVIL', "
                                           "'s3://photos/img_evil/'), BFILE_CREATE_DIRECTORY("
                                           "'SUB', 's3://photos/img/sub/')"),
              std::vector<std::string>{"NULL|NULL"});

    ASSERT_EQ(rows("SELECT BFILE_LOCK_ROOTS('s3://photos/img/')"),
              std::vector<std::string>{"NULL"});
    EXPECT_EQ(rows(statuses), std::vector<std::string>{"ok|ok|refused|refused"});
    EXPECT_EQ(
        rows("SELECT BFILE_CREATE_DIRECTORY('EVIL2', 's3://photos/img_evil/')"),
        std::vector<std::string>{
            "BFILE_CREATE_DIRECTORY: the directory of alias 'EVIL2' is outside the locked roots"});

    ASSERT_EQ(query_rows(local_only.get(), "SELECT BFILE_LOCK_ROOTS('" + local_.path() + "')"),
              std::vector<std::string>{"NULL"});
    const std::size_t before = requests();
    EXPECT_EQ(query_rows(local_only.get(), statuses),
              std::vector<std::string>{"refused|refused|refused|ok"});
    EXPECT_EQ(requests(), before);
}

TEST_F(ObjectStoreTest, RegisteringRefusesBadSettings) {
    const struct {
        const char *settings;
        const char *error;
    } cases[] = {
        {R"({"endpoint":"http://127.0.0.1:9","colour":"red"})", "unknown setting 'colour'"},
        {R"({"region":"us-east-1"})", "the setting 'endpoint' is required"},
        {R"({"endpoint":"http://127.0.0.1:9","retries":11})",
         "the setting 'retries' must be an integer from 0 to 10"},
        {R"({"endpoint":"http://127.0.0.1:9","endpoint":"http://127.0.0.1:10"})",
         "the setting 'endpoint' is given twice"},
        {R"({"endpoint":"http://127.0.0.1:9","access_key_id":"AKID","secret_access_key":"s"})",
         "secrets are not taken in SQL; use \"credentials\": \"environment\" or the C interface"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            rows(std::string("SELECT BFILE_REGISTER_STORE('s3://other/', '") + c.settings + "')"),
            std::vector<std::string>{std::string("BFILE_REGISTER_STORE: ") + c.error})
            << c.settings;
    }
    ASSERT_EQ(rows("SELECT BFILE_LOCK_MAPPINGS()"), std::vector<std::string>{"NULL"});
    EXPECT_EQ(
        rows("SELECT BFILE_REGISTER_STORE('s3://other/', '" + std::string(kSettings) + "')"),
        std::vector<std::string>{"BFILE_REGISTER_STORE: mappings are locked on this connection"});
}

TEST_F(ObjectStoreTest, ThePolicyNamesTheStoresAndNoSecret) {
    const std::string photos = R"({"location":"s3://photos/","endpoint":"http://127.0.0.1:9",)"
                               R"("region":"us-east-1","credentials":"none",)"
                               R"("max_list_entries":1000000,"max_object_size":5497558138880})";
    EXPECT_NE(query(db_.get(), "SELECT BFILE_POLICY()").bytes.find(R"("stores":[)" + photos + "]"),
              std::string::npos);
    char *error = nullptr;
    ASSERT_EQ(bfile::api::register_store(db_.get(), "s3://vault/",
                                         R"({"endpoint":"http://127.0.0.1:9",)"
                                         R"("access_key_id":"AKIDINLINE",)"
                                         R"("secret_access_key":"inline-secret-value"})",
                                         &error),
              SQLITE_OK)
        << (error != nullptr ? error : "");
    const std::string policy = query(db_.get(), "SELECT BFILE_POLICY()").bytes;
    EXPECT_NE(policy.find(R"("stores":[)" + photos +
                          R"(,{"location":"s3://vault/","endpoint":"http://127.0.0.1:9",)"
                          R"("region":"us-east-1","credentials":"inline",)"
                          R"("max_list_entries":1000000,"max_object_size":5497558138880}])"),
              std::string::npos)
        << policy;
    EXPECT_EQ(policy.find("inline-secret-value"), std::string::npos) << policy;
}

// What the credentials callback was asked, in order (its bRefresh).
std::vector<int> &credentials_asked() {
    static std::vector<int> asked;
    return asked;
}

int give_keys(void *, int refresh, char **key_id, char **secret, char **token) {
    credentials_asked().push_back(refresh);
    const int n = static_cast<int>(credentials_asked().size());
    *key_id = sqlite3_mprintf("AKID%d", n);
    *secret = sqlite3_mprintf("secret%d", n);
    *token = sqlite3_mprintf("token%d", n);
    return SQLITE_OK;
}

// The callback is asked at the first request, and again, with bRefresh 1, when a signed
// request is answered that its token expired; the request is then made again.
TEST_F(ObjectStoreTest, TheCredentialsCallbackIsAskedAgainWhenTheTokenExpires) {
    credentials_asked().clear();
    ASSERT_EQ(bfile::api::store_credentials(db_.get(), "s3://photos/", give_keys, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_NE(query(db_.get(), "SELECT BFILE_POLICY()").bytes.find(R"("credentials":"callback")"),
              std::string::npos);
    std::vector<std::string> signed_by;
    server_.set_fault(
        [&](std::size_t at, const HttpRequest &request, HttpResponse *response, BodySink *sink) {
            signed_by.push_back(request.credentials != nullptr
                                    ? request.sigv4 + " " + request.credentials->key_id
                                    : "unsigned");
            return at == 0 && inject(server_, Fault::ExpiredToken, request, response, sink);
        });
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_CONTENT(" + name_of("IMG", "notes.txt") + ")").bytes,
              "hello, objects\n");
    EXPECT_EQ(credentials_asked(), (std::vector<int>{0, 1}));
    EXPECT_EQ(signed_by, (std::vector<std::string>{"aws:amz:us-east-1:s3 AKID1",
                                                   "aws:amz:us-east-1:s3 AKID2"}));
    const auto &headers = server_.requests().back().headers;
    EXPECT_NE(std::find(headers.begin(), headers.end(), "x-amz-security-token: token2"),
              headers.end());
}

// Roots of an object store follow its rules, and a lock only narrows.
TEST_F(ObjectStoreTest, ObjectRootsFollowTheRulesAndOnlyNarrow) {
    EXPECT_EQ(rows("SELECT BFILE_LOCK_ROOTS('s3://Photos/')"),
              std::vector<std::string>{"BFILE_LOCK_ROOTS: root 's3://Photos/': the bucket name "
                                       "must hold only lower-case letters, digits, '.' and '-'"});
    ASSERT_EQ(rows("SELECT BFILE_LOCK_ROOTS('s3://photos/img/')"),
              std::vector<std::string>{"NULL"});
    EXPECT_EQ(rows("SELECT BFILE_LOCK_ROOTS('s3://photos/other/')"),
              std::vector<std::string>{
                  "BFILE_LOCK_ROOTS: root 's3://photos/other/' is not beneath the locked roots"});
    EXPECT_EQ(rows("SELECT BFILE_LOCK_ROOTS('s3://photos/img/sub')"),
              std::vector<std::string>{"NULL"});
    EXPECT_EQ(rows("SELECT BFILE_STATUS(BFILE_NAME('IMG', 'a.jpg'))"),
              std::vector<std::string>{"refused"});
}

// Registering a location again replaces what it had: one store, the new server.
TEST_F(ObjectStoreTest, RegisteringALocationAgainReplacesIt) {
    ASSERT_EQ(
        rows(
            R"(SELECT BFILE_REGISTER_STORE('s3://photos', '{"endpoint":"http://127.0.0.1:10","credentials":"none"}'))"),
        std::vector<std::string>{"NULL"});
    EXPECT_EQ(rows("SELECT json_group_array(json_extract(value, '$.endpoint')) FROM "
                   "json_each(json_extract(BFILE_POLICY(), '$.stores'))"),
              std::vector<std::string>{R"(["http://127.0.0.1:10"])"});
}

// A place keeps at most so many HEAD answers, forgetting them all when one more comes.
TEST_F(ObjectStoreTest, APlaceKeepsABoundedNumberOfHeadAnswers) {
    const std::string sizes =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
        "SELECT count(*) FROM n WHERE BFILE_SIZE(BFILE_NAME('IMG', 'none' || i)) = -1";
    // One statement that reads a table holds the alias cache, and with it the place.
    const std::string both = "SELECT (" + sizes +
                             "), BFILE_SIZE(BFILE_NAME('IMG', 'none1')), "
                             "BFILE_SIZE(BFILE_NAME('IMG', 'none1100')) FROM BFILE_DIRECTORY "
                             "LIMIT 1";
    const std::size_t before = requests();
    EXPECT_EQ(rows(both), std::vector<std::string>{"1100|-1|-1"});
    // 1,100 HEADs and one of the bucket; then none1, forgotten with the first 1,024, is
    // asked again, and none1100, kept, is not.
    EXPECT_EQ(requests() - before, 1100U + 1U + 1U);
}

// The continuation token that a listing request asks with, decoded; "" for none.
std::string asked_token(const HttpRequest &request) {
    const std::string asked = "continuation-token=";
    const std::size_t at = request.url.find(asked);
    std::string token;
    if (at != std::string::npos) {
        const std::size_t end = request.url.find('&', at);
        EXPECT_TRUE(bfile::uri_decode(
            request.url.substr(at + asked.size(), end - at - asked.size()), &token));
    }
    return token;
}

// A listing whose server gives the page it was asked for as the next one ends with an
// error rather than going round for ever.
TEST_F(ObjectStoreTest, AListingThatGoesRoundEndsWithAnError) {
    bfile::s3_store_of(bfile::attach_state(db_.get())->stores().scope_of(bfile::s3_kind()))
        .set_list_page_keys(2);
    server_.set_fault(
        [](std::size_t, const HttpRequest &request, HttpResponse *response, BodySink *sink) {
            const std::string token = asked_token(request);
            if (token.empty()) {
                return false;
            }
            response->http_code = 200;
            bfile_test::deliver("<ListBucketResult><IsTruncated>true</IsTruncated>"
                                "<NextContinuationToken>" +
                                    token + "</NextContinuationToken></ListBucketResult>",
                                sink, response);
            return true;
        });
    const std::vector<std::string> listed = rows("SELECT name FROM BFILE_LIST('IMG')");
    ASSERT_FALSE(listed.empty());
    EXPECT_NE(listed.back().find("its pages go round"), std::string::npos) << listed.back();
}

// One page as a hostile server may give it: keys and common prefixes as they are, and the
// next page's token ("" for the last page).
struct ScriptedPage {
    std::vector<std::string> keys;
    std::vector<std::string> prefixes;
    std::string next;
};

std::string page_xml(const ScriptedPage &page) {
    std::string xml = "<ListBucketResult><IsTruncated>";
    xml += page.next.empty() ? "false</IsTruncated>"
                             : "true</IsTruncated><NextContinuationToken>" + page.next +
                                   "</NextContinuationToken>";
    for (const std::string &key : page.keys) {
        xml += "<Contents><Key>" + key +
               "</Key><LastModified>2023-11-14T22:13:20.000Z</LastModified>"
               "<Size>1</Size></Contents>";
    }
    for (const std::string &prefix : page.prefixes) {
        xml += "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>";
    }
    return xml + "</ListBucketResult>";
}

// The pages that a server gives, by the token they are asked with.
using Script = std::function<ScriptedPage(const std::string &token)>;

Script pages_of(std::map<std::string, ScriptedPage> pages) {
    return [pages](const std::string &token) { return pages.at(token); };
}

// A listing of IMG's level on a server that answers with script: the names listed, then
// the error that ended it. More than kListRequestsAllowed listing requests fail the test
// (the listing would go on for ever): the server then gives a last, empty page.
constexpr std::size_t kListRequestsAllowed = 50;

std::string level_error(const std::string &cause) {
    return "BFILE_LIST: cannot read the directory 's3://photos/img/': " + cause;
}

// Every way a server's pages can go wrong ends the listing with an error naming the level,
// after the entries that the order let it give first; none is listed twice or out of its
// level, and no listing goes on for ever.
TEST_F(ObjectStoreTest, AHostileListingEndsWithAnErrorNamingTheLevel) {
    const std::string long_key = "img/" + std::string(1021, 'k');
    const struct {
        const char *what;
        long max_list_entries; // 0: the default
        Script script;
        std::vector<std::string> rows;
    } cases[] = {
        {"a token given again at once",
         0,
         pages_of({{"", {{"img/a"}, {}, "A"}}, {"A", {{"img/b"}, {}, "A"}}}),
         {"a", level_error("the store gave the continuation token 'A' before: its pages go "
                           "round")}},
        {"tokens that go round three pages",
         0,
         pages_of({{"", {{"img/a"}, {}, "T1"}},
                   {"T1", {{}, {}, "T2"}},
                   {"T2", {{}, {}, "T3"}},
                   {"T3", {{}, {}, "T1"}}}),
         {"a", level_error("the store gave the continuation token 'T1' before: its pages go "
                           "round")}},
        {"a key listed again on the next page",
         0,
         pages_of({{"", {{"img/a"}, {}, "A"}}, {"A", {{"img/a", "img/b"}, {}, ""}}}),
         {"a", level_error("the store listed 'img/a' twice")}},
        {"a common prefix listed again on the next page",
         0,
         pages_of({{"", {{}, {"img/s/"}, "A"}}, {"A", {{}, {"img/s/"}, ""}}}),
         {"s", level_error("the store listed 'img/s/' twice")}},
        {"keys out of order in a page",
         0,
         pages_of({{"", {{"img/b", "img/a"}, {}, ""}}}),
         {level_error("the store listed 'img/a' after 'img/b'")}},
        {"keys out of order across pages",
         0,
         pages_of({{"", {{"img/c"}, {}, "A"}}, {"A", {{"img/b"}, {}, ""}}}),
         {"c", level_error("the store listed 'img/b' after 'img/c'")}},
        {"a key beneath a '/' given as a file of the level",
         0,
         pages_of({{"", {{"img/a", "img/sub/x"}, {}, ""}}}),
         {level_error("the store listed 'img/sub/x', beneath a '/', as a file here")}},
        {"a key longer than an object key",
         0,
         pages_of({{"", {{long_key}, {}, ""}}}),
         {level_error("the store listed a key longer than 1,024 bytes")}},
        {"a common prefix longer than an object key",
         0,
         pages_of({{"", {{}, {long_key + "/"}, ""}}}),
         {level_error("the store listed a prefix longer than 1,024 bytes")}},
        {"more entries than the store allows",
         5,
         pages_of({{"", {{"img/a", "img/b", "img/c"}, {}, "A"}},
                   {"A", {{"img/d", "img/e", "img/f"}, {}, ""}}}),
         {"a", "b", "c",
          level_error("it holds more than 5 entries, the store's max_list_entries")}},
        {"empty pages without end",
         5,
         [](const std::string &token) {
             return ScriptedPage{{}, {}, token + "x"};
         },
         {level_error("it takes more than 5 pages, the store's max_list_entries")}},
    };
    for (const auto &c : cases) {
        const std::string limit = c.max_list_entries == 0 ? std::string()
                                                          : R"(,"max_list_entries":)" +
                                                                std::to_string(c.max_list_entries);
        EXPECT_EQ(rows(R"(SELECT BFILE_REGISTER_STORE('s3://photos/', '{"endpoint":)"
                       R"("http://127.0.0.1:9","credentials":"none")" +
                       limit + "}')"),
                  std::vector<std::string>{"NULL"});
        bfile::attach_state(db_.get())->aliases().clear();
        std::size_t asked = 0;
        server_.set_fault(
            [&](std::size_t, const HttpRequest &request, HttpResponse *response, BodySink *sink) {
                response->http_code = 200;
                ++asked;
                const ScriptedPage page =
                    asked > kListRequestsAllowed ? ScriptedPage() : c.script(asked_token(request));
                bfile_test::deliver(page_xml(page), sink, response);
                return true;
            });
        EXPECT_EQ(rows("SELECT name FROM BFILE_LIST('IMG')"), c.rows) << c.what;
        EXPECT_LE(asked, kListRequestsAllowed) << c.what;
    }
    server_.set_fault(nullptr);
}

// A LIMIT ends the listing of a level as soon as its rows are given, where the local order
// lets them go before the level is read whole: names running on past a byte below '/'
// wait for the common prefix that may still come before them ("v/", after every "v.NN").
TEST_F(ObjectStoreTest, ALimitEndsTheListingAsSoonAsTheOrderAllows) {
    bfile::s3_store_of(bfile::attach_state(db_.get())->stores().scope_of(bfile::s3_kind()))
        .set_list_page_keys(2);
    const struct {
        const char *prefix;
        const char *first; // each name is first + a number, and "v/x" is there too
        const char *row;   // what LIMIT 1 gives
        std::size_t pages; // the listing requests it makes
    } cases[] = {
        {"plain/", "f", "f|file", 1},
        {"dotted/", "v.", "v|directory", 21},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < 40; ++i) {
            server_.put(kBucket, c.prefix + (c.first + std::to_string(10 + i)), "x");
        }
        server_.put(kBucket, std::string(c.prefix) + "v/x", "x");
        ASSERT_EQ(rows(std::string("SELECT BFILE_REPLACE_DIRECTORY('MANY', 's3://photos/") +
                       c.prefix + "')"),
                  std::vector<std::string>{"NULL"});
        const std::size_t before = requests();
        EXPECT_EQ(rows("SELECT substr(name, 1, 1), type FROM BFILE_LIST('MANY') LIMIT 1"),
                  std::vector<std::string>{c.row})
            << c.prefix;
        EXPECT_EQ(requests() - before, c.pages) << c.prefix;
    }
}

// A place answers a name whose key is too long with a failure, even asked directly.
TEST_F(ObjectStoreTest, APlaceRefusesAKeyTooLongWhenAskedDirectly) {
    auto place =
        bfile::s3_store_of(bfile::attach_state(db_.get())->stores().scope_of(bfile::s3_kind()))
            .place("s3://photos/img/", {}, false);
    const std::string name(1100, 'k');
    bfile::FileInfo info;
    const bfile::Answer answer = place->look_up(name, &info, nullptr);
    EXPECT_EQ(answer.outcome, bfile::Outcome::Failed);
    EXPECT_EQ(answer.cause, "the object key is longer than 1,024 bytes");
    EXPECT_STREQ(place->name_problem(name), "the object key is longer than 1,024 bytes");
    EXPECT_EQ(place->look_up("./.", &info, nullptr).outcome, bfile::Outcome::Missing);
}

// A connection that never loaded the extension reaches only what the process registered:
// here nothing, so its objects are offline and no request is made.
TEST_F(ObjectStoreTest, AConnectionWithoutTheExtensionReachesNoUnregisteredStore) {
    bfile_test::Connection plain;
    ASSERT_EQ(sqlite3_exec(plain.get(),
                           "CREATE TABLE BFILE_DIRECTORY(alias TEXT PRIMARY KEY NOT NULL, "
                           "directory TEXT NOT NULL);"
                           "INSERT INTO BFILE_DIRECTORY VALUES('S', 's3://photos/img/');"
                           "CREATE TABLE t(b BLOB);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt *insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain.get(), "INSERT INTO t VALUES(?1)", -1, &insert, nullptr),
              SQLITE_OK);
    const std::string value = std::string("BFILE\0S\0", 8) + "a.jpg";
    sqlite3_bind_blob(insert, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_stmt *select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain.get(), "SELECT b FROM t", -1, &select, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    sqlite3_bfile *handle = nullptr;
    const std::size_t before = requests();
    ASSERT_EQ(bfile::api::column_bfile(select, 0, &handle), SQLITE_OK);
    int exists = 1;
    EXPECT_EQ(bfile::api::file_exists(handle, &exists), SQLITE_ERROR);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(requests(), before);
    bfile::api::final(handle);
    sqlite3_finalize(select);
}

// What the process registers serves every connection, after a connection's own for the
// same location, except a connection that had locked its mappings before. Run in a child:
// nothing undoes a registration of the process.
TEST_F(ObjectStoreTest, TheProcessRegistrationServesEveryConnectionButTheLockedOnes) {
    EXPECT_EXIT(
        {
            bfile_test::Connection locked;
            connect(locked.get(), kSettings, local_.path());
            query_rows(locked.get(), "SELECT BFILE_LOCK_MAPPINGS()");
            const char *other = R"({"endpoint":"http://127.0.0.1:11","credentials":"none"})";
            if (bfile::api::register_store(nullptr, "s3://photos/", other, nullptr) != SQLITE_OK ||
                bfile::api::register_store(nullptr, "s3://more/", other, nullptr) != SQLITE_OK) {
                std::exit(2);
            }
            const std::string endpoints =
                "SELECT group_concat(json_extract(value, '$.location') || ' ' || "
                "json_extract(value, '$.endpoint'), ', ') FROM "
                "json_each(json_extract(BFILE_POLICY(), '$.stores'))";
            bfile_test::Connection fresh;
            char *error = nullptr;
            bfile::load(fresh.get(), &error);
            const bool right =
                rows(endpoints) == std::vector<std::string>{"s3://more/ http://127.0.0.1:11, "
                                                            "s3://photos/ http://127.0.0.1:9"} &&
                query_rows(locked.get(), endpoints) ==
                    std::vector<std::string>{"s3://photos/ http://127.0.0.1:9"} &&
                query_rows(fresh.get(), endpoints) ==
                    std::vector<std::string>{"s3://more/ http://127.0.0.1:11, "
                                             "s3://photos/ http://127.0.0.1:11"};
            // exit, not _Exit: what the child ran is counted where counts are kept.
            std::exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ObjectStoreTest, AKeyLongerThanTheLimitIsAnError) {
    std::string name;
    for (int i = 0; i < 6; ++i) {
        name += std::string(200, 'k') + (i < 5 ? "/" : "");
    }
    const std::size_t before = requests();
    // The name is shown up to 80 bytes, "IMG/" and 76 of its own.
    EXPECT_EQ(rows("SELECT BFILE_SIZE(" + name_of("IMG", name) + ")"),
              std::vector<std::string>{"BFILE_SIZE: cannot use 'IMG/" + std::string(76, 'k') +
                                       "'...: the object key is longer than 1,024 bytes"});
    EXPECT_EQ(requests(), before);
}

// Single failures of the first request of a call, and what each comes to.
TEST_F(ObjectStoreTest, EachFailureOfARequestMeansWhatItShould) {
    const struct {
        Fault fault;
        std::size_t index; // of the request, from the call's first
        const char *call;
        const char *result;
    } cases[] = {
        {Fault::Unavailable, 0, "BFILE_SIZE(%)", "15"},
        {Fault::Stall, 0, "BFILE_SIZE(%)", "15"},
        {Fault::Reset, 0, "BFILE_CONTENT(%)", "hello, objects\n"},
        {Fault::Truncated, 0, "BFILE_CONTENT(%)", "hello, objects\n"},
        {Fault::Denied, 0, "BFILE_STATUS(%)", "unreadable"},
        {Fault::Denied, 0, "BFILE_EXISTS(%)", "0"},
        {Fault::Changed, 0, "BFILE_CONTENT(%)",
         "BFILE_CONTENT: cannot open 'IMG/notes.txt': the object changed since it was opened"},
        // The whole of a small object is what the first range of it asked.
        {Fault::WholeForRange, 0, "BFILE_CONTENT(%)", "hello, objects\n"},
        {Fault::NoSuchBucket, 0, "BFILE_CONTENT(%)",
         "BFILE_CONTENT: cannot open 'IMG/notes.txt': the directory of alias 'IMG' is offline: "
         "the store answered 404 (NoSuchBucket)"},
        {Fault::ExpiredToken, 0, "BFILE_CONTENT(%)",
         "BFILE_CONTENT: cannot open 'IMG/notes.txt': the store answered 403 (ExpiredToken)"},
    };
    for (const auto &c : cases) {
        bfile::attach_state(db_.get())->aliases().clear(); // no HEAD answer kept
        fail_request(requests() + c.index, c.fault);
        const std::string call(c.call);
        const std::size_t at = call.find('%');
        const std::string sql =
            "SELECT " + call.substr(0, at) + name_of("IMG", "notes.txt") + call.substr(at + 1);
        EXPECT_EQ(rows(sql), std::vector<std::string>{c.result})
            << fault_name(c.fault) << ": " << sql;
    }
}

// A 500 that asks to be waited a second for is made again after that second.
TEST_F(ObjectStoreTest, ARetryWaitsWhatRetryAfterAsks) {
    fail_request(requests(), Fault::RetryAfter);
    EXPECT_EQ(rows("SELECT BFILE_SIZE(" + name_of("IMG", "a.jpg") + ")"),
              std::vector<std::string>{std::to_string(tree()[0].bytes.size())});
    EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
}

// A body that breaks off is resumed from the byte reached, of the same version.
TEST_F(ObjectStoreTest, ABrokenBodyResumesWhereItBrokeOff) {
    const std::size_t first = requests();
    fail_request(first, Fault::Reset);
    EXPECT_EQ(query(db_.get(), "SELECT BFILE_SHA256(" + name_of("IMG", "big.bin") + ")").rc,
              SQLITE_ROW);
    const FakeObjectServer::Request &resumed = server_.requests().at(first + 1);
    const std::string etag = "If-Match: \"etag-3\""; // big.bin was the third put
    const std::string range =
        "Range: bytes=" + std::to_string(1 << 19) + "-" + std::to_string((1 << 20) - 1);
    EXPECT_NE(std::find(resumed.headers.begin(), resumed.headers.end(), range),
              resumed.headers.end())
        << ::testing::PrintToString(resumed.headers);
    EXPECT_NE(std::find(resumed.headers.begin(), resumed.headers.end(), etag),
              resumed.headers.end())
        << ::testing::PrintToString(resumed.headers);
}

// One call of the fixed run of the fault sweep, and what it gave.
struct SweptCall {
    std::string value;               // the rows, or the bytes read
    std::string error;               // empty when the call succeeded
    std::size_t first = 0, last = 0; // the requests it made: [first, last)
};

constexpr const char *kSweptCalls[] = {
    "SELECT BFILE_SIZE(BFILE_NAME('IMG', 'a.jpg'))",
    "SELECT BFILE_SIZE(BFILE_NAME('IMG', 'none.txt'))",
    "SELECT BFILE_STATUS(BFILE_NAME('IMG', 'notes.txt'))",
    "SELECT hex(BFILE_CONTENT(BFILE_NAME('IMG', 'notes.txt')))",
    "SELECT BFILE_SHA256(BFILE_NAME('IMG', 'big.bin'))",
    "SELECT name, type, size FROM BFILE_LIST('IMG', 1)",
};
constexpr std::size_t kStatusCall = 2;
constexpr std::size_t kListCall = 5;

// Registers s3://photos/ on db again, through the C call, with settings that may hold keys.
void register_with_keys(sqlite3 *db, const std::string &settings) {
    char *error = nullptr;
    ASSERT_EQ(bfile::api::register_store(db, "s3://photos/", settings.c_str(), &error), SQLITE_OK)
        << (error != nullptr ? error : "");
}

// The fixed run: the calls above, then 64 KiB reads through big.bin on a bHdl; on a fresh
// connection, with one retry and small pages, its requests signed when keyed_settings (the
// settings of kQuickSettings with keys) are given.
std::vector<SweptCall> swept_run(const FakeObjectServer &server, const std::string &local,
                                 const std::string &keyed_settings = {}) {
    bfile_test::Connection db;
    connect(db.get(), kQuickSettings, local);
    if (!keyed_settings.empty()) {
        register_with_keys(db.get(), keyed_settings);
    }
    bfile::s3_store_of(bfile::attach_state(db.get())->stores().scope_of(bfile::s3_kind()))
        .set_list_page_keys(2);
    bfile::attach_state(db.get())->aliases().clear();
    std::vector<SweptCall> calls;
    for (const char *sql : kSweptCalls) {
        SweptCall call;
        call.first = server.requests().size();
        std::vector<std::string> got = query_rows(db.get(), sql);
        if (!got.empty() && got.back().rfind("BFILE_", 0) == 0) {
            call.error = got.back();
            got.pop_back();
        }
        call.value = joined(got);
        call.last = server.requests().size();
        calls.push_back(std::move(call));
    }
    SweptCall reads;
    reads.first = server.requests().size();
    const bfile_test::Outcome opened =
        query(db.get(), "SELECT BFILE_OPEN(BFILE_NAME('IMG', 'big.bin'))");
    if (opened.rc != SQLITE_ROW) {
        reads.error = opened.error;
    } else {
        reads.value = bfile_test::read_in_pieces(db.get(), opened.number, 64 * 1024, &reads.error);
    }
    reads.last = server.requests().size();
    calls.push_back(std::move(reads));
    return calls;
}

// Every request of the fixed run failing in turn, in each way: each call gives its right
// value or an error of its own, never other bytes, another size, nor 'ok' for a file that
// the server refused.
TEST_F(ObjectStoreTest, EveryRequestFailingInTurnGivesTheRightValueOrAnError) {
    const std::vector<SweptCall> clean = swept_run(server_, local_.path());
    for (const SweptCall &call : clean) {
        ASSERT_EQ(call.error, "");
    }
    ASSERT_EQ(clean[kStatusCall].value, "ok\n");
    const std::size_t start = requests();
    const std::size_t count = start - clean.front().first;
    ASSERT_GT(count, 10U);
    const Fault faults[] = {Fault::Unavailable, Fault::Reset, Fault::Truncated,
                            Fault::Changed,     Fault::Stall, Fault::WholeForRange,
                            Fault::Denied};
    for (const Fault fault : faults) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t failing = requests() + i;
            // A server that stays unavailable fails every request from then on.
            const bool always = fault == Fault::Unavailable;
            server_.set_fault([&, failing, always](std::size_t at, const HttpRequest &request,
                                                   HttpResponse *response, BodySink *sink) {
                return (at == failing || (always && at > failing)) &&
                       inject(server_, fault, request, response, sink);
            });
            const std::vector<SweptCall> got = swept_run(server_, local_.path());
            ASSERT_EQ(got.size(), clean.size());
            for (std::size_t c = 0; c < got.size(); ++c) {
                const std::string where = std::string(fault_name(fault)) + " at request " +
                                          std::to_string(i) + ", call " + std::to_string(c);
                const SweptCall &call = got[c];
                const bool hit = failing < call.last && (always || failing >= call.first);
                if (c == kStatusCall && hit && call.error.empty()) {
                    EXPECT_TRUE(call.value == "offline\n" || call.value == "unreadable\n" ||
                                (fault != Fault::Denied && call.value == "ok\n"))
                        << where << ": " << call.value;
                    continue;
                }
                if (call.error.empty()) {
                    EXPECT_TRUE(call.value == clean[c].value)
                        << where << ": " << call.value.substr(0, 200);
                    continue;
                }
                EXPECT_TRUE(hit) << where << ": " << call.error;
                // What came before the error is what the call would have given.
                EXPECT_EQ(clean[c].value.compare(0, call.value.size(), call.value), 0) << where;
                const bool list = c == kListCall;
                EXPECT_EQ(call.error.rfind(list ? "BFILE_LIST: " : "BFILE_", 0), 0U) << where;
            }
        }
    }
    server_.set_fault(nullptr);
}

// The keys of the sweep that a server echoes: letters and digits, as an error code holds.
const bfile::Credentials kEchoedKeys{"AKIDECHOEDBYSERVER", "SecretNoServerSees0123456789",
                                     "TokenTheServerEchoes0987654321"};

std::string keyed_settings() {
    return R"({"endpoint":"http://127.0.0.1:9","retries":1,"connect_timeout_ms":100,)"
           R"("request_timeout_ms":500,"access_key_id":")" +
           kEchoedKeys.key_id + R"(","secret_access_key":")" + kEchoedKeys.secret +
           R"(","session_token":")" + kEchoedKeys.token + R"("})";
}

// What a hostile server sends back of a signed request: the Authorization header that
// names the key id, the token, and the secret too, as if it had it.
std::string echo_of(const HttpRequest &request) {
    std::string echo = "AWS4-HMAC-SHA256 Credential=";
    if (request.credentials != nullptr) {
        echo += request.credentials->key_id + "/20270104/us-east-1/s3/aws4_request " +
                request.credentials->secret;
    }
    for (const std::string &header : request.headers) {
        if (header.rfind("x-amz-security-token:", 0) == 0) {
            echo += " " + header;
        }
    }
    return echo;
}

// Makes the answer that fault gave to request carry the request's credentials: in an error's
// Code (a run of them as plain as a code, or the whole echo, by variant) and Message, in
// headers of its own, and in the transport's text.
void echo_into(const HttpRequest &request, std::size_t variant, HttpResponse *response) {
    const std::string echo = echo_of(request);
    const std::string codes[] = {kEchoedKeys.token.substr(5, 12), kEchoedKeys.key_id, echo};
    response->headers.emplace_back("x-amz-request-id", echo);
    response->headers.emplace_back("x-amz-id-2", kEchoedKeys.token);
    if (response->http_code >= 300 && std::string_view(request.method) != "HEAD") {
        response->body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" +
                         codes[variant % 3] + "</Code><Message>" + echo + "</Message></Error>";
    }
    if (!response->error.empty()) {
        response->error += ": " + echo;
    }
}

// The C calls on big.bin and none.txt through a fresh connection whose requests are signed:
// the text of each error they gave, and then BFILE_POLICY.
std::vector<std::string> keyed_c_calls(const std::string &local) {
    bfile_test::Connection db;
    connect(db.get(), kQuickSettings, local);
    register_with_keys(db.get(), keyed_settings());
    bfile::attach_state(db.get())->aliases().clear();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "SELECT BFILE_NAME('IMG', 'big.bin'), BFILE_NAME('IMG', 'none.txt')", -1,
                       &stmt, nullptr);
    sqlite3_step(stmt);
    sqlite3_bfile *files[2] = {nullptr, nullptr};
    bfile::api::column_bfile(stmt, 0, &files[0]);
    bfile::api::column_bfile(stmt, 1, &files[1]);
    sqlite3_finalize(stmt);
    std::vector<std::string> errors;
    for (sqlite3_bfile *file : files) {
        const auto kept = [&](int rc) {
            if (rc != SQLITE_OK) {
                errors.emplace_back(bfile::api::errmsg(file));
            }
            return rc == SQLITE_OK;
        };
        int exists = 0;
        sqlite3_int64 size = 0;
        kept(bfile::api::file_exists(file, &exists));
        kept(bfile::api::size(file, &size));
        if (kept(bfile::api::open(file))) {
            std::vector<char> piece(64 * 1024);
            int count = 0;
            for (sqlite3_int64 at = 0;
                 kept(bfile::api::read(file, piece.data(), static_cast<int>(piece.size()), at,
                                       &count)) &&
                 count > 0;
                 at += count) {
            }
            kept(bfile::api::close(file));
        }
        bfile::api::final(file);
    }
    errors.push_back(query(db.get(), "SELECT BFILE_POLICY()").bytes);
    return errors;
}

// Every fault that the server can give, at every request of the fixed run and of the C
// calls in turn, from a server that echoes the credentials it was sent into its error codes,
// messages, headers and transport texts: no error, nor BFILE_POLICY, shows eight bytes in a
// row of the key id, the secret or the token.
TEST_F(ObjectStoreTest, NoErrorOfAnEchoingServerShowsACredential) {
    const std::vector<std::string> secrets = {kEchoedKeys.key_id, kEchoedKeys.secret,
                                              kEchoedKeys.token};
    const std::size_t start = requests();
    swept_run(server_, local_.path(), keyed_settings());
    keyed_c_calls(local_.path());
    const std::size_t count = requests() - start;
    ASSERT_GT(count, 10U);
    const Fault faults[] = {Fault::Unavailable,   Fault::RetryAfter, Fault::Reset,
                            Fault::Truncated,     Fault::Changed,    Fault::Stall,
                            Fault::WholeForRange, Fault::Denied,     Fault::ExpiredToken,
                            Fault::NoSuchBucket};
    std::size_t errors_seen = 0;
    for (const Fault fault : faults) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t failing = requests() + i;
            server_.set_fault([&, failing, i](std::size_t at, const HttpRequest &request,
                                              HttpResponse *response, BodySink *sink) {
                if (at != failing || !inject(server_, fault, request, response, sink)) {
                    return false;
                }
                echo_into(request, i, response);
                return true;
            });
            std::vector<std::string> errors;
            for (const SweptCall &call : swept_run(server_, local_.path(), keyed_settings())) {
                errors.push_back(call.error);
            }
            for (std::string &error : keyed_c_calls(local_.path())) {
                errors.push_back(std::move(error));
            }
            for (const std::string &error : errors) {
                errors_seen += error.empty() ? 0 : 1;
                EXPECT_EQ(bfile_test::secret_part_in(error, secrets), "")
                    << fault_name(fault) << " at request " << i << ": " << error;
            }
        }
    }
    server_.set_fault(nullptr);
    EXPECT_GT(errors_seen, count);
}

// One call against a server too slow to wait for ends within its request_timeout_ms, over
// a real socket: whatever the retries, the back-off and Retry-After would make of it.
TEST(ObjectStoreDeadline, ACallEndsWithinItsRequestTimeout) {
    using bfile_test::After;
    using bfile_test::Step;
    constexpr long kTimeoutMs = 1500;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nETag: \"e1\"\r\n\r\n";
    const std::string part = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\n"
                             "ETag: \"e1\"\r\nContent-Length: 10\r\n\r\n0123456789";
    const std::string busy =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n";
    const struct {
        const char *name;
        std::vector<Step> opening; // what the calls before the timed one are answered
        Step slow;                 // what every request of the timed one is answered
        const char *call;
    } cases[] = {
        {"a HEAD from a byte-a-second server", {}, {head, After::Trickle}, "BFILE_SIZE(%)"},
        {"a whole read from a server that asks to be waited for",
         {},
         {busy, After::Keep},
         "BFILE_CONTENT(%)"},
        {"a bHdl's refill from a byte-a-second server",
         {{head, After::Keep}},
         {part, After::Trickle},
         "BFILE_READ(BFILE_OPEN(%), 5, 0)"},
    };
    for (const auto &c : cases) {
        std::vector<Step> steps = c.opening;
        steps.insert(steps.end(), 12, c.slow);
        bfile_test::ScriptedServer server(steps, std::chrono::seconds(30));
        ASSERT_TRUE(server.listening());
        bfile_test::ScratchDir local;
        bfile_test::Connection db;
        connect(db.get(),
                R"({"endpoint":")" + server.url("") +
                    R"(","credentials":"none","retries":10,"request_timeout_ms":)" +
                    std::to_string(kTimeoutMs) + "}",
                local.path());
        const std::string call(c.call);
        const std::size_t at = call.find('%');
        const std::string sql =
            "SELECT " + call.substr(0, at) + name_of("IMG", "a.txt") + call.substr(at + 1);
        const auto start = std::chrono::steady_clock::now();
        const bfile_test::Outcome got = query(db.get(), sql);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        EXPECT_NE(got.bytes, "10") << c.name;
        EXPECT_NE(got.bytes, "01234") << c.name;
        // Generous, so never flaky: without a deadline for the whole call it took 6 s or more.
        EXPECT_LT(took.count(), 3 * kTimeoutMs) << c.name << ": " << got.error;
    }
}

} // namespace
