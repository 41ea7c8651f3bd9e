// object_store_bench.cpp - the benchmarks of files in an object store (see
// object_store_bench.h).
#include "object_store_bench.h"

#include "benchmarks.h"
#include "listers.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace bench {

namespace {

constexpr int kKiB = 1024;
constexpr int kMiB = 1024 * 1024;

constexpr const char *kBucket = "bfile-bench";
constexpr const char *kStoreLocation = "s3://bfile-bench/";
constexpr int kContentObjects = 100;
constexpr int kContentSize = 256 * kKiB;
constexpr const char *kReadObject = "read.bin";
constexpr std::int64_t kReadSize = 64 * kMiB;
constexpr int kRangeSize = kMiB; // of the plain loop's ranged GETs
constexpr int kListKeys = 10000;
constexpr int kListPage = 1000;
constexpr int kStatusObjects = 1000; // the first keys of the listed prefix
constexpr int kListKeySize = 16;
// Put last, so that a gateway that has it has every object.
constexpr const char *kReadyObject = "ready";
constexpr int kUploadThreads = 8;

// The aliases of the benchmarks' database and the prefixes they map.
constexpr const char *kContentAlias = "C";
constexpr const char *kReadAlias = "R";
constexpr const char *kListAlias = "L";

std::string content_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d", i);
    return name;
}

std::string content_key(int i) {
    return "content/" + content_name(i);
}

std::string list_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d", i);
    return name;
}

// The endpoint and keys that the environment gives.
struct Gateway {
    std::string endpoint;
    std::string user; // key id:secret, as CURLOPT_USERPWD takes them
};

std::string required_environment(const char *name) {
    const char *value = std::getenv(name);
    if (!value || !*value)
        throw Failure(std::string(name) + " is not set: run bench/run.sh --object-store");
    return value;
}

Gateway gateway_from_environment() {
    return {required_environment("BFILE_GATEWAY_ENDPOINT"),
            required_environment("AWS_ACCESS_KEY_ID") + ":" +
                required_environment("AWS_SECRET_ACCESS_KEY")};
}

std::size_t append_body(char *data, std::size_t size, std::size_t count, void *body) {
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

// One libcurl easy handle, kept for every request so that its connection stays alive,
// each request signed by libcurl (SigV4). Paths start with "/BUCKET".
class S3Session {
  public:
    explicit S3Session(const Gateway &gateway);
    ~S3Session();
    S3Session(const S3Session &) = delete;
    S3Session &operator=(const S3Session &) = delete;

    // Each gives the HTTP status (0 when no answer came); the body goes to *body.
    long get(const std::string &path, std::string *body, const char *range = nullptr);
    long head(const std::string &path);
    long put(const std::string &path, const std::string &bytes);

  private:
    long perform(const std::string &path);

    std::string endpoint_;
    CURL *curl_;
    curl_slist *headers_;
    std::string discarded_;
};

S3Session::S3Session(const Gateway &gateway)
    : endpoint_(gateway.endpoint), curl_(curl_easy_init()),
      // The gateway wants the header, which libcurl 7.88 does not add; present, it is
      // signed in place of the body's hash.
      headers_(curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD")) {
    if (!curl_ || !headers_)
        throw Failure("curl_easy_init");
    curl_easy_setopt(curl_, CURLOPT_PROXY, ""); // the gateway is local: no proxy between
    curl_easy_setopt(curl_, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(curl_, CURLOPT_USERPWD, gateway.user.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 120L);
}

S3Session::~S3Session() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
}

long S3Session::perform(const std::string &path) {
    const std::string url = endpoint_ + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    long status = 0;
    if (curl_easy_perform(curl_) == CURLE_OK)
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

long S3Session::get(const std::string &path, std::string *body, const char *range) {
    body->clear(); // keeps its capacity: the loop reads into the same buffer
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(curl_, CURLOPT_RANGE, range);
    return perform(path);
}

long S3Session::head(const std::string &path) {
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl_, CURLOPT_RANGE, nullptr);
    return perform(path);
}

long S3Session::put(const std::string &path, const std::string &bytes) {
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    discarded_.clear();
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &discarded_);
    return perform(path);
}

std::string object_path(const std::string &key) {
    return std::string("/") + kBucket + "/" + key;
}

void expect_status(long status, long wanted, const std::string &what) {
    if (status != wanted)
        throw Failure(what + ": HTTP status " + std::to_string(status));
}

// --- the objects, put once ---------------------------------------------------------------

