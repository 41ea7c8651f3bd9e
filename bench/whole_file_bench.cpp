// whole_file_bench.cpp - the benchmarks of whole-file reads, hashes and listings (see
// whole_file_bench.h).
#include "whole_file_bench.h"

#include "benchmarks.h"
#include "listers.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr int kKiB = 1024;
constexpr int kMiB = 1024 * 1024;

// The chunk in which the plain loop hashes a file.
constexpr int kHashChunk = 64 * kKiB;

// A connection with a table whole(f BFILE, path TEXT) of one row naming the file name in
// the scratch directory. A statement that reads it ("SELECT BFILE_CONTENT(f) FROM whole")
// reads a table, as a query over stored values does, so the extension resolves the alias
// through its cache.
Db one_row(const ScratchFiles &files, const char *name) {
    Db db = connect(files);
    exec(db.get(), "CREATE TABLE whole(f BFILE, path TEXT)");
    Stmt insert = prepare(db.get(), "INSERT INTO whole VALUES(BFILE_NAME(?1, ?2), ?3)");
    const std::string path = files.path(name);
    sqlite3_bind_text(insert.get(), 1, kAlias, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 2, name, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert.get(), 3, path.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(insert.get()) != SQLITE_DONE)
        throw Failure(std::string("filling the table: ") + sqlite3_errmsg(db.get()));
    return db;
}

// --- content/...: one iteration reads the whole file into one buffer --------------------

// The plain loop: the file read whole, and the buffer freed.
void content_pread(benchmark::State &state, const ScratchFiles &files, const char *name,
                   std::int64_t size) {
    std::string path = files.path(name);
    time_passes(state, size, [&] {
        ReadTotals totals;
        benchmark::DoNotOptimize(read_whole_file(path, &totals).get());
        return totals;
    });
}

// TRIVIAL_CONTENT(path): the plain loop's read of the whole file at path, as an SQL
// function whose result is the buffer (freed by SQLite): the least that an SQL step giving
// a whole file as one blob can cost, with no look-up, check or confinement.
void trivial_content_function(sqlite3_context *ctx, int, sqlite3_value **argv) {
    try {
        const auto *path = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        ReadTotals totals;
        WholeFile buffer = read_whole_file(path ? path : "", &totals);
        sqlite3_result_blob64(ctx, buffer.release(), static_cast<sqlite3_uint64>(totals.bytes),
                              std::free);
    } catch (const std::exception &failure) {
        sqlite3_result_error(ctx, failure.what(), -1);
    }
}

// Steps select, a prepared statement on the table of one_row that gives a blob, and takes
// the blob, as a caller of sqlite3_column_blob uses it.
ReadTotals content_with_sql(sqlite3_stmt *select) {
    ReadTotals totals;
    totals.calls = 1;
    if (sqlite3_step(select) != SQLITE_ROW) {
        std::string message = sqlite3_errmsg(sqlite3_db_handle(select));
        sqlite3_reset(select);
        throw Failure(std::string(sqlite3_sql(select)) + ": " + message);
    }
    benchmark::DoNotOptimize(sqlite3_column_blob(select, 0));
    totals.bytes = sqlite3_column_bytes(select, 0);
    sqlite3_reset(select);
    return totals;
}

void content_sql(benchmark::State &state, const ScratchFiles &files, const char *name,
                 std::int64_t size) {
    Db db = one_row(files, name);
    Stmt select = prepare(db.get(), "SELECT BFILE_CONTENT(f) FROM whole");
    time_passes(state, size, [&] { return content_with_sql(select.get()); });
}

// One iteration is one step of "SELECT TRIVIAL_CONTENT(path) FROM whole", stepped as
// content_sql steps BFILE_CONTENT.
void floor_content_step(benchmark::State &state, const ScratchFiles &files, const char *name,
                        std::int64_t size) {
    Db db = one_row(files, name);
    if (sqlite3_create_function(db.get(), "TRIVIAL_CONTENT", 1, SQLITE_UTF8, nullptr,
                                trivial_content_function, nullptr, nullptr) != SQLITE_OK)
        throw Failure("registering TRIVIAL_CONTENT");
    Stmt select = prepare(db.get(), "SELECT TRIVIAL_CONTENT(path) FROM whole");
    time_passes(state, size, [&] { return content_with_sql(select.get()); });
}

// --- sha256/...: one iteration hashes the whole file ---------------------------------------

struct DigestContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// The plain loop: libcrypto's SHA-256 (EVP) over the file read with pread in kHashChunk
// chunks into buf.
ReadTotals sha256_with_pread(int fd, char *buf) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw Failure("EVP_DigestInit_ex");
    ReadTotals totals;
    for (;;) {
        ssize_t got = ::pread(fd, buf, kHashChunk, totals.bytes);
        ++totals.calls;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail_errno("pread");
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buf, static_cast<std::size_t>(got)) != 1)
            throw Failure("EVP_DigestUpdate");
        totals.bytes += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw Failure("EVP_DigestFinal_ex");
    benchmark::DoNotOptimize(digest);
    return totals;
}

void sha256_pread(benchmark::State &state, const ScratchFiles &files, char *buf) {
    ReadOnlyFd fd(files.path(kReadFile));
    time_passes(state, files.sizes().read_file, [&] { return sha256_with_pread(fd.get(), buf); });
}

