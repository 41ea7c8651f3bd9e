// peak_memory.cpp - peak resident size of a whole-file read, hash or tree listing, in a
// child process (see peak_memory.h).
#include "peak_memory.h"

#include "connection.h"
#include "listers.h"
#include "readers.h"
#include "scratch_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {

namespace {

constexpr const char *kChildFlag = "--peak-memory-child";

// The names of the workloads on the child's command line, in the order of Workload.
const char *const kWorkloadNames[] = {"c", "sql", "sha256", "list"};

// The peak resident size of this process so far, in KiB, from /proc/self/status.
std::int64_t own_peak_kib() {
    // VmHWM is the kernel's high-water mark for the whole life of the process and does not fall
    // when memory is freed. That is why each measurement gets a process of its own.
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        throw Failure(std::string("opening /proc/self/status: ") + std::strerror(errno));
    char line[256];
    // Stays -1 if no line matches, which the check after the loop turns into a Failure.
    long long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1)
            break;
    std::fclose(status);
    if (kib < 0)
        throw Failure("no VmHWM in /proc/self/status");
    return kib;
}

// Reads dir/file whole through work (CRead or SqlRead) and gives the number of bytes read.
std::int64_t read_whole(const std::string &dir, const char *file, Workload work, int chunk) {
    // Declared first and so destroyed last, after the handle or statement that depends on the
    // connection.
    Db db = open_with_extension();
    map_alias(db.get(), kAlias, dir);
    if (work == Workload::CRead) {
        Bfile handle = open_bfile(db.get(), kAlias, file);
        ChunkBuffer buf(chunk);
        return read_with_c_interface(handle.get(), buf.data(), chunk).bytes;
    }
    sqlite3_int64 bhdl = sql_open(db.get(), kAlias, file);
    Stmt read = prepare(db.get(), "SELECT BFILE_READ(?1, ?2, ?3)");
    sqlite3_bind_int64(read.get(), 1, bhdl);
    return read_with_sql(read.get(), chunk).bytes;
}

// Hashes dir/file with BFILE_SHA256.
void hash_whole(const std::string &dir, const char *file) {
    Db db = open_with_extension();
    map_alias(db.get(), kAlias, dir);
    Stmt hash = prepare(db.get(), "SELECT BFILE_SHA256(BFILE_NAME(?1, ?2))");
    sqlite3_bind_text(hash.get(), 1, kAlias, -1, SQLITE_STATIC);
    sqlite3_bind_text(hash.get(), 2, file, -1, SQLITE_STATIC);
    step_row(db.get(), hash.get());
    // A SHA-256 hash is 32 bytes, so 64 hexadecimal digits. A NULL result has 0 bytes and fails
    // here too.
    if (sqlite3_column_bytes(hash.get(), 0) != 64)
        throw Failure(std::string("BFILE_SHA256 gave no hash of ") + file);
}

// Lists the tree path with BFILE_LIST and checks it saw what a plain walk of it sees.
void list_whole(const std::string &path) {
    Db db = open_with_extension();
    map_alias(db.get(), kTreeAlias, path);
    Stmt list = prepare(db.get(), kListQuery);
    sqlite3_bind_text(list.get(), 1, kTreeAlias, -1, SQLITE_STATIC);
    ListTotals listed = list_with_sql(list.get());
    // The walk runs in this same process, before the peak is read, but keeps little: totals, a
    // path and a 32 KiB buffer per directory level.
    ReadOnlyFd tree(path, O_DIRECTORY);
    ListTotals walked = walk_with_fstatat(tree.get());
    if (listed.entries != walked.entries || listed.name_bytes != walked.name_bytes)
        throw Failure("BFILE_LIST listed " + std::to_string(listed.entries) + " entries of " +
                      path + ", which has " + std::to_string(walked.entries));
}

