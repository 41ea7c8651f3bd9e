// store_conformance_test.cpp - one table of cases, run against every kind of store: every
// SQL function and C call that works on a file, over the same tree (store_tree.h, with an
// unreadable file and one that changes under a handle), a missing file, an offline place, a
// link or key that no name reaches where the kind has them, and the listings. A kind gives
// the answers of the table; where a kind answers otherwise by design (its full paths, an
// object's 403 for a look-up, what an offline directory gives, what a handle reads once
// its file changed, what a listing shows of a link or a key) the table says so in a
// column of the case, never in a case of its own.
//
// A kind joins with one World (below: how it makes the tree, maps an alias, makes a file
// unreadable and a place offline, writes a file, and what it has) and one instantiation.
// The worlds of a real server run in CTest entries of their own, with that server's
// fixture (extension/tests/CMakeLists.txt).
#include "closed_port.h"
#include "core.h"
#include "fake_object_server.h"
#include "gateway_client.h"
#include "memory_store.h"
#include "store/s3/s3_kind.h"
#include "store/stores.h"
#include "store_tree.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bfile_test::big_bytes;
using bfile_test::query;
using bfile_test::query_rows;
using bfile_test::with_name;
using Rows = std::vector<std::string>;

enum class Kind { Local, Memory, FakeS3, Gateway, Web };
using Kinds = unsigned;
constexpr Kinds of(Kind kind) {
    return 1U << static_cast<unsigned>(kind);
}

// How a failure names the kind.
void PrintTo(Kind kind, std::ostream *out) {
    const char *const names[] = {"local", "memory", "fake S3", "gateway", "web"};
    *out << names[static_cast<int>(kind)];
}

// The kinds that speak S3, and every kind whose questions are requests over HTTP.
constexpr Kinds kObjectKinds = of(Kind::FakeS3) | of(Kind::Gateway);
constexpr Kinds kHttpKinds = kObjectKinds | of(Kind::Web);

// What a kind has that some cases need.
using Features = unsigned;
constexpr Features kListing = 1; // BFILE_LIST lists its places
constexpr Features kUnnamed = 2; // a link or a key that no name reaches

// The places of a world that an alias maps to: the tree; the place that holds only what no
// name reaches (a link, or a key with a '.' component); one that cannot be reached.
enum class Where { Tree, Unnamed, Offline };

// Beside the tree of store_tree.h: a file that may not be read, and one that the cases
// write under an open handle.
const std::string kLocked = "locked.txt";
const std::string kChanging = "changing.bin";
// Beneath the place of Where::Unnamed: the key with a '.' component, which is the name
// the cases ask for too (it names a/b, which no key is), and the link a/b.
const std::string kUnnamedKey = "a/./b";
const std::string kUnnamedLink = "a/b";

std::vector<std::pair<std::string, std::string>> conformance_tree() {
    auto files = bfile_test::tree();
    files.emplace_back(kLocked, bfile_test::kDenied);
    files.emplace_back(kChanging, big_bytes());
    return files;
}

// What stands in an expected row for {root}, {offline_location}, {missing}, {denied},
// {denied_whole}, {offline}, {mtime} and {changed}: the texts in which the kinds differ by
// design.
struct Texts {
    std::string root;             // BFILE_FULLPATH of the tree, ending in '/'
    std::string offline_location; // the directory of the offline place, ending in '/'
    std::string missing;          // the cause for a missing file
    std::string denied;           // the cause for locked.txt, looked up or opened
    std::string denied_whole;     // the cause for locked.txt, read whole
    std::string offline;          // the cause for the offline place
    std::string mtime;            // BFILE_MTIME of notes.txt
    std::string changed = {};     // the cause for a file changed since it was opened
};

// A store under test: its tree, and how a connection reaches it.
class World {
  public:
    World(Kind kind, Features features) : kind_(kind), features_(features) {}
    virtual ~World() = default;
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    Kind kind() const { return kind_; }
    bool has(Features features) const { return (features_ & features) == features; }

    // Makes the tree (locked.txt unreadable), the place of Where::Unnamed when the kind has
    // one, and fills texts; gives "" or why the world cannot be made.
    virtual std::string make() = 0;
    // Maps alias on db, which has the extension loaded, to where (registering a store
    // where the kind needs one); gives "" or the error.
    virtual std::string map(sqlite3 *db, const std::string &alias, Where where) = 0;
    // Writes bytes to name of the tree in place of what it holds; gives "" or the error.
    virtual std::string write(const std::string &name, const std::string &bytes) = 0;

    const Texts &texts() const { return texts_; }

  protected:
    Texts texts_;

  private:
    Kind kind_;
    Features features_;
};

// Maps alias to location on db; gives "" or the error.
std::string create_directory(sqlite3 *db, const std::string &alias, const std::string &location) {
    const Rows got =
        query_rows(db, "SELECT BFILE_CREATE_DIRECTORY('" + alias + "', '" + location + "')");
    return got == Rows{"NULL"} ? "" : ::testing::PrintToString(got);
}

// Registers location on db with settings; gives "" or the error.
std::string register_store(sqlite3 *db, const std::string &location, const std::string &settings) {
    char *error = nullptr;
    bfile::api::register_store(db, location.c_str(), settings.c_str(), &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    return message;
}

// Writes bytes to path, with the directories it lies in; gives "" or the error.
std::string write_file(const std::filesystem::path &path, const std::string &bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream(path, std::ios::binary) << bytes;
    return error || std::filesystem::file_size(path, error) != bytes.size()
               ? "cannot write " + path.string()
               : "";
}

// Makes the tree beneath root/tree through world's write, locked.txt of mode 000 among it,
// and beneath root/unnamed the link a/b, which leads out of it; gives "" or what failed.
std::string make_on_disk(World *world, const std::filesystem::path &root) {
    for (const auto &[name, bytes] : conformance_tree()) {
        if (std::string failed = world->write(name, bytes); !failed.empty()) {
            return failed;
        }
    }
    std::error_code error;
    std::filesystem::create_directories(root / "unnamed/a", error);
    if (chmod((root / "tree" / kLocked).c_str(), 0) != 0 ||
        symlink("../../tree/notes.txt", (root / "unnamed" / kUnnamedLink).c_str()) != 0) {
        return "cannot make locked.txt or the link";
    }
    return "";
}

// The cause of a question of a server at port of 127.0.0.1, which refuses every
// connection: libcurl's text, the milliseconds it took as "N" (see without_times).
std::string refused_text(int port) {
    return "the store did not answer: Failed to connect to 127.0.0.1 port " + std::to_string(port) +
           " after N ms: Couldn't connect to server";
}

// While it lives, the permission bits of files bind this thread even as root: the
// capabilities that pass over them are out of its effective set.
class PermissionBitsBind {
  public:
    PermissionBitsBind() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header_, lowered);
    }
    ~PermissionBitsBind() { syscall(SYS_capset, &header_, saved_); }
    PermissionBitsBind(const PermissionBitsBind &) = delete;
    PermissionBitsBind &operator=(const PermissionBitsBind &) = delete;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
};

