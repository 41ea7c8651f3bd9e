// peak_memory.cpp - peak resident size of a whole-file read, in a child process (see
// peak_memory.h).
#include "peak_memory.h"

#include "connection.h"
#include "readers.h"
#include "scratch_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {

namespace {

constexpr const char *kChildFlag = "--peak-memory-child";

const char *interface_name(Interface via) {
    return via == Interface::Sql ? "sql" : "c";
}

// The peak resident size of this process so far, in KiB, from /proc/self/status.
std::int64_t own_peak_kib() {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        throw Failure(std::string("opening /proc/self/status: ") + std::strerror(errno));
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1)
            break;
    std::fclose(status);
    if (kib < 0)
        throw Failure("no VmHWM in /proc/self/status");
    return kib;
}

// Reads dir/file whole through via and gives the number of bytes read.
std::int64_t read_whole(const std::string &dir, const char *file, Interface via, int chunk) {
    Db db = open_with_extension();
    map_alias(db.get(), kAlias, dir);
    if (via == Interface::CInterface) {
        Bfile handle = open_bfile(db.get(), kAlias, file);
        ChunkBuffer buf(chunk);
        return read_with_c_interface(handle.get(), buf.data(), chunk).bytes;
    }
    sqlite3_int64 bhdl = sql_open(db.get(), kAlias, file);
    Stmt read = prepare(db.get(), "SELECT BFILE_READ(?1, ?2, ?3)");
    sqlite3_bind_int64(read.get(), 1, bhdl);
    return read_with_sql(read.get(), chunk).bytes;
}

int child_main(const char *via_name, const char *chunk_text, const std::string &dir,
               const char *file) {
    Interface via = std::strcmp(via_name, "sql") == 0 ? Interface::Sql : Interface::CInterface;
    int chunk = std::atoi(chunk_text);
    if (chunk < 1)
        throw Failure(std::string("bad chunk size ") + chunk_text);
    struct stat info;
    std::string path = dir + "/" + file;
    if (::stat(path.c_str(), &info) != 0)
        throw Failure("stat " + path + ": " + std::strerror(errno));
    std::int64_t bytes = read_whole(dir, file, via, chunk);
    if (bytes != info.st_size)
        throw Failure("read " + std::to_string(bytes) + " bytes of " + path + ", which has " +
                      std::to_string(info.st_size));
    std::printf("%lld\n", static_cast<long long>(own_peak_kib()));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Runs argv (argv[0] being this program) with its standard output on a pipe, and gives
// what it printed; throws unless it exits with status 0.
std::string run_child(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw Failure(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    if (spawned == 0) {
        char buf[256];
        ssize_t got;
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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Failure("the peak-memory child failed (see its message above)");
    return output;
}

} // namespace

std::int64_t measure_peak_kib(const std::string &dir, const char *file, Interface via, int chunk) {
    std::string output = run_child(
        {"bfile_bench", kChildFlag, interface_name(via), std::to_string(chunk), dir, file});
    char *end = nullptr;
    long long kib = std::strtoll(output.c_str(), &end, 10);
    if (end == output.c_str() || kib <= 0)
        throw Failure("the peak-memory child printed \"" + output + "\"");
    return kib;
}

int run_peak_memory_child(int argc, char **argv) {
    if (argc < 2 || std::strcmp(argv[1], kChildFlag) != 0)
        return -1;
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s %s c|sql CHUNK DIR FILE\n", argv[0], kChildFlag);
        return 1;
    }
    try {
        return child_main(argv[2], argv[3], argv[4], argv[5]);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "peak-memory child: %s\n", failure.what());
        return 1;
    }
}

} // namespace bench
