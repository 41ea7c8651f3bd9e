// root_placement_test.cpp - locked roots and the placement of directories beneath them, as
// pieces: the root "/", a root whose resolved path is unknown or too long to tell, a root
// that holds nothing, roots of two scopes that reach the same directory or different ones,
// a relative directory (also where the current directory is gone), what a lock refuses, a directory
// outside its bounds (nothing beneath it opens), and the policy of a process when no connection has
// one.
#include "confine/confined_open.h"
#include "confine/locked_roots.h"
#include "confine/policy.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bfile {
namespace {

namespace fs = std::filesystem;

UniqueFd open_directory(const std::string &path) {
    return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A set of one root, made by hand: path, the path the kernel resolved (or ""), and the
// directory its descriptor holds ("": none).
std::shared_ptr<const RootSet> one_root(const std::string &path, const std::string &real_path,
                                        const std::string &held) {
    auto roots = std::make_shared<RootSet>();
    LockedRoot root;
    root.path = path;
    root.real_path = real_path;
    root.fd = held.empty() ? UniqueFd() : open_directory(held);
    roots->push_back(std::move(root));
    return roots;
}

// The roots that lock gives for paths within enclosing; none when it refuses.
std::shared_ptr<const RootSet> locked(RootLock *lock, const std::vector<std::string_view> &paths,
                                      const RootBounds &enclosing = {}) {
    std::string error;
    EXPECT_TRUE(lock->lock(paths, enclosing, &error)) << error;
    return lock->current();
}

const char *kind_name(Placement::Kind kind) {
    switch (kind) {
    case Placement::Inside:
        return "inside";
    case Placement::Unopenable:
        return "unopenable";
    case Placement::Outside:
        return "outside";
    }
    return "?";
}

// A placement as "inside", "outside" or "unopenable ENOENT"; an inside one must hold the
// directory expected.
std::string shown(const Placement &placed, const std::string &expected = std::string()) {
    std::string seen = kind_name(placed.kind);
    if (placed.kind == Placement::Unopenable) {
        seen += std::string(" ") + strerrorname_np(placed.error);
    }
    if (placed.kind == Placement::Inside && !expected.empty()) {
        struct stat held;
        struct stat wanted;
        if (!placed.fd || fstat(placed.fd.get(), &held) != 0 ||
            stat(expected.c_str(), &wanted) != 0 || held.st_ino != wanted.st_ino ||
            held.st_dev != wanted.st_dev) {
            seen += " (another directory)";
        }
    }
    return seen;
}

class RootPlacement : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(top_.path("photos/sub"));
        fs::create_directories(top_.path("outside"));
        top_.write("outside/secret.jpg", "secret");
        top_.write("file", "x");
    }
    std::string path(const std::string &name) const { return top_.path(name); }

    bfile_test::ScratchDir top_;
};

// One set of roots made by hand, each directory placed against it.
TEST_F(RootPlacement, ADirectoryIsPlacedByEachPathOfARootThatHoldsIt) {
    const std::string photos = path("photos"), sub = path("photos/sub");
    const struct {
        const char *label;
        std::shared_ptr<const RootSet> roots;
        std::string dir, expected;
    } cases[] = {
        {"the root /", one_root("/", "", "/"), sub, "inside"},
        {"the root / itself", one_root("/", "", "/"), "/", "inside"},
        {"a root whose resolved path is unknown", one_root(photos, "", photos), sub, "inside"},
        {"outside a root whose resolved path is unknown", one_root(photos, "", photos),
         path("outside"), "outside"},
        {"by the resolved path", one_root(path("alias"), photos, photos), sub, "inside"},
        {"a root that holds nothing", one_root(photos, "", ""), sub, "outside"},
        {"a missing directory", one_root(photos, "", photos), path("photos/gone"),
         "unopenable ENOENT"},
        {"a file", one_root(top_.path(), "", top_.path()), path("file"), "unopenable ENOTDIR"},
    };
    for (const auto &c : cases) {
        const Placement placed = place_directory(*c.roots, c.dir);
        EXPECT_EQ(shown(placed, c.dir), c.expected) << c.label;
    }
}