// Directories on the local disk: tree/, unnamed/ with a link that leads out of it, and
// gone/, which is never made.
class LocalWorld final : public World {
  public:
    LocalWorld() : World(Kind::Local, kListing | kUnnamed) {}

    std::string make() override {
        if (std::string failed = make_on_disk(this, dir_.path()); !failed.empty()) {
            return failed;
        }
        struct stat notes {};
        stat(tree_path("notes.txt").c_str(), &notes);
        texts_ = {dir_.path("tree/"),
                  dir_.path("gone/"),
                  "No such file or directory",
                  "Permission denied",
                  "Permission denied",
                  "No such file or directory",
                  std::to_string(notes.st_mtime)};
        permission_bits_.emplace();
        return "";
    }

    std::string map(sqlite3 *db, const std::string &alias, Where where) override {
        const char *const folders[] = {"tree/", "unnamed/", "gone/"};
        return create_directory(db, alias, dir_.path(folders[static_cast<int>(where)]));
    }

    // In place: a handle open on the file reads the new bytes where it reads again.
    std::string write(const std::string &name, const std::string &bytes) override {
        return write_file(tree_path(name), bytes);
    }

  private:
    std::string tree_path(const std::string &name) const { return dir_.path("tree/" + name); }

    bfile_test::ScratchDir dir_;
    std::optional<PermissionBitsBind> permission_bits_; // gone before dir_
};

// The store of memory_store.h, added once to the process: mem:tree and mem:offline, of
// which it holds no files.
class MemoryWorld final : public World {
  public:
    MemoryWorld() : World(Kind::Memory, kListing) {}

    std::string make() override {
        for (const auto &[name, bytes] : conformance_tree()) {
            write(name, bytes);
        }
        texts_ = {"mem:tree/",
                  "mem:offline/",
                  "No such file",
                  "Permission denied",
                  "Permission denied",
                  "the place cannot be reached",
                  std::to_string(bfile_test::kMemoryMtime)};
        return "";
    }

    std::string map(sqlite3 *db, const std::string &alias, Where where) override {
        return create_directory(db, alias, where == Where::Tree ? "mem:tree/" : "mem:offline/");
    }

    std::string write(const std::string &name, const std::string &bytes) override {
        store().write("mem:tree/", name, bytes);
        return "";
    }

  private:
    static bfile_test::MemoryStore &store() {
        static const std::shared_ptr<bfile_test::MemoryStore> added = [] {
            auto made = std::make_shared<bfile_test::MemoryStore>(
                std::map<std::string, bfile_test::MemoryFiles>{});
            bfile::add_store(made);
            return made;
        }();
        return *added;
    }
};

// The objects of s3://photos/ in the S3 server of fake_object_server.h: img/ the tree,
// dots/ the key no name reaches; 403 to every request for img/locked.txt, as S3 answers
// one (a HEAD's with no body, so no code); s3://off/, whose every request finds no
// server.
class FakeS3World final : public World {
  public:
    FakeS3World() : World(Kind::FakeS3, kListing | kUnnamed) {}
    ~FakeS3World() override { bfile::set_http_retry_wait(nullptr); }

    std::string make() override {
        server_.add_bucket("photos");
        for (const auto &[name, bytes] : conformance_tree()) {
            write(name, bytes);
        }
        server_.put("photos", "dots/" + kUnnamedKey, "dot");
        server_.set_fault(answer_as_denied_or_away);
        // The retries of a server away wait for nothing.
        bfile::set_http_retry_wait([](std::chrono::milliseconds) {});
        texts_ = {"s3://photos/img/",
                  "s3://off/",
                  "the store answered 404",
                  "the store answered 403",
                  "the store answered 403 (AccessDenied)",
                  "the store did not answer: Couldn't connect to server",
                  std::to_string(bfile_test::kFakeObjectMtime),
                  "the object changed since it was opened"};
        return "";
    }

    std::string map(sqlite3 *db, const std::string &alias, Where where) override {
        const std::string settings =
            R"({"endpoint":")" + std::string(kEndpoint) + R"(","credentials":"none"})";
        const char *const locations[] = {"s3://photos/img/", "s3://photos/dots/", "s3://off/"};
        const std::string bucket = where == Where::Offline ? "s3://off/" : "s3://photos/";
        std::string failed = register_store(db, bucket, settings);
        return failed.empty() ? create_directory(db, alias, locations[static_cast<int>(where)])
                              : failed;
    }

    std::string write(const std::string &name, const std::string &bytes) override {
        server_.put("photos", "img/" + name, bytes);
        return "";
    }

  private:
    static constexpr char kEndpoint[] = "http://127.0.0.1:9";

    static bool answer_as_denied_or_away(std::size_t, const bfile::HttpRequest &request,
                                         bfile::HttpResponse *response, bfile::BodySink *) {
        if (request.url.rfind(std::string(kEndpoint) + "/off", 0) == 0) {
            response->transfer = bfile::HttpResponse::Transfer::NoConnect;
            response->error = "Couldn't connect to server";
            return true;
        }
        if (request.url.find("/photos/img/" + kLocked) == std::string::npos) {
            return false;
        }
        response->http_code = 403;
        response->transfer = bfile::HttpResponse::Transfer::Complete;
        if (std::string(request.method) != "HEAD") {
            response->body = bfile_test::error_body("AccessDenied");
        }
        return true;
    }

    bfile_test::FakeObjectServer server_;
};

// The objects of a bucket of this process's own on the Ceph gateway of CTest's fixture
// "gateway": img/ the tree, locked.txt denied to every reader by the bucket's policy,
// dots/ the key no name reaches; off/ registered at a port where nothing listens.
class GatewayWorld final : public World {
  public:
    GatewayWorld() : World(Kind::Gateway, kListing | kUnnamed) {}