int child_main(const char *work_name, const char *chunk_text, const std::string &dir,
               const char *name) {
    const auto *found =
        std::find_if(std::begin(kWorkloadNames), std::end(kWorkloadNames),
                     [&](const char *known) { return std::strcmp(known, work_name) == 0; });
    if (found == std::end(kWorkloadNames))
        throw Failure(std::string("unknown workload ") + work_name);
    // The position in kWorkloadNames is the enum's value: "sha256" is found at index 2 and becomes
    // the Workload numbered 2. Reordering either list alone would run the wrong workload.
    const auto work = static_cast<Workload>(found - std::begin(kWorkloadNames));
    const std::string path = dir + "/" + name;
    if (work == Workload::SqlSha256) {
        hash_whole(dir, name);
    } else if (work == Workload::SqlList) {
        list_whole(path);
    } else {
        // atoi gives 0 for text that is no number, so the check below rejects that along with zero
        // and negative sizes. The hash and list workloads never look at the chunk.
        int chunk = std::atoi(chunk_text);
        if (chunk < 1)
            throw Failure(std::string("bad chunk size ") + chunk_text);
        struct stat info;
        if (::stat(path.c_str(), &info) != 0)
            throw Failure("stat " + path + ": " + std::strerror(errno));
        // Compared with the size from stat, so that a read that stopped early fails instead of
        // reporting too low a peak.
        std::int64_t bytes = read_whole(dir, name, work, chunk);
        if (bytes != info.st_size)
            throw Failure("read " + std::to_string(bytes) + " bytes of " + path + ", which has " +
                          std::to_string(info.st_size));
    }
    // Taken after the work and printed alone, since the parent parses standard output as a number;
    // messages go to standard error.
    std::printf("%lld\n", static_cast<long long>(own_peak_kib()));
    // A failed flush must change the exit status, as the parent would otherwise take missing
    // output for a finished run.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Runs argv (argv[0] being this program) with its standard output on a pipe, and gives
// what it printed; throws unless it exits with status 0.
std::string run_child(std::vector<std::string> args) {
    int out[2];
    // O_CLOEXEC keeps both original descriptors out of the started program. The duplicate that
    // adddup2 makes on standard output does not inherit the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw Failure(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char *> argv;
    // These pointers lead into the strings of args, which must neither move nor change until
    // posix_spawn returns. args is taken by value because argv needs writable char pointers.
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // /proc/self/exe starts this very binary whatever argv[0] or the current directory says.
    // posix_spawn returns the error number itself, hence strerror(spawned) below and not errno.
    int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    if (spawned == 0) {
        char buf[256];
        ssize_t got;
        // Ends only when every write end is closed, which is why the parent closed its own first.
        // Reading comes before waitpid, so a child that fills the pipe cannot block while the
        // parent waits for its exit.
        while ((got = ::read(out[0], buf, sizeof buf)) != 0) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            output.append(buf, static_cast<size_t>(got));
        }
    }
    ::close(out[0]);
    if (spawned != 0)
        throw Failure(std::string("starting the child: ") + std::strerror(spawned));
    int status = 0;
    // Repeated when a signal interrupts the wait, so the child is reaped and status is filled in.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Failure("the peak-memory child failed (see its message above)");
    return output;
}

} // namespace

std::int64_t measure_peak_kib(const std::string &dir, const char *name, Workload work, int chunk) {
    // All six arguments are passed for every workload, because run_peak_memory_child insists on
    // that count even where the chunk goes unused.
    std::string output =
        run_child({"bfile_bench", kChildFlag, kWorkloadNames[static_cast<int>(work)],
                   std::to_string(chunk), dir, name});
    char *end = nullptr;
    // Parsing stops at the newline: "5120\n" gives 5120. Output without leading digits leaves end
    // at the start and is refused, as is a value of zero or less.
    long long kib = std::strtoll(output.c_str(), &end, 10);
    if (end == output.c_str() || kib <= 0)
        throw Failure("the peak-memory child printed \"" + output + "\"");
    return kib;
}

// Gives -1 when the command line is not a child's, so the caller can carry on as the normal
// program; otherwise the result is the exit status. Memory used before this call counts towards
// the peak.
int run_peak_memory_child(int argc, char **argv) {
    if (argc < 2 || std::strcmp(argv[1], kChildFlag) != 0)
        return -1;
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s %s c|sql|sha256|list CHUNK DIR NAME\n", argv[0],
                     kChildFlag);
        return 1;
    }
    // An exception becomes a message and status 1, which run_child in the parent turns into a
    // Failure. The message reaches the user because only standard output is redirected.
    try {
        return child_main(argv[2], argv[3], argv[4], argv[5]);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "peak-memory child: %s\n", failure.what());
        return 1;
    }
}

} // namespace bench