// A relative directory, and "" (the current directory itself), are placed where the
// current directory is.
TEST_F(RootPlacement, ARelativeDirectoryIsPlacedAgainstTheCurrentDirectory) {
    const auto roots = one_root(path("photos"), "", path("photos"));
    const fs::path before = fs::current_path();
    fs::current_path(path("photos"));
    const std::string here = shown(place_directory(*roots, ""), path("photos"));
    const std::string sub = shown(place_directory(*roots, "sub"), path("photos/sub"));
    const std::string up = shown(place_directory(*roots, "../outside"));
    fs::current_path(before);
    EXPECT_EQ(here, "inside");
    EXPECT_EQ(sub, "inside");
    EXPECT_EQ(up, "outside");
}

TEST_F(RootPlacement, ALockRefusesWhatIsNoExistingDirectoryAndChangesNothing) {
    RootLock lock;
    const struct {
        std::string root, error;
    } cases[] = {
        {path("gone"), "root '" + path("gone") + "' is not an existing directory"},
        {path("file"), "root '" + path("file") + "' is not an existing directory"},
        {path("file/x"), "root '" + path("file/x") + "' is not an existing directory"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(lock.lock({c.root}, {}, &error)) << c.root;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(lock.current(), nullptr);
    }
}

// The root "/" locks, and everything lies beneath it.
TEST_F(RootPlacement, TheRootSlashHoldsEverything) {
    RootLock lock;
    const auto roots = locked(&lock, {"/"});
    ASSERT_NE(roots, nullptr);
    EXPECT_EQ(shown(place_directory(*roots, path("photos/sub")), path("photos/sub")), "inside");
    EXPECT_EQ(shown(place_directory(*roots, "/"), "/"), "inside");
}

// The process's roots are photos. A connection's root within them reaches what they
// reach; one that lay outside them when it was locked holds nothing; a directory missing
// beneath both cannot be opened.
TEST_F(RootPlacement, RootsOfTwoScopesHoldTogether) {
    RootLock process, connection, wider_first, outside;
    const RootBounds bounds = {locked(&process, {path("photos")})};
    const auto own = locked(&connection, {path("photos/sub")}, bounds);
    // Locked before the process locked photos, and narrowed to outside afterwards.
    locked(&wider_first, {top_.path()});
    const auto narrowed = locked(&wider_first, {path("outside")}, bounds);
    const auto beside = locked(&outside, {path("outside")}, bounds);
    ASSERT_TRUE(own && narrowed && beside);
    EXPECT_FALSE((*narrowed)[0].fd) << "a root outside the process's roots holds nothing";
    EXPECT_FALSE((*beside)[0].fd) << "a root outside the process's roots holds nothing";
    const struct {
        const char *label;
        const RootSet *more;
        std::string dir, expected;
    } cases[] = {
        {"beneath both", own.get(), path("photos/sub"), "inside"},
        {"missing beneath both", own.get(), path("photos/sub/gone"), "unopenable ENOENT"},
        {"outside the connection's", own.get(), path("photos"), "outside"},
        {"beneath a root that holds nothing", narrowed.get(), path("outside"), "outside"},
        {"beneath a root locked beside them", beside.get(), path("outside"), "outside"},
        {"the process's alone", nullptr, path("photos/sub"), "inside"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shown(place_within_bounds(bounds, c.dir, c.more), c.dir), c.expected) << c.label;
    }
    std::string error;
    EXPECT_FALSE(connection.lock({path("outside")}, bounds, &error));
    EXPECT_EQ(error, "root '" + path("outside") + "' is not beneath the locked roots");
}

// Two sets whose descriptors reach different directories by the same path (a root moved,
// or mounted over, after one set was locked) reach nothing: on the same file system, or on
// two whose roots have the same inode number (procfs and sysfs both number theirs 1).
TEST_F(RootPlacement, SetsThatReachDifferentDirectoriesReachNothing) {
    const std::string photos = path("photos");
    const struct {
        std::string first, second;
    } cases[] = {{photos, path("outside")}, {"/proc", "/sys"}};
    for (const auto &c : cases) {
        const RootBounds bounds = {one_root(photos, "", c.first), one_root(photos, "", c.second)};
        EXPECT_EQ(shown(place_within_bounds(bounds, photos)), "outside") << c.second;
    }
    const RootBounds same = {one_root(photos, "", photos), one_root(photos, "", photos)};
    EXPECT_EQ(shown(place_within_bounds(same, photos), photos), "inside");
}

// Where the current directory was removed, a relative directory is placed nowhere and a
// relative root is not locked, for that cause; an absolute one still is.
TEST_F(RootPlacement, WhereTheCurrentDirectoryIsGoneARelativePathLeadsNowhere) {
    const auto roots = one_root(path("photos"), "", path("photos"));
    fs::create_directory(path("gone"));
    const UniqueFd before(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(before);
    ASSERT_EQ(::chdir(path("gone").c_str()), 0);
    fs::remove(path("gone"));
    const std::string placed = shown(place_directory(*roots, "sub"));
    RootLock lock;
    std::string relative_error, absolute_error;
    const bool relative = lock.lock({"sub"}, {}, &relative_error);
    const bool absolute = lock.lock({path("photos")}, {}, &absolute_error);
    ASSERT_EQ(::fchdir(before.get()), 0);
    EXPECT_EQ(placed, "unopenable ENOENT");
    EXPECT_FALSE(relative);
    EXPECT_EQ(relative_error,
              "cannot tell the current directory for root 'sub': " + std::string(strerror(ENOENT)));
    EXPECT_TRUE(absolute) << absolute_error;
}

// A root reached through links to a directory whose resolved path is longer than a path
// may be (PATH_MAX) locks all the same, without a resolved path, and places directories
// beneath it by the path it was locked by.
TEST_F(RootPlacement, ARootWhoseResolvedPathIsTooLongLocksByItsPath) {
    const std::string name(250, 'd');
    constexpr int kDepth = 20; // levels of name: over 5000 bytes in all
    std::vector<UniqueFd> levels;
    levels.push_back(UniqueFd(::open(top_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
    for (int level = 1; level <= kDepth; ++level) {
        ASSERT_EQ(::mkdirat(levels.back().get(), name.c_str(), 0755), 0);
        levels.push_back(UniqueFd(
            ::openat(levels.back().get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
        ASSERT_TRUE(levels.back());
    }
    ASSERT_EQ(::mkdirat(levels.back().get(), "sub", 0755), 0);
    // Each link leads half way down.
    std::string half;
    for (int level = 0; level < kDepth / 2; ++level) {
        half += (half.empty() ? "" : "/") + name;
    }
    ASSERT_EQ(::symlinkat(half.c_str(), levels[0].get(), "deep"), 0);
    ASSERT_EQ(::symlinkat(half.c_str(), levels[kDepth / 2].get(), "more"), 0);

    RootLock lock;
    const auto roots = locked(&lock, {path("deep/more")});
    ASSERT_NE(roots, nullptr);
    EXPECT_EQ((*roots)[0].real_path, "");
    EXPECT_TRUE((*roots)[0].fd);
    EXPECT_EQ(shown(place_directory(*roots, path("deep/more/sub"))), "inside");
    EXPECT_EQ(shown(place_directory(*roots, path("photos"))), "outside");

    // A tree this deep is beyond what removing by path can reach: removed level by level.
    ASSERT_EQ(::unlinkat(levels[kDepth].get(), "sub", AT_REMOVEDIR), 0);
    ASSERT_EQ(::unlinkat(levels[kDepth / 2].get(), "more", 0), 0);
    for (int level = kDepth; level >= 1; --level) {
        ASSERT_EQ(::unlinkat(levels[level - 1].get(), name.c_str(), AT_REMOVEDIR), 0);
    }
    ASSERT_EQ(::unlinkat(levels[0].get(), "deep", 0), 0);
}

// A directory outside its bounds is refused, and nothing beneath it opens or is found,
// though the file is there.
TEST_F(RootPlacement, NothingBeneathARefusedDirectoryOpens) {
    RootLock process;
    const RootBounds bounds = {locked(&process, {path("photos")})};
    for (DirectoryHold hold : {DirectoryHold::Open, DirectoryHold::Never}) {
        const Directory dir(path("outside"), bounds, hold);
        EXPECT_TRUE(dir.refused());
        struct stat info;
        errno = 0;
        EXPECT_FALSE(open_regular_beneath(dir, "secret.jpg"));
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        EXPECT_FALSE(stat_regular_beneath(dir, "secret.jpg", &info));
        EXPECT_EQ(errno, ENOENT);
    }
}

// Where no connection has a policy of its own, the process's is the one in force.
TEST(ProcessPolicy, WithoutAConnectionsPolicyTheProcesssIsInForce) {
    EXPECT_FALSE(mappings_locked(nullptr));
    const std::string json = describe_policy(nullptr);
    EXPECT_EQ(json.rfind("{\"roots\":null,\"process_roots\":null,\"confinement\":\"", 0), 0u)
        << json;
    EXPECT_NE(json.find("\"mappings\":\"open\"}"), std::string::npos) << json;
    EXPECT_TRUE(current_bounds(nullptr).empty());
}

} // namespace
} // namespace bfile