    std::string make() override {
        const std::optional<bfile_test::GatewayKeys> keys = bfile_test::fixture_gateway_keys();
        if (!keys) {
            return "no gateway keys: BFILE_GATEWAY_ENV must name the env file of a running "
                   "tools/ceph_gateway.sh (CTest's fixture gateway does)";
        }
        keys_ = *keys;
        client_.emplace(keys_);
        bucket_ =
            "bfile-conf-" + std::to_string(getpid()) + "-" + std::to_string(std::time(nullptr));
        if (client_->create_bucket(bucket_) != 200) {
            return "cannot create the bucket " + bucket_ + " at " + keys_.endpoint;
        }
        for (const auto &[name, bytes] : conformance_tree()) {
            if (std::string failed = write(name, bytes); !failed.empty()) {
                return failed;
            }
        }
        const std::string policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":"*",)"
            R"("Action":"s3:GetObject","Resource":"arn:aws:s3:::)" +
            bucket_ + "/img/" + kLocked + "\"}]}";
        const long policy_set = client_->put_policy(bucket_, policy);
        if (policy_set != 200 && policy_set != 204) {
            return "cannot deny locked.txt: the gateway answered " + std::to_string(policy_set);
        }
        if (client_->put(bucket_, "dots/" + kUnnamedKey, "dot", true) != 200) {
            return "cannot put the key no name reaches";
        }
        texts_ = {s3("img/"),
                  s3("off/"),
                  "the store answered 404",
                  "the store answered 403",
                  "the store answered 403 (AccessDenied)",
                  refused_text(closed_.port()),
                  std::to_string(client_->last_modified(bucket_, "img/notes.txt")),
                  "the object changed since it was opened"};
        return "";
    }

    std::string map(sqlite3 *db, const std::string &alias, Where where) override {
        const char *const prefixes[] = {"img/", "dots/", "off/"};
        std::string failed =
            where == Where::Offline
                ? register_store(
                      db, s3("off/"),
                      R"({"endpoint":"http://127.0.0.1:)" + std::to_string(closed_.port()) +
                          R"(","credentials":"none","connect_timeout_ms":200,"retries":1})")
                : register_store(db, s3(""),
                                 R"({"endpoint":")" + keys_.endpoint + R"(","access_key_id":")" +
                                     keys_.key_id + R"(","secret_access_key":")" + keys_.secret +
                                     "\"}");
        // Two keys a page, so that every listing here pages (the fake server's take one).
        bfile::s3_store_of(bfile::attach_state(db)->stores().scope_of(bfile::s3_kind()))
            .set_list_page_keys(2);
        return failed.empty() ? create_directory(db, alias, s3(prefixes[static_cast<int>(where)]))
                              : failed;
    }

    std::string write(const std::string &name, const std::string &bytes) override {
        return client_->put(bucket_, "img/" + name, bytes) == 200 ? "" : "cannot put img/" + name;
    }

  private:
    std::string s3(const std::string &prefix) const { return "s3://" + bucket_ + "/" + prefix; }

    bfile_test::GatewayKeys keys_;
    std::optional<bfile_test::GatewayClient> client_;
    std::string bucket_;
    bfile_test::ClosedPort closed_;
};

// A folder of this process's own in the tree that the nginx of CTest's fixture
// "web_server" serves over http: tree/ (locked.txt of mode 000, which nginx refuses with
// 403), unnamed/ with a link (which nginx refuses with 403 too); and a registration at a
// port where nothing listens, offline. Web folders cannot be listed.
class WebWorld final : public World {
  public:
    WebWorld() : World(Kind::Web, kUnnamed) {}
    ~WebWorld() override {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    std::string make() override {
        std::map<std::string, std::string> env;
        const char *env_file = std::getenv("BFILE_WEB_ENV");
        std::ifstream lines(env_file != nullptr ? env_file : "");
        for (std::string line; std::getline(lines, line);) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) {
                env[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        if (env["BFILE_WEB_HTTP_URL"].empty() || env["BFILE_WEB_TREE"].empty()) {
            return "BFILE_WEB_ENV must name the env file of a running tools/nginx_server.sh "
                   "(CTest's fixture web_server does)";
        }
        const std::string folder = "conformance-" + std::to_string(getpid());
        url_ = env["BFILE_WEB_HTTP_URL"] + folder + "/";
        folder_ = env["BFILE_WEB_TREE"] + "/" + folder;
        if (std::string failed = make_on_disk(this, folder_); !failed.empty()) {
            return failed;
        }
        const std::string offline = "http://127.0.0.1:" + std::to_string(closed_.port()) + "/off/";
        struct stat notes {};
        stat((folder_ / "tree/notes.txt").c_str(), &notes);
        texts_ = {url_ + "tree/",
                  offline,
                  "the server answered 404",
                  "the server answered 403",
                  "the server answered 403",
                  refused_text(closed_.port()),
                  std::to_string(notes.st_mtime),
                  "the file changed since it was opened"};
        return "";
    }

    std::string map(sqlite3 *db, const std::string &alias, Where where) override {
        const char *const folders[] = {"tree/", "unnamed/"};
        const std::string served = where == Where::Offline ? texts_.offline_location : url_;
        const std::string location =
            where == Where::Offline ? served : served + folders[static_cast<int>(where)];
        const Rows registered =
            query_rows(db, "SELECT BFILE_REGISTER_STORE('" + served + "', '{}')");
        return registered == Rows{"NULL"} ? create_directory(db, alias, location)
                                          : ::testing::PrintToString(registered);
    }

    // nginx's workers read as nobody: the file and the folders it lies in must be readable
    // by others, whatever the umask. Each file written gets a time of its own, a second
    // after the last one's: nginx's ETag is the time and the size, and a file rewritten
    // with the same size within a second keeps it (a gap the reference states), while the
    // cases rewrite a file to see that a changed one is told.
    std::string write(const std::string &name, const std::string &bytes) override {
        const std::filesystem::path path = folder_ / "tree" / name;
        if (std::string failed = write_file(path, bytes); !failed.empty()) {
            return failed;
        }
        const struct timespec times[2] = {{0, UTIME_OMIT}, {next_mtime_++, 0}};
        if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
            return "cannot set the time of " + path.string();
        }
        bool readable = chmod(path.c_str(), 0644) == 0;
        for (std::filesystem::path dir = path.parent_path(); dir != folder_.parent_path();
             dir = dir.parent_path()) {
            readable = readable && chmod(dir.c_str(), 0755) == 0;
        }
        return readable ? "" : "cannot make " + path.string() + " readable by others";
    }

  private:
    std::string url_;              // of the folder, ending in '/'
    std::filesystem::path folder_; // the folder on disk
    bfile_test::ClosedPort closed_;
    std::time_t next_mtime_ = std::time(nullptr) - 3600;
};

std::unique_ptr<World> new_world(Kind kind) {
    switch (kind) {
    case Kind::Local:
        return std::make_unique<LocalWorld>();
    case Kind::Memory:
        return std::make_unique<MemoryWorld>();
    case Kind::FakeS3:
        return std::make_unique<FakeS3World>();
    case Kind::Gateway:
        return std::make_unique<GatewayWorld>();
    case Kind::Web:
        return std::make_unique<WebWorld>();
    }
    return nullptr;
}

// The world of each kind, made at its first case, with why it could not be made.
struct MadeWorld {
    std::unique_ptr<World> world;
    std::string failure;
};

std::map<Kind, MadeWorld> &worlds() {
    static std::map<Kind, MadeWorld> made;
    return made;
}

MadeWorld &world_of(Kind kind) {
    MadeWorld &made = worlds()[kind];
    if (made.world == nullptr) {
        made.world = new_world(kind);
        made.failure = made.world->make();
    }
    return made;
}

// What a case asks: the rows it gives, on a connection where T is the tree, U the place of
// what no name reaches (where the kind has one), OFF the offline place, NONE not mapped.
struct Context {
    sqlite3 *db;
    World *world;
};
using Probe = std::function<Rows(const Context &)>;

// Each of calls ('%' the BFILE value) of each of names in alias, in turn: their rows.
Probe ask(const std::string &alias, std::vector<std::string> names,
          std::vector<std::string> calls) {
    return [=](const Context &c) {
        Rows rows;
        for (const std::string &name : names) {
            for (const std::string &call : calls) {
                for (std::string &row :
                     query_rows(c.db, "SELECT " + with_name(call, alias, name))) {
                    rows.push_back(std::move(row));
                }
            }
        }
        return rows;
    };
}

// The rows of sql as it is.
Probe run(const std::string &sql) {
    return [=](const Context &c) { return query_rows(c.db, sql); };
}

sqlite3_int64 open_bhdl(sqlite3 *db, const std::string &name) {
    return query(db, "SELECT " + with_name("BFILE_OPEN(%)", "T", name)).number;
}

std::string read_bhdl(sqlite3 *db, sqlite3_int64 bhdl, int amount, sqlite3_int64 offset) {
    const Rows rows =
        query_rows(db, "SELECT CAST(BFILE_READ(" + std::to_string(bhdl) + ", " +
                           std::to_string(amount) + ", " + std::to_string(offset) + ") AS TEXT)");
    return rows.size() == 1 ? rows[0] : ::testing::PrintToString(rows);
}

// A C handle of name in alias, made on db; null when none could be made.
sqlite3_bfile *c_handle(sqlite3 *db, const std::string &alias, const std::string &name) {
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, ("SELECT " + bfile_test::name_of(alias, name)).c_str(), -1, &stmt,
                       nullptr);
    sqlite3_bfile *file = nullptr;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        bfile::api::column_bfile(stmt, 0, &file);
    }
    sqlite3_finalize(stmt);
    return file;
}

