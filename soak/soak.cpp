// soak.cpp - the soak: for a chosen time, reader threads open, read and close the files of
// a scratch tree through both interfaces of the extension while a writer thread rewrites,
// truncates and removes them and re-maps their alias, and every byte read is checked; or,
// with --object-store, the same on objects that the writer overwrites and removes.
//
// Usage: soak [--seed=N] [--scratch=DIR] [--object-store=ENV_FILE] SECONDS
//   SECONDS  how long the load runs (at least 1)
//   --seed   the seed of every random choice (default: a fresh one, printed)
//   --scratch  where the scratch tree is made (default $TMPDIR, else /tmp); removed at
//              the end
//   --object-store  the files are objects of a new bucket of the S3 gateway whose
//                   endpoint and keys tools/ceph_gateway.sh wrote to ENV_FILE, read by
//                   fewer readers while the writer overwrites and removes them
// Prints one summary line: the operations of each kind, the bytes verified and the
// failures. Exits 0 when there was none, 1 when there were, 2 on bad usage or a setup
// that failed.
#include "bucket.h"
#include "cuts.h"
#include "db.h"
#include "layout.h"
#include "reader.h"
#include "tally.h"
#include "writer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Readers with a connection of their own each, and readers that share one connection in
// serialized mode; fewer on objects, whose every request goes to the one gateway.
struct Readers {
    int own;
    int sharing;
};
constexpr Readers kLocalReaders = {4, 2};
constexpr Readers kObjectReaders = {2, 1};

struct Options {
    long seconds = 0;
    std::uint64_t seed = 0;
    std::string scratch;
    std::string object_store; // the gateway's env file; empty for files on the local disk
};

// Parses the arguments; gives false on bad usage.
bool parse(int argc, char **argv, Options *options) {
    options->seed = std::random_device{}();
    const char *tmpdir = std::getenv("TMPDIR");
    options->scratch = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    bool have_seconds = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char *end = nullptr;
        if (arg.rfind("--seed=", 0) == 0) {
            options->seed = std::strtoull(arg.c_str() + 7, &end, 10);
            if (arg.size() == 7 || *end != '\0') {
                return false;
            }
        } else if (arg.rfind("--scratch=", 0) == 0 && arg.size() > 10) {
            options->scratch = arg.substr(10);
        } else if (arg.rfind("--object-store=", 0) == 0 && arg.size() > 15) {
            options->object_store = arg.substr(15);
        } else if (!have_seconds && !arg.empty() && arg[0] != '-') {
            options->seconds = std::strtol(arg.c_str(), &end, 10);
            if (*end != '\0' || options->seconds < 1 || options->seconds > 1000000) {
                return false;
            }
            have_seconds = true;
        } else {
            return false;
        }
    }
    return have_seconds;
}

int run(const Options &options) {
    const bool objects = !options.object_store.empty();
    std::optional<soak::Bucket> bucket;
    if (objects) {
        bucket.emplace(options.object_store);
    }
    const soak::Scratch scratch(options.scratch,
                                objects ? soak::object_files() : soak::local_files(),
                                bucket ? &*bucket : nullptr);
    std::printf("soak: %ld s, seed %llu, in %s%s\n", options.seconds,
                static_cast<unsigned long long>(options.seed), scratch.root().c_str(),
                objects ? (", objects in " + scratch.dir(0)).c_str() : "");
    std::fflush(stdout);

    const Readers readers = objects ? kObjectReaders : kLocalReaders;
    std::vector<soak::Db> own;
    for (int i = 0; i < readers.own; ++i) {
        own.push_back(scratch.connect(SQLITE_OPEN_NOMUTEX));
    }
    const soak::Db shared = scratch.connect(SQLITE_OPEN_FULLMUTEX);
    const soak::Db writer_db = scratch.connect(SQLITE_OPEN_NOMUTEX);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    std::vector<soak::Tally> tallies(static_cast<std::size_t>(readers.own + readers.sharing + 1));
    soak::FailureLog failures;
    soak::Cuts cuts(scratch.files().files.back().id);
    std::vector<std::thread> threads;
    for (int i = 0; i < readers.own + readers.sharing; ++i) {
        sqlite3 *db = i < readers.own ? own[static_cast<std::size_t>(i)].get() : shared.get();
        threads.emplace_back(soak::run_reader, "reader " + std::to_string(i + 1), db,
                             options.seed + static_cast<std::uint64_t>(i) + 1,
                             std::cref(scratch.files()), std::cref(cuts), deadline,
                             std::ref(tallies[static_cast<std::size_t>(i)]), std::ref(failures));
    }
    threads.emplace_back(soak::run_writer, std::cref(scratch), writer_db.get(), options.seed,
                         std::ref(cuts), deadline, std::ref(tallies.back()), std::ref(failures));
    for (std::thread &thread : threads) {
        thread.join();
    }

    soak::Tally total;
    for (const soak::Tally &tally : tallies) {
        total.add(tally);
    }
    if (total[soak::kBytesVerified] == 0) {
        failures.report("no byte was read and verified");
    }
    std::printf("soak: %ld s, %d readers on connections of their own, %d sharing one, 1 writer: "
                "%s; failures %llu\n",
                options.seconds, readers.own, readers.sharing, total.summary(objects).c_str(),
                static_cast<unsigned long long>(failures.count()));
    return failures.count() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: soak [--seed=N] [--scratch=DIR] [--object-store=ENV_FILE] SECONDS\n");
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "soak: %s\n", error.what());
        return 2;
    }
}