void sha256_sql(benchmark::State &state, const ScratchFiles &files) {
    Db db = one_row(files, kReadFile);
    Stmt hash = prepare(db.get(), "SELECT BFILE_SHA256(f) FROM whole");
    sqlite3_stmt *select = hash.get();
    time_passes(state, files.sizes().read_file, [&] {
        if (sqlite3_step(select) != SQLITE_ROW || sqlite3_column_bytes(select, 0) != 64) {
            std::string message = sqlite3_errmsg(db.get());
            sqlite3_reset(select);
            throw Failure("BFILE_SHA256: " + message);
        }
        sqlite3_reset(select);
        ReadTotals totals;
        totals.bytes = files.sizes().read_file;
        totals.calls = 1;
        return totals;
    });
}

// --- list/...: one iteration lists the whole tree ------------------------------------------

// Records what the last listing of the tree of dirs directories saw, which must be every
// entry of the tree.
void count_listing(benchmark::State &state, const ScratchFiles &files, int dirs,
                   const ListTotals &seen) {
    if (seen.entries != tree_entries(dirs, files.sizes().tree_dir_files)) {
        state.SkipWithError("a listing saw the wrong number of entries");
        return;
    }
    count_calls(state, seen.entries);
}

void list_walk(benchmark::State &state, const ScratchFiles &files) {
    const int dirs = files.sizes().tree_dirs;
    ReadOnlyFd tree(files.dir() + "/" + tree_name(files.sizes(), dirs), O_DIRECTORY);
    ListTotals seen;
    for (auto _ : state) {
        if (::lseek(tree.get(), 0, SEEK_SET) != 0)
            fail_errno("rewinding the tree");
        seen = walk_with_fstatat(tree.get());
    }
    count_listing(state, files, dirs, seen);
}

// BFILE_LIST of the tree of dirs directories.
void list_sql(benchmark::State &state, const ScratchFiles &files, int dirs) {
    Db db = open_with_extension();
    map_alias(db.get(), kTreeAlias, files.dir() + "/" + tree_name(files.sizes(), dirs));
    Stmt list = prepare(db.get(), kListQuery);
    sqlite3_bind_text(list.get(), 1, kTreeAlias, -1, SQLITE_STATIC);
    ListTotals seen;
    for (auto _ : state)
        seen = list_with_sql(list.get());
    count_listing(state, files, dirs, seen);
}

} // namespace

void register_whole_file_benchmarks(const ScratchFiles &files, char *buf, bool smoke,
                                    std::vector<Growth> *curves) {
    const Sizes &sizes = files.sizes();
    struct Whole {
        const char *size_name;
        const char *name;
        std::int64_t size;
    };
    // Named by their sizes in a full run.
    const Whole wholes[] = {{"1MiB", kContentFile, sizes.content_file},
                            {"256MiB", kReadFile, sizes.read_file}};
    for (const Whole &whole : wholes) {
        const std::string size = whole.size_name;
        add(
            "content/pread/" + size,
            [&files, whole](auto &s) { content_pread(s, files, whole.name, whole.size); }, smoke,
            whole.size <= kMiB ? Runs::ShortClose : Runs::Short);
        add(
            "content/sql/" + size,
            [&files, whole](auto &s) { content_sql(s, files, whole.name, whole.size); }, smoke,
            whole.size <= kMiB ? Runs::ShortClose : Runs::Short);
    }
    add(
        "floor/content_step/1MiB",
        [&files](auto &s) {
            floor_content_step(s, files, kContentFile, files.sizes().content_file);
        },
        smoke, Runs::ShortClose);
    add(
        "sha256/pread", [&files, buf](auto &s) { sha256_pread(s, files, buf); }, smoke,
        Runs::Short);
    add(
        "sha256/sql", [&files](auto &s) { sha256_sql(s, files); }, smoke, Runs::Short);
    add(
        "list/walk", [&files](auto &s) { list_walk(s, files); }, smoke, Runs::Short);
    // The listed tree is list/sql; the other trees are the growth curve's only.
    Growth listing{"BFILE_LIST(alias, 1), per entry", {}};
    for (int dirs : sizes.growth_tree_dirs) {
        const int entries = tree_entries(dirs, sizes.tree_dir_files);
        std::string name = dirs == sizes.tree_dirs ? std::string("list/sql")
                                                   : "growth/list/" + std::to_string(entries);
        add(
            name, [&files, dirs](auto &s) { list_sql(s, files, dirs); }, smoke,
            runs_of_passes(entries));
        listing.points.emplace_back(entries, name);
    }
    curves->push_back(std::move(listing));
}

std::vector<Comparison> whole_file_comparisons() {
    using M = Measure;
    return {
        {"BFILE_CONTENT, whole 1 MiB file", "content/sql/1MiB", "content/pread/1MiB", M::Throughput,
         0.9},
        {"SQL step of one whole read, 1 MiB", "floor/content_step/1MiB", "content/pread/1MiB",
         M::Throughput, 0},
        {"BFILE_CONTENT, 1 MiB, against that step", "content/sql/1MiB", "floor/content_step/1MiB",
         M::Throughput, 0},
        {"BFILE_CONTENT, whole 256 MiB file", "content/sql/256MiB", "content/pread/256MiB",
         M::Throughput, 0.9},
        {"BFILE_SHA256, 256 MiB file", "sha256/sql", "sha256/pread", M::Throughput, 0.95},
        {"BFILE_LIST(alias, 1), per entry", "list/sql", "list/walk", M::SpeedPerCall, 0.8},
    };
}

} // namespace bench