// Reads the whole of file through the C interface, piece bytes at a time.
std::string c_read_in_pieces(sqlite3_bfile *file, int piece) {
    std::string bytes;
    std::vector<char> buffer(static_cast<std::size_t>(piece));
    int count = 0;
    while (bfile::api::read(file, buffer.data(), piece, static_cast<sqlite3_int64>(bytes.size()),
                            &count) == SQLITE_OK &&
           count > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

// What a read gave: "big" for the bytes of big.bin, else how many bytes.
std::string told(const std::string &bytes) {
    return bytes == big_bytes() ? "big" : std::to_string(bytes.size()) + " bytes";
}

// What each C call gives for name in alias: exists, size, open, whether it is open, the
// whole read piece bytes at a time, close and final.
Probe c_calls(const std::string &alias, const std::string &name, int piece) {
    return [=](const Context &c) {
        sqlite3_bfile *file = c_handle(c.db, alias, name);
        int exists = -1;
        sqlite3_int64 size = -1;
        const int exists_rc = bfile::api::file_exists(file, &exists);
        const int size_rc = bfile::api::size(file, &size);
        const int open_rc = bfile::api::open(file);
        int is_open = -1;
        const int is_open_rc = bfile::api::is_open(file, &is_open);
        const std::string read = told(c_read_in_pieces(file, piece));
        const int close_rc = bfile::api::close(file);
        return Rows{"exists " + std::to_string(exists_rc) + " " + std::to_string(exists),
                    "size " + std::to_string(size_rc) + " " + std::to_string(size),
                    "open " + std::to_string(open_rc),
                    "is open " + std::to_string(is_open_rc) + " " + std::to_string(is_open),
                    "read " + read,
                    "close " + std::to_string(close_rc),
                    "final " + std::to_string(bfile::api::final(file))};
    };
}

// The rc of each C call on a file of the tree and the reason sqlite3_bfile_errmsg gives
// after it ("null" for none).
Probe c_reasons() {
    return [](const Context &c) {
        sqlite3_bfile *there = c_handle(c.db, "T", "notes.txt");
        sqlite3_bfile *missing = c_handle(c.db, "T", "none.txt");
        sqlite3_bfile *locked = c_handle(c.db, "T", kLocked);
        sqlite3_bfile *offline = c_handle(c.db, "OFF", "notes.txt");
        sqlite3_bfile *unmapped = c_handle(c.db, "NONE", "notes.txt");
        int flag = 0;
        sqlite3_int64 size = 0;
        char buf[8];
        int count = 0;
        namespace api = bfile::api;
        const std::pair<sqlite3_bfile *, std::function<int()>> calls[] = {
            {there, [&] { return api::size(there, &size); }},
            {there, [&] { return api::read(there, buf, 4, 0, &count); }},
            {there, [&] { return api::open(there); }},
            {there, [&] { return api::read(there, buf, 4, 0, &count); }},
            {there, [&] { return api::read(there, buf, 4, 16, &count); }},
            {there, [&] { return api::read(there, buf, 4, 15, &count); }},
            {there, [&] { return api::read(there, nullptr, 4, 0, &count); }},
            {there, [&] { return api::read(there, buf, 4, 0, nullptr); }},
            {there, [&] { return api::read(there, buf, 0, 0, &count); }},
            {there, [&] { return api::read(there, buf, 4, -1, &count); }},
            {there, [&] { return api::size(there, nullptr); }},
            {there, [&] { return api::file_exists(there, nullptr); }},
            {there, [&] { return api::is_open(there, nullptr); }},
            {there, [&] { return api::close(there); }},
            {missing, [&] { return api::size(missing, &size); }},
            {missing, [&] { return api::open(missing); }},
            {missing, [&] { return api::is_open(missing, &flag); }},
            {missing, [&] { return api::read(missing, buf, 4, 0, &count); }},
            {locked, [&] { return api::open(locked); }},
            {offline, [&] { return api::file_exists(offline, &flag); }},
            {offline, [&] { return api::open(offline); }},
            {unmapped, [&] { return api::size(unmapped, &size); }},
        };
        Rows rows;
        for (const auto &[file, call] : calls) {
            const int rc = call();
            const char *reason = api::errmsg(file);
            rows.push_back(std::to_string(rc) + " " + (reason != nullptr ? reason : "null"));
        }
        for (sqlite3_bfile *file : {there, missing, locked, offline, unmapped}) {
            api::final(file);
        }
        return rows;
    };
}

// changing.bin written afresh, opened, read at its start, written over with other bytes of
// the same size, then read at its start (within what was read ahead) and at 2 MiB: "old"
// or "new" for each read, or its error; through a bHdl or a C handle.
Probe changed_under_a_handle(bool c_interface) {
    return [=](const Context &c) {
        const std::string other(big_bytes().size(), 'n');
        const auto seen = [&](const std::string &got, sqlite3_int64 at) {
            return got == big_bytes().substr(static_cast<std::size_t>(at), 80) ? "old"
                   : got == other.substr(0, 80)                                ? "new"
                                                                               : got;
        };
        Rows rows;
        if (std::string failed = c.world->write(kChanging, big_bytes()); !failed.empty()) {
            return Rows{failed};
        }
        if (!c_interface) {
            const sqlite3_int64 bhdl = open_bhdl(c.db, kChanging);
            rows.push_back(seen(read_bhdl(c.db, bhdl, 80, 0), 0));
            rows.push_back(c.world->write(kChanging, other));
            for (const sqlite3_int64 at : {sqlite3_int64{0}, sqlite3_int64{2} << 20}) {
                rows.push_back(seen(read_bhdl(c.db, bhdl, 80, at), at));
            }
            return rows;
        }
        sqlite3_bfile *file = c_handle(c.db, "T", kChanging);
        bfile::api::open(file);
        char piece[80];
        int count = 0;
        const auto read = [&](sqlite3_int64 at) {
            const int rc = bfile::api::read(file, piece, sizeof piece, at, &count);
            const char *reason = bfile::api::errmsg(file);
            return rc == SQLITE_OK
                       ? seen(std::string(piece, static_cast<std::size_t>(count)), at)
                       : std::to_string(rc) + " " + (reason != nullptr ? reason : "null");
        };
        rows.push_back(read(0));
        rows.push_back(c.world->write(kChanging, other));
        for (const sqlite3_int64 at : {sqlite3_int64{0}, sqlite3_int64{2} << 20}) {
            rows.push_back(read(at));
        }
        bfile::api::final(file);
        return rows;
    };
}

// One case of the table: what it asks, what every kind gives, and what the kinds that
// differ by design give instead.
struct Difference {
    Kinds kinds;
    Rows rows;
};

struct Case {
    const char *what; // its name among the tests
    Features needs;   // what a kind must have for the case to be asked
    Probe probe;
    Rows expected;
    std::vector<Difference> differs;
};

const std::string kReadClosed = "BFILE_READ: no open file has this handle on this connection";

// Names in the tree: with a space, '+' and '=', '%', UTF-8, in a subdirectory, beside
// "sub/", empty; then four that no file has (a directory among them).
const std::vector<std::string> &names() {
    static const std::vector<std::string> listed = {"with space.txt",
                                                    "a+b=c.txt",
                                                    "100%.txt",
                                                    bfile_test::kUtf8Name,
                                                    "sub/deeper/y.txt",
                                                    "sub.d",
                                                    "empty.txt",
                                                    "none.txt",
                                                    "sub",
                                                    "sub/none",
                                                    "\xc3\xbcn\xc3\xaf"};
    return listed;
}

// rows for the seven files of names() and the four missing ones.
Rows seven_and_four(const std::string &file, const std::string &missing) {
    Rows rows(7, file);
    rows.insert(rows.end(), 4, missing);
    return rows;
}

// What the functions that look locked.txt up give (looked_up), then the errors of those
// that open it.
Rows unreadable(Rows looked_up) {
    const std::string named = " 'T/" + kLocked + "': ";
    looked_up.push_back("BFILE_OPEN: cannot open" + named + "{denied}");
    for (const char *function : {"BFILE_CONTENT", "BFILE_SHA256", "BFILE_MIME"}) {
        looked_up.push_back(std::string(function) + ": cannot open" + named + "{denied_whole}");
    }
    return looked_up;
}

// The errors of call for name in alias, each "F: ACTION 'alias/name': cause".
Rows errors(const std::vector<std::pair<std::string, std::string>> &functions,
            const std::string &named, const std::string &cause) {
    Rows rows;
    for (const auto &[function, action] : functions) {
        rows.push_back(function + ": " + action + " '" + named + "': " + cause);
    }
    return rows;
}

const std::string kOfflineCause = "the directory of alias 'OFF' is offline: {offline}";
const std::string kChangedCause = "{changed}";

// What c_reasons() gives, with offline for its two calls on the offline place.
Rows reasons(const Rows &offline) {
    const std::string not_open =
        " is not open (sqlite3_bfile_open opens it; a missing file stays unopened)";
    Rows rows = {"0 null",
                 "1 sqlite3_bfile_read: 'T/notes.txt'" + not_open,
                 "0 null",
                 "0 null",
                 "1 sqlite3_bfile_read: iOffset 16 is past the end of 'T/notes.txt' (15 bytes)",
                 "0 null",
                 "1 sqlite3_bfile_read: pBuf is null",
                 "1 sqlite3_bfile_read: pnRead is null",
                 "1 sqlite3_bfile_read: nWanted must be at least 1",
                 "1 sqlite3_bfile_read: iOffset must not be negative",
                 "1 sqlite3_bfile_size: pSize is null",
                 "1 sqlite3_bfile_file_exists: pExists is null",
                 "1 sqlite3_bfile_is_open: pIsOpen is null",
                 "0 null",
                 "1 sqlite3_bfile_size: cannot look up 'T/none.txt': {missing}",
                 "0 null",
                 "1 sqlite3_bfile_is_open: cannot look up 'T/none.txt': {missing}",
                 "1 sqlite3_bfile_read: 'T/none.txt'" + not_open,
                 "1 sqlite3_bfile_open: cannot open 'T/locked.txt': {denied}"};
    rows.insert(rows.end(), offline.begin(), offline.end());
    rows.push_back("1 sqlite3_bfile_size: alias 'NONE' is not mapped in BFILE_DIRECTORY");
    return rows;
}

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        {"Sizes",
         0,
         ask("T", names(), {"BFILE_SIZE(%)"}),
         {"7", "16", "9", "6", "2", "7", "0", "-1", "-1", "-1", "-1"},
         {}},
        {"Existence", 0, ask("T", names(), {"BFILE_EXISTS(%)"}), seven_and_four("1", "0"), {}},
        {"Statuses",
         0,
         ask("T", names(), {"BFILE_STATUS(%)"}),
         seven_and_four("ok", "missing"),
         {}},
        {"Times",
         0,
         ask("T", names(), {"BFILE_MTIME(%) IS NOT NULL"}),
         seven_and_four("1", "0"),
         {}},
        {"TheTimeOfAFile", 0, ask("T", {"notes.txt"}, {"BFILE_MTIME(%)"}), {"{mtime}"}, {}},
        {"Contents",
         0,
         ask("T", names(), {"CAST(BFILE_CONTENT(%) AS TEXT)"}),
         {"spaced\n", "plus and equals\n", "per cent\n", "utf-8\n", "y\n", "a file\n", "", "NULL",
          "NULL", "NULL", "NULL"},
         {}},
        {"PartsOfContents",
         0,
         ask("T", names(), {"CAST(BFILE_CONTENT(%, 3, 2) AS TEXT)"}),
         {"ace", "us ", "r c", "f-8", "", "fil", "", "NULL", "NULL", "NULL", "NULL"},
         {}},
        {"Hashes",
         0,
         ask("T", names(), {"BFILE_SHA256(%)"}),
         {"96faa18568f8de6d2be0927265d4f317324564b41ca02188ba5430234a87860d",
          "a7b5d6629f17e3b3b02419c2c55fe416984bb52ab3fc16f257c30b6077f06bef",
          "cb830749877483d76b62971e4181c8baafd5abf0edfdb37bc451631e01b822c1",
          "3074ece9dd802c4feff20cfd354b24a77aa56ce7825456f61e403861e9d0d0fa",
          "3bb2abb69ebb27fbfe63c7639624c6ec5e331b841a5bc8c3ebc10b9285e90877",
          "da69f286f03c0d2131b3f95afe7c8d31b4f65cbf5ca49a12c41d8bf02d366a34",
          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "NULL", "NULL",
          "NULL", "NULL"},
         {}},
        {"MediaTypes",
         0,
         ask("T", names(), {"BFILE_MIME(%)"}),
         [] {
             Rows rows(6, "text/plain");
             rows.push_back("application/x-empty");
             rows.insert(rows.end(), 4, "NULL");
             return rows;
         }(),
         {}},
        {"FullPaths",
         0,
         ask("T", names(), {"BFILE_FULLPATH(%)"}),
         [] {
             Rows rows;
             for (const std::string &name : names()) {
                 rows.push_back("{root}" + name);
             }
             return rows;
         }(),
         {}},
        {"AliasesAndFileNames",
         0,
         ask("T", {"sub/x.txt", bfile_test::kUtf8Name}, {"BFILE_ALIAS(%)", "BFILE_FILENAME(%)"}),
         {"T", "sub/x.txt", "T", bfile_test::kUtf8Name},
         {}},
        {"Opens", 0, ask("T", names(), {"BFILE_OPEN(%) > 0"}), seven_and_four("1", "0"), {}},
        {"APicture",
         0,
         ask("T", {"a.jpg"}, {"BFILE_SIZE(%)", "BFILE_MIME(%)"}),
         {"29", "image/jpeg"},
         {}},
        {"ABigFile",
         0,
         ask("T", {"big.bin"},
             {"BFILE_SIZE(%)", "BFILE_SHA256(%)", "length(BFILE_CONTENT(%))",
              "hex(BFILE_CONTENT(%, 4, 2000000)) = hex(substr(BFILE_CONTENT(%), 2000001, 4))",
              "length(BFILE_CONTENT(%, 100000, 2050000))"}),
         {"2101473", "9a36f1c2f2e8fad87b4524e45764c2588a2f51a7a84376bf50ceeaad1b567e75", "2101473",
          "1", "51473"},
         {}},
        {"AnUnreadableFile",
         0,
         ask("T", {kLocked},
             {"BFILE_STATUS(%)", "BFILE_EXISTS(%)", "BFILE_SIZE(%)", "BFILE_MTIME(%) IS NOT NULL",
              "BFILE_OPEN(%)", "BFILE_CONTENT(%)", "BFILE_SHA256(%)", "BFILE_MIME(%)"}),
         unreadable({"unreadable", "1", "6", "1"}),
         // A store on a server is asked for the file to look it up.
         {{kHttpKinds,
           unreadable({"unreadable", "0",
                       "BFILE_SIZE: cannot look up 'T/" + kLocked + "': {denied}", "0"})}}},
        {"AnOfflinePlace",
         0,
         ask("OFF", {"notes.txt"},
             {"BFILE_STATUS(%)", "BFILE_FULLPATH(%)", "BFILE_EXISTS(%)", "BFILE_SIZE(%)",
              "BFILE_MTIME(%)", "BFILE_OPEN(%)", "BFILE_CONTENT(%)", "BFILE_SHA256(%)",
              "BFILE_MIME(%)"}),
         [] {
             Rows rows = {"offline", "{offline_location}notes.txt"};
             for (std::string &row : errors({{"BFILE_EXISTS", "cannot look up"},
                                             {"BFILE_SIZE", "cannot look up"},
                                             {"BFILE_MTIME", "cannot look up"},
                                             {"BFILE_OPEN", "cannot open"},
                                             {"BFILE_CONTENT", "cannot open"},
                                             {"BFILE_SHA256", "cannot open"},
                                             {"BFILE_MIME", "cannot open"}},
                                            "OFF/notes.txt", kOfflineCause)) {
                 rows.push_back(row);
             }
             return rows;
         }(),
         // A local directory that is not there has no file.
         {{of(Kind::Local),
           {"offline", "{offline_location}notes.txt", "0", "-1", "NULL", "0", "NULL", "NULL",
            "NULL"}}}},
        {"AnUnmappedAlias",
         0,
         ask("NONE", {"notes.txt"},
             {"BFILE_STATUS(%)", "BFILE_FULLPATH(%)", "BFILE_EXISTS(%)", "BFILE_SIZE(%)",
              "BFILE_MTIME(%)", "BFILE_OPEN(%)", "BFILE_CONTENT(%)"}),
         {"unmapped", "NULL", "0", "-1", "NULL", "0", "NULL"},
         {}},
        {"ReadsThroughABhdl",
         0,
         [](const Context &c) {
             Rows rows;
             for (const int piece : {80, 64 * 1024}) {
                 const sqlite3_int64 bhdl = open_bhdl(c.db, "big.bin");
                 std::string error;
                 const std::string bytes = bfile_test::read_in_pieces(c.db, bhdl, piece, &error);
                 rows.push_back(std::to_string(piece) + ": " + told(bytes) + error);
                 rows.push_back(
                     query_rows(c.db, "SELECT BFILE_CLOSE(" + std::to_string(bhdl) + ")").at(0));
             }
             return rows;
         },
         {"80: big", "NULL", "65536: big", "NULL"},
         {}},
        {"ReadsAtOffsetsOfABhdl",
         0,
         [](const Context &c) {
             const sqlite3_int64 bhdl = open_bhdl(c.db, "notes.txt");
             const std::string h = std::to_string(bhdl);
             Rows rows = {read_bhdl(c.db, bhdl, 5, 7), read_bhdl(c.db, bhdl, 10, 15),
                          read_bhdl(c.db, bhdl, 10, 100)};
             for (const std::string &sql :
                  {"length(BFILE_READ(" + h + ", 10, 10))", "BFILE_CLOSE(" + h + ")",
                   "BFILE_READ(" + h + ", 10, 0)"}) {
                 rows.push_back(query_rows(c.db, "SELECT " + sql).at(0));
             }
             return rows;
         },
         {"objec", "", "", "5", "NULL", kReadClosed},
         {}},
        {"ClosingEveryBhdl",
         0,
         [](const Context &c) {
             open_bhdl(c.db, "big.bin");
             const sqlite3_int64 second = open_bhdl(c.db, "notes.txt");
             Rows rows = query_rows(c.db, "SELECT BFILE_CLOSE_ALL()");
             rows.push_back(read_bhdl(c.db, second, 80, 0));
             return rows;
         },
         {"2", kReadClosed},
         {}},
        {"AFileChangedUnderABhdl",
         0,
         changed_under_a_handle(false),
         {"old", "", "old", "new"},
         {{of(Kind::Memory), {"old", "", "old", "old"}},
          {kHttpKinds,
           {"old", "", "old", "BFILE_READ: cannot read 'T/" + kChanging + "': " + kChangedCause}}}},
        {"AFileChangedUnderACHandle",
         0,
         changed_under_a_handle(true),
         {"old", "", "old", "new"},
         {{of(Kind::Memory), {"old", "", "old", "old"}},
          {kHttpKinds,
           {"old", "", "old",
            "1 sqlite3_bfile_read: cannot read 'T/" + kChanging + "': " + kChangedCause}}}},
        {"TheCCallsReadABigFileInSmallPieces",
         0,
         c_calls("T", "big.bin", 80),
         {"exists 0 1", "size 0 2101473", "open 0", "is open 0 1", "read big", "close 0",
          "final 0"},
         {}},
        {"TheCCallsReadABigFileInLargePieces",
         0,
         c_calls("T", "big.bin", 64 * 1024),
         {"exists 0 1", "size 0 2101473", "open 0", "is open 0 1", "read big", "close 0",
          "final 0"},
         {}},
        {"TheCCallsReadASmallFile",
         0,
         c_calls("T", "notes.txt", 7),
         {"exists 0 1", "size 0 15", "open 0", "is open 0 1", "read 15 bytes", "close 0",
          "final 0"},
         {}},
        {"TheCCallsOnAMissingFile",
         0,
         c_calls("T", "none.txt", 80),
         {"exists 0 0", "size 1 0", "open 0", "is open 1 0", "read 0 bytes", "close 0", "final 0"},
         {}},
        {"TheCCallsOnAnOfflinePlace",
         0,
         c_calls("OFF", "notes.txt", 80),
         {"exists 1 0", "size 1 0", "open 1", "is open 1 0", "read 0 bytes", "close 0", "final 0"},
         {{of(Kind::Local),
           {"exists 0 0", "size 1 0", "open 0", "is open 1 0", "read 0 bytes", "close 0",
            "final 0"}}}},
        {"TheCCallsTellWhyTheyFailed",
         0,
         c_reasons(),
         reasons({"1 sqlite3_bfile_file_exists: cannot look up 'OFF/notes.txt': " + kOfflineCause,
                  "1 sqlite3_bfile_open: cannot open 'OFF/notes.txt': " + kOfflineCause}),
         // A local directory that is not there has no file.
         {{of(Kind::Local), reasons({"0 null", "0 null"})}}},
        {"ACHandleOutlivesItsConnection",
         0,
         [](const Context &c) {
             sqlite3_bfile *file = nullptr;
             {
                 bfile_test::Connection gone;
                 char *error = nullptr;
                 bfile::load(gone.get(), &error);
                 sqlite3_free(error);
                 if (std::string failed = c.world->map(gone.get(), "T", Where::Tree);
                     !failed.empty()) {
                     return Rows{failed};
                 }
                 file = c_handle(gone.get(), "T", "big.bin");
             }
             sqlite3_int64 size = -1;
             const int size_rc = bfile::api::size(file, &size);
             const int open_rc = bfile::api::open(file);
             const std::string read = told(c_read_in_pieces(file, 64 * 1024));
             bfile::api::final(file);
             return Rows{"size " + std::to_string(size_rc) + " " + std::to_string(size),
                         "open " + std::to_string(open_rc), "read " + read};
         },
         {"size 0 2101473", "open 0", "read big"},
         {}},
        {"Listings",
         kListing,
         run("SELECT name, type, CASE type WHEN 'file' THEN size END, bfile IS BFILE_NAME('T', "
             "name) FROM BFILE_LIST('T')"),
         {"100%.txt|file|9|1", "a+b=c.txt|file|16|1", "a.jpg|file|29|1", "big.bin|file|2101473|1",
          "changing.bin|file|2101473|1", "empty.txt|file|0|1", "locked.txt|file|6|1",
          "notes.txt|file|15|1", "sub|directory|NULL|0", "sub-1.txt|file|5|1", "sub.d|file|7|1",
          "with space.txt|file|7|1", "\xc3\xbcn\xc3\xaf|directory|NULL|0"},
         {}},
        {"RecursiveListings",
         kListing,
         run("SELECT name, type, CASE type WHEN 'file' THEN size END, bfile IS BFILE_NAME('T', "
             "name) FROM BFILE_LIST('T', 1)"),
         {"100%.txt|file|9|1", "a+b=c.txt|file|16|1", "a.jpg|file|29|1", "big.bin|file|2101473|1",
          "changing.bin|file|2101473|1", "empty.txt|file|0|1", "locked.txt|file|6|1",
          "notes.txt|file|15|1", "sub|directory|NULL|0", "sub/deeper|directory|NULL|0",
          "sub/deeper/y.txt|file|2|1", "sub/x.txt|file|2|1", "sub-1.txt|file|5|1", "sub.d|file|7|1",
          "with space.txt|file|7|1", "\xc3\xbcn\xc3\xaf|directory|NULL|0",
          bfile_test::kUtf8Name + "|file|6|1"},
         {}},
        {"AListedFilesModeAndTime",
         kListing,
         run("SELECT mode, mtime FROM BFILE_LIST('T') WHERE name = 'notes.txt'"),
         {"420|{mtime}"},
         // An object has no mode.
         {{kObjectKinds, {"NULL|{mtime}"}}}},
        {"AnOfflineListing",
         kListing,
         run("SELECT name FROM BFILE_LIST('OFF')"),
         {"BFILE_LIST: cannot list the directory of alias 'OFF' ({offline_location}): {offline}"},
         // A store on a server fails at its first page, which names the level.
         {{kObjectKinds,
           {"BFILE_LIST: cannot read the directory '{offline_location}': {offline}"}}}},
        {"WhatNoNameReaches",
         kUnnamed,
         ask("U", {kUnnamedKey}, {"BFILE_STATUS(%)", "BFILE_EXISTS(%)"}),
         {"missing", "0"},
         // A web server refuses a link.
         {{of(Kind::Web), {"unreadable", "0"}}}},
        {"WhatNoNameReachesIsListedWithoutABfile",
         kListing | kUnnamed,
         run("SELECT name, type, size, bfile IS NULL FROM BFILE_LIST('U', 1)"),
         {"a|directory|NULL|1", "a/b|link|NULL|1"},
         // A key with a '.' component, beneath directories of its own.
         {{kObjectKinds, {"a|directory|NULL|1", "a/.|directory|NULL|1", "a/./b|file|3|1"}}}},
    };
    return table;
}