// Puts make_key(0) to make_key(count - 1), each of bytes bytes, from kUploadThreads threads
// with sessions of their own: the gateway then takes about half a minute for 10,000 small
// objects rather than minutes.
template <typename MakeKey>
void put_objects(const Gateway &gateway, int count, std::size_t bytes, MakeKey make_key) {
    std::atomic<int> next{0};
    std::atomic<long> failed{0};
    const std::string body(bytes, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kUploadThreads; ++t)
        threads.emplace_back([&] {
            S3Session session(gateway);
            for (int i = next++; i < count && failed == 0; i = next++) {
                long status = session.put(object_path(make_key(i)), body);
                if (status != 200)
                    failed = status == 0 ? -1 : status;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    if (failed != 0)
        throw Failure("putting the objects: HTTP status " + std::to_string(failed));
}

void put_fixtures(const Gateway &gateway) {
    S3Session session(gateway);
    if (session.head(object_path(kReadyObject)) == 200)
        return;
    auto started = std::chrono::steady_clock::now();
    std::printf("Putting the object-store objects into bucket %s ...\n", kBucket);
    std::fflush(stdout);
    long made = session.put(std::string("/") + kBucket, "");
    if (made != 409)
        expect_status(made, 200, std::string("making bucket ") + kBucket);
    put_objects(gateway, kContentObjects, kContentSize, content_key);
    put_objects(gateway, kListKeys, kListKeySize,
                [](int i) { return std::string("list/") + list_name(i); });
    expect_status(session.put(object_path(kReadObject), std::string(kReadSize, 'r')), 200,
                  "putting read.bin");
    expect_status(session.put(object_path(kReadyObject), ""), 200, "putting ready");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("Put %d objects (%.0f MiB) in %.1f s.\n", kContentObjects + kListKeys + 2,
                (kContentObjects * double(kContentSize) + kListKeys * kListKeySize + kReadSize) /
                    kMiB,
                took.count());
    std::fflush(stdout);
}

// --- the benchmarks' database ------------------------------------------------------------

// Registers the gateway as the store of the bucket, the keys from the environment.
void register_store(sqlite3 *db, const Gateway &gateway) {
    const std::string settings = "{\"endpoint\": \"" + gateway.endpoint + "\"}";
    Stmt stmt = prepare(db, "SELECT BFILE_REGISTER_STORE(?1, ?2)");
    sqlite3_bind_text(stmt.get(), 1, kStoreLocation, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 2, settings.c_str(), -1, SQLITE_TRANSIENT);
    step_row(db, stmt.get());
}

// A connection to the database at path with the store registered.
Db store_connection(const std::string &path, const Gateway &gateway) {
    Db db = open_with_extension(path);
    register_store(db.get(), gateway);
    return db;
}

// Fills table (f BFILE) with count rows naming name(i) under alias.
template <typename Name>
void fill_table(sqlite3 *db, const char *table, const char *alias, int count, Name name) {
    exec(db, (std::string("CREATE TABLE ") + table + "(f BFILE)").c_str());
    Stmt insert =
        prepare(db, (std::string("INSERT INTO ") + table + " VALUES(BFILE_NAME(?1, ?2))").c_str());
    sqlite3_bind_text(insert.get(), 1, alias, -1, SQLITE_STATIC);
    exec(db, "BEGIN");
    for (int i = 0; i < count; ++i) {
        const std::string text = name(i);
        sqlite3_bind_text(insert.get(), 2, text.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            throw Failure(std::string("filling ") + table + ": " + sqlite3_errmsg(db));
        sqlite3_reset(insert.get());
    }
    exec(db, "COMMIT");
}

// Makes the database at path: the aliases mapped, the tables content and status.
void make_database(const std::string &path, const Gateway &gateway) {
    Db db = store_connection(path, gateway);
    map_alias(db.get(), kContentAlias, std::string(kStoreLocation) + "content/");
    map_alias(db.get(), kReadAlias, kStoreLocation);
    map_alias(db.get(), kListAlias, std::string(kStoreLocation) + "list/");
    fill_table(db.get(), "content", kContentAlias, kContentObjects, content_name);
    fill_table(db.get(), "status", kListAlias, kStatusObjects, list_name);
}

// What the benchmarks share.
struct Setup {
    Gateway gateway;
    std::string db_path;
};

// Times passes of pass(stmt), stmt the statement sql prepared on a connection made for
// each pass, outside the timing: a pass then asks the store for everything, nothing
// answered by a HEAD of the pass before. Gives the last pass's totals.
template <typename Pass>
ReadTotals time_fresh_passes(benchmark::State &state, const Setup &setup, const char *sql,
                             Pass pass) {
    ReadTotals totals;
    for (auto _ : state) {
        state.PauseTiming();
        Db db = store_connection(setup.db_path, setup.gateway);
        Stmt stmt = prepare(db.get(), sql);
        state.ResumeTiming();
        totals = pass(stmt.get());
        state.PauseTiming();
        stmt.reset();
        db.reset();
        state.ResumeTiming();
    }
    return totals;
}

// --- object/content/... -------------------------------------------------------------------

void content_curl(benchmark::State &state, const Setup &setup) {
    S3Session session(setup.gateway);
    std::string body;
    body.reserve(kContentSize);
    time_passes(state, std::int64_t{kContentObjects} * kContentSize, [&] {
        ReadTotals totals;
        for (int i = 0; i < kContentObjects; ++i) {
            expect_status(session.get(object_path(content_key(i)), &body), 200, "GET");
            totals.bytes += static_cast<std::int64_t>(body.size());
            ++totals.calls;
        }
        return totals;
    });
}

// Steps stmt, whose rows give one integer each, to its end: their sum and the rows.
ReadTotals sum_rows(sqlite3_stmt *stmt) {
    ReadTotals totals;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        totals.bytes += sqlite3_column_int64(stmt, 0);
        ++totals.calls;
    }
    std::string message = sqlite3_errmsg(sqlite3_db_handle(stmt));
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        throw Failure(std::string(sqlite3_sql(stmt)) + ": " + message);
    return totals;
}

void content_sql(benchmark::State &state, const Setup &setup) {
    ReadTotals totals =
        time_fresh_passes(state, setup, "SELECT length(BFILE_CONTENT(f)) FROM content", sum_rows);
    count_pass(state, totals, std::int64_t{kContentObjects} * kContentSize);
}

// --- object/read/... ----------------------------------------------------------------------

void read_curl(benchmark::State &state, const Setup &setup) {
    S3Session session(setup.gateway);
    std::string body;
    body.reserve(kRangeSize);
    const std::string path = object_path(kReadObject);
    time_passes(state, kReadSize, [&] {
        ReadTotals totals;
        for (std::int64_t offset = 0; offset < kReadSize; offset += kRangeSize) {
            const std::string range =
                std::to_string(offset) + "-" + std::to_string(offset + kRangeSize - 1);
            expect_status(session.get(path, &body, range.c_str()), 206, "ranged GET");
            totals.bytes += static_cast<std::int64_t>(body.size());
            ++totals.calls;
        }
        return totals;
    });
}

template <int chunk> void read_sql(benchmark::State &state, const Setup &setup) {
    Db db = store_connection(setup.db_path, setup.gateway);
    sqlite3_int64 bhdl = sql_open(db.get(), kReadAlias, kReadObject);
    Stmt read = prepare(db.get(), "SELECT BFILE_READ(?1, ?2, ?3)");
    sqlite3_bind_int64(read.get(), 1, bhdl);
    time_passes(state, kReadSize, [&] { return read_with_sql(read.get(), chunk); });
}

// --- object/status/... --------------------------------------------------------------------

void status_curl(benchmark::State &state, const Setup &setup) {
    S3Session session(setup.gateway);
    for (auto _ : state)
        for (int i = 0; i < kStatusObjects; ++i)
            expect_status(session.head(object_path("list/" + list_name(i))), 200, "HEAD");
    count_calls(state, kStatusObjects);
}

void status_sql(benchmark::State &state, const Setup &setup) {
    ReadTotals totals =
        time_fresh_passes(state, setup, "SELECT BFILE_STATUS(f) = 'ok' FROM status", sum_rows);
    if (totals.bytes != kStatusObjects)
        throw Failure("BFILE_STATUS gave 'ok' for " + std::to_string(totals.bytes) + " objects");
    count_calls(state, kStatusObjects);
}

// --- object/list/... ----------------------------------------------------------------------

// The text between <tag> and </tag> from from on in xml, and where it ends (npos: none).
std::string element(const std::string &xml, const char *tag, std::size_t *from) {
    const std::string open = std::string("<") + tag + ">";
    std::size_t start = xml.find(open, *from);
    if (start == std::string::npos) {
        *from = start;
        return "";
    }
    start += open.size();
    std::size_t end = xml.find('<', start);
    *from = end;
    return xml.substr(start, end - start);
}

// Takes one ListObjectsV2 page: each key's name and size into seen; gives the continuation
// token, empty on the last page.
std::string take_page(const std::string &page, ListTotals *seen) {
    for (std::size_t at = 0;;) {
        std::string key = element(page, "Key", &at);
        if (at == std::string::npos)
            break;
        std::string size = element(page, "Size", &at);
        ++seen->entries;
        seen->name_bytes += static_cast<std::int64_t>(key.size());
        seen->sum += std::atoll(size.c_str());
    }
    std::size_t at = 0;
    return element(page, "NextContinuationToken", &at);
}

// Lists the prefix list/ page by page; the parameters in the order SigV4 signs them.
ListTotals list_with_curl(S3Session &session, std::string *page) {
    ListTotals seen;
    std::string token;
    do {
        std::string query = std::string("/") + kBucket + "?";
        if (!token.empty()) {
            char *escaped = curl_easy_escape(nullptr, token.c_str(), 0);
            query += std::string("continuation-token=") + escaped + "&";
            curl_free(escaped);
        }
        query += "list-type=2&max-keys=" + std::to_string(kListPage) + "&prefix=list%2F";
        expect_status(session.get(query, page), 200, "ListObjectsV2");
        token = take_page(*page, &seen);
    } while (!token.empty());
    return seen;
}

void count_keys(benchmark::State &state, const ListTotals &seen) {
    if (seen.entries != kListKeys)
        throw Failure("a listing saw " + std::to_string(seen.entries) + " keys");
    count_calls(state, seen.entries);
}

void list_curl(benchmark::State &state, const Setup &setup) {
    S3Session session(setup.gateway);
    std::string page;
    ListTotals seen;
    for (auto _ : state)
        seen = list_with_curl(session, &page);
    count_keys(state, seen);
}

void list_sql(benchmark::State &state, const Setup &setup) {
    Db db = store_connection(setup.db_path, setup.gateway);
    Stmt list = prepare(db.get(), kListQuery);
    sqlite3_bind_text(list.get(), 1, kListAlias, -1, SQLITE_STATIC);
    ListTotals seen;
    for (auto _ : state)
        seen = list_with_sql(list.get());
    count_keys(state, seen);
}

} // namespace

void register_object_store_benchmarks(const ScratchFiles &files, bool smoke) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Lives as long as the benchmarks that point at it: until the program ends.
    static Setup setup;
    setup = {gateway_from_environment(), files.dir() + "/object_store.db"};
    put_fixtures(setup.gateway);
    make_database(setup.db_path, setup.gateway);
    struct Entry {
        const char *name;
        void (*body)(benchmark::State &, const Setup &);
        Runs runs;
    };
    // Passes of a second or less: 21 of them; passes of seconds (status): 10.
    static const Entry kEntries[] = {
        {"object/content/curl", content_curl, Runs::LongClose},
        {"object/content/sql", content_sql, Runs::LongClose},
        {"object/read/curl/1048576", read_curl, Runs::LongClose},
        {"object/read/sql/80", read_sql<80>, Runs::LongClose},
        {"object/read/sql/65536", read_sql<64 * kKiB>, Runs::LongClose},
        {"object/status/curl", status_curl, Runs::Long},
        {"object/status/sql", status_sql, Runs::Long},
        {"object/list/curl", list_curl, Runs::LongClose},
        {"object/list/sql", list_sql, Runs::LongClose},
    };
    for (const Entry &entry : kEntries)
        add(
            entry.name, [&entry](auto &state) { entry.body(state, setup); }, smoke, entry.runs);
}

std::vector<Comparison> object_store_comparisons() {
    using M = Measure;
    return {
        {"object store: BFILE_CONTENT, 256 KiB", "object/content/sql", "object/content/curl",
         M::Throughput, 0.9},
        {"object store: SQL read, 80 B chunks", "object/read/sql/80", "object/read/curl/1048576",
         M::Throughput, 0.9},
        {"object store: SQL read, 64 KiB chunks", "object/read/sql/65536",
         "object/read/curl/1048576", M::Throughput, 0.9},
        {"object store: BFILE_STATUS, per object", "object/status/sql", "object/status/curl",
         M::CostPerCall, 1.2},
        {"object store: BFILE_LIST, per key", "object/list/sql", "object/list/curl",
         M::SpeedPerCall, 0.8},
    };
}

} // namespace bench
