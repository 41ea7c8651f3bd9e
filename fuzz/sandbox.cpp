// sandbox.cpp - makes the scratch file tree of the fuzz targets and their connections.
#include "sandbox.h"

#include "core.h"
#include "sys/http_session.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace fuzz {
namespace {

// The byte at offset i of the photos in temp/: lower-case letters and digits, so that no
// run of them looks like the upper-case bytes outside.
char photo_byte(long long i) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    return kAlphabet[(i * 7 + i / 36) % 36];
}

const char kOutsideBytes[] = "OUTSIDE THE ALIAS DIRECTORY";

fs::path sandbox_root;

void write_file(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail(("cannot write " + path.string()).c_str());
}

std::string photo_bytes(int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i)
        bytes.push_back(photo_byte(i));
    return bytes;
}

void remove_sandbox() {
    std::error_code ignored;
    fs::remove_all(sandbox_root, ignored);
}

// Tells whether the kernel refuses to follow temp/link_out beneath temp/. Where it cannot
// (no openat2, or a sandbox forbids it), the extension documents that such a link is
// followed, so the tree must not hold one.
bool kernel_confines_links() {
    const int dir = open("temp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long fd = syscall(SYS_openat2, dir, "link_out", &how, sizeof how);
    const bool confines = fd < 0 && errno == EXDEV;
    if (fd >= 0)
        close(static_cast<int>(fd));
    close(dir);
    return confines;
}

void make_tree() {
    const fs::path temp = "temp";
    fs::create_directories(temp / "sub");
    fs::create_directory(temp / "dir");
    fs::create_directory("temp_evil");
    fs::create_directory("outside");
    write_file(temp / "Kavo.jpg", photo_bytes(kPhotoSize));
    write_file(temp / "big.jpg", photo_bytes(kBigPhotoSize));
    write_file(temp / "sub" / "inner.jpg", photo_bytes(kPhotoSize));
    write_file(temp / "empty.jpg", "");
    write_file("temp_evil/secret.jpg", kOutsideBytes);
    write_file("outside/secret.jpg", kOutsideBytes);
    fs::create_symlink("Kavo.jpg", temp / "link_in");
    fs::create_symlink("../outside/secret.jpg", temp / "link_out");
    if (!kernel_confines_links())
        fs::remove(temp / "link_out");
    if (mkfifo((temp / "fifo").c_str(), 0600) != 0)
        fail("cannot make the FIFO");
}

// A server without buckets: an input may register any endpoint, and no request of a fuzz
// run leaves the process. Its answer is final, so no retry waits.
class NoServer final : public bfile::HttpSession {
  public:
    bfile::HttpResponse perform(const bfile::HttpRequest &, bfile::BodySink *) override {
        bfile::HttpResponse response;
        response.transfer = bfile::HttpResponse::Transfer::Complete;
        response.http_code = 404;
        response.body = "<Error><Code>NoSuchBucket</Code></Error>";
        return response;
    }
};

std::unique_ptr<bfile::HttpSession> no_server() {
    return std::make_unique<NoServer>();
}

} // namespace

void enter_sandbox() {
    if (!sandbox_root.empty())
        return;
    bfile::set_http_session_factory(no_server);
    std::string pattern = (fs::temp_directory_path() / "bfile-fuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        fail("cannot make the sandbox directory");
    sandbox_root = pattern;
    std::atexit(remove_sandbox);
    fs::current_path(sandbox_root);
    make_tree();
}

sqlite3 *open_connection() {
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        fail("cannot open a database");
    char *err = nullptr;
    if (bfile::load(db, &err) != SQLITE_OK) {
        std::fprintf(stderr, "load: %s\n", err ? err : "(no message)");
        fail("cannot load the extension");
    }
    if (sqlite3_exec(db, "SELECT BFILE_CREATE_DIRECTORY('IMG', './temp')", nullptr, nullptr,
                     &err) != SQLITE_OK) {
        std::fprintf(stderr, "map: %s\n", err ? err : "(no message)");
        fail("cannot map IMG");
    }
    return db;
}

bool is_photo_data(const void *data, std::size_t n, long long offset) {
    if (n == 0)
        return true;
    if (data == nullptr || offset < 0 || offset + static_cast<long long>(n) > kBigPhotoSize)
        return false;
    const char *bytes = static_cast<const char *>(data);
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != photo_byte(offset + static_cast<long long>(i)))
            return false;
    return true;
}

void fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