// row with each {word} of texts in place.
std::string filled(std::string row, const Texts &texts) {
    const std::pair<const char *, const std::string *> words[] = {
        {"{root}", &texts.root},
        {"{offline_location}", &texts.offline_location},
        {"{missing}", &texts.missing},
        {"{denied}", &texts.denied},
        {"{denied_whole}", &texts.denied_whole},
        {"{offline}", &texts.offline},
        {"{mtime}", &texts.mtime},
        {"{changed}", &texts.changed},
    };
    for (const auto &[word, text] : words) {
        for (std::size_t at = row.find(word); at != std::string::npos;
             at = row.find(word, at + text->size())) {
            row.replace(at, std::string(word).size(), *text);
        }
    }
    return row;
}

// What the case gives in world.
Rows expected_in(const Case &c, const World &world) {
    Rows rows = c.expected;
    for (const Difference &d : c.differs) {
        if ((d.kinds & of(world.kind())) != 0) {
            rows = d.rows;
        }
    }
    for (std::string &row : rows) {
        row = filled(row, world.texts());
    }
    return rows;
}

class StoreConformance : public ::testing::TestWithParam<std::tuple<Kind, std::size_t>> {
  protected:
    // The next kind's cases make its own world.
    static void TearDownTestSuite() { worlds().clear(); }

    void SetUp() override {
        const Kind kind = std::get<0>(GetParam());
        MadeWorld &made = world_of(kind);
        ASSERT_EQ(made.failure, "");
        world_ = made.world.get();
        if (!world_->has(the_case().needs)) {
            GTEST_SKIP() << "the kind lacks what the case needs";
        }
        char *error = nullptr;
        ASSERT_EQ(bfile::load(db_.get(), &error), SQLITE_OK) << (error != nullptr ? error : "");
        ASSERT_EQ(world_->map(db_.get(), "T", Where::Tree), "");
        ASSERT_EQ(world_->map(db_.get(), "OFF", Where::Offline), "");
        if (world_->has(kUnnamed)) {
            ASSERT_EQ(world_->map(db_.get(), "U", Where::Unnamed), "");
        }
    }

    static const Case &the_case() { return cases()[std::get<1>(GetParam())]; }

    World *world_ = nullptr;
    bfile_test::Connection db_;
};

// rows with each time that libcurl measured ("after 12 ms") as "after N ms".
Rows without_times(Rows rows) {
    const std::regex measured("after [0-9]+ ms");
    for (std::string &row : rows) {
        row = std::regex_replace(row, measured, "after N ms");
    }
    return rows;
}

TEST_P(StoreConformance, Answers) {
    EXPECT_EQ(without_times(the_case().probe(Context{db_.get(), world_})),
              expected_in(the_case(), *world_));
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Kind, std::size_t>> &info) {
    return cases()[std::get<1>(info.param)].what;
}

// Every case of the table, in kind.
auto every_case(Kind kind) {
    return ::testing::Combine(::testing::Values(kind),
                              ::testing::Range<std::size_t>(0, cases().size()));
}

INSTANTIATE_TEST_SUITE_P(Local, StoreConformance, every_case(Kind::Local), case_name);
INSTANTIATE_TEST_SUITE_P(Memory, StoreConformance, every_case(Kind::Memory), case_name);
INSTANTIATE_TEST_SUITE_P(FakeS3, StoreConformance, every_case(Kind::FakeS3), case_name);
// In a CTest entry of its own, with the fixture of the Ceph gateway.
INSTANTIATE_TEST_SUITE_P(Gateway, StoreConformance, every_case(Kind::Gateway), case_name);
// In a CTest entry of its own, with the fixture of the web server; skipped (SetUp) until
// web folders are served.
INSTANTIATE_TEST_SUITE_P(Web, StoreConformance, every_case(Kind::Web), case_name);

} // namespace
