// locked_roots.cpp - locking roots and placing directories beneath them (see
// locked_roots.h).
#include "confine/locked_roots.h"
#include "sys/system_calls.h"

#include "confine/beneath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace bfile {

namespace {

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The current directory, or "" (errno set) when the kernel cannot tell it.
std::string current_directory() {
    char buffer[PATH_MAX];
    return sys::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// Gives path made absolute against the current directory, with empty and "." components
// dropped ("", errno set, when the current directory is unknown). ".." is kept: only the
// kernel can tell where it leads.
std::string absolute_path(std::string_view path) {
    std::string joined;
    if (path.empty() || path.front() != '/') {
        joined = current_directory();
        if (joined.empty()) {
            return joined;
        }
        joined.push_back('/');
    }
    joined.append(path);
    std::string result;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) {
            end = joined.size();
        }
        std::string_view component(joined.data() + start, end - start);
        if (!component.empty() && component != ".") {
            result.push_back('/');
            result.append(component);
        }
        start = end + 1;
    }
    return result.empty() ? std::string("/") : result;
}

// When path lies at or beneath prefix (both absolute and normalized), *rest receives
// the part after it ("" for prefix itself) and the result is true.
bool strip_prefix(const std::string &path, const std::string &prefix, std::string *rest) {
    if (prefix.empty()) {
        return false;
    }
    if (prefix == "/") {
        rest->assign(path, 1, std::string::npos);
        return true;
    }
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    if (path.size() == prefix.size()) {
        rest->clear();
        return true;
    }
    if (path[prefix.size()] != '/') {
        return false; // a sibling such as photos_evil beside photos
    }
    rest->assign(path, prefix.size() + 1, std::string::npos);
    return true;
}

// Tells whether the descriptors a and b hold the same file; *failed (errno set) when
// fstat cannot tell.
bool same_file(int a, int b, bool *failed) {
    struct stat first;
    struct stat second;
    *failed = sys::fstat(a, &first) != 0 || sys::fstat(b, &second) != 0;
    if (*failed) {
        return false;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool same_file(int fd, const char *path) {
    UniqueFd named_fd(sys::open(path, kDirectoryFlags));
    bool failed = false;
    return named_fd && same_file(fd, named_fd.get(), &failed);
}

// The path the kernel resolves path to, when it still names the directory fd.
std::string real_path_of(const std::string &path, int fd) {
    std::unique_ptr<char, decltype(&std::free)> real(sys::realpath(path.c_str()), &std::free);
    if (!real || !same_file(fd, real.get())) {
        return std::string();
    }
    return std::string(real.get());
}

// The directory at path, opened by its path as the kernel resolves it.
Placement opened_by_path(const std::string &path) {
    Placement placed;
    placed.fd = UniqueFd(sys::open(path.c_str(), kDirectoryFlags));
    placed.kind = placed.fd ? Placement::Inside : Placement::Unopenable;
    placed.error = placed.fd ? 0 : errno;
    return placed;
}

// Tells whether location lies beneath a root of another kind of roots: one that holds, or
// with any, one that holds nothing too (it still bounds the roots that narrow it).
bool kind_within(const RootSet &roots, std::string_view location, bool any = false) {
    return std::any_of(roots.begin(), roots.end(), [&](const LockedRoot &root) {
        return root.kind_root && (root.kind_holds || any) && root.kind_root->holds(location);
    });
}

// Takes made, the root of another kind for shown, within enclosing and beneath current
// (the scope's own roots, when not null). Nothing is asked of where it lies.
bool take_kind_root(const RootBounds &enclosing, const RootSet *current, const std::string &shown,
                    std::shared_ptr<const KindRoot> made, LockedRoot *root, std::string *error) {
    const std::string &text = made->text();
    if (current != nullptr && !kind_within(*current, text, true)) {
        *error = "root '" + shown + "' is not beneath the locked roots";
        return false;
    }
    root->path = text;
    root->kind_holds =
        kind_within_bounds(enclosing, text) && (current == nullptr || kind_within(*current, text));
    root->kind_root = std::move(made);
    return true;
}

// Makes the root for path: opened by its path for a first lock in no other set, else
// beneath the sets of enclosing and current (the scope's own roots, when not null). One
// outside enclosing alone is refused when rules say so, else locked holding nothing.
bool make_root(const RootBounds &enclosing, const RootSet *current,
               const RootLock::LockRules &rules, std::string_view path, LockedRoot *root,
               std::string *error) {
    const KindRootMaker *kinds = rules.kinds;
    const std::string shown(path);
    std::shared_ptr<const KindRoot> made;
    const char *problem = nullptr;
    if (kinds != nullptr && kinds->make(path, &made, &problem)) {
        if (problem != nullptr) {
            *error = "root '" + shown + "': " + problem;
            return false;
        }
        return take_kind_root(enclosing, current, shown, std::move(made), root, error);
    }
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        *error = "a root must be a directory path without NUL bytes";
        return false;
    }
    root->path = absolute_path(path);
    if (root->path.empty()) {
        *error =
            "cannot tell the current directory for root '" + shown + "': " + std::strerror(errno);
        return false;
    }
    Placement placed = enclosing.empty() && current == nullptr
                           ? opened_by_path(shown)
                           : place_within_bounds(enclosing, path, current);
    bool holds = true;
    if (placed.kind == Placement::Outside) {
        const bool outside_current =
            current != nullptr && place_directory(*current, path).kind == Placement::Outside;
        if (outside_current || rules.within_enclosing) {
            *error = "root '" + shown + "' is not beneath ";
            error->append(outside_current ? rules.own_roots : "the locked roots");
            return false;
        }
        // Beneath the scope's own roots but not beneath a wider scope's: locked all the
        // same, holding nothing, so long as it is an existing directory.
        placed = opened_by_path(shown);
        holds = false;
    }
    if (!placed.fd) {
        if (placed.error == ENOENT || placed.error == ENOTDIR) {
            *error = "root '" + shown + "' is not an existing directory";
        } else {
            *error = "cannot open root '" + shown + "': " + std::strerror(placed.error);
        }
        return false;
    }
    if (holds) {
        root->real_path = real_path_of(root->path, placed.fd.get());
        root->fd = std::move(placed.fd);
    }
    return true;
}

} // namespace

Placement place_directory(const RootSet &roots, std::string_view dir) {
    Placement result;
    const std::string absolute = absolute_path(dir);
    if (absolute.empty()) {
        // Where a relative path leads cannot be told: it is opened nowhere, for the cause.
        result.kind = Placement::Unopenable;
        result.error = errno;
        return result;
    }
    std::string rest;
    for (const LockedRoot &root : roots) {
        if (!root.fd) {
            continue; // a root that holds nothing
        }
        for (const std::string *prefix : {&root.path, &root.real_path}) {
            if ((prefix == &root.real_path && root.real_path == root.path) ||
                !strip_prefix(absolute, *prefix, &rest)) {
                continue;
            }
            UniqueFd fd(open_beneath(root.fd.get(), rest, kDirectoryFlags));
            if (fd) {
                result.kind = Placement::Inside;
                result.fd = std::move(fd);
                return result;
            }
            // A way out (a ".." or a link leading elsewhere) is not beneath this root.
            if (errno != EXDEV && errno != ELOOP) {
                result.kind = Placement::Unopenable;
                result.error = errno;
            }
        }
    }
    return result;
}

Placement place_within_bounds(const RootBounds &bounds, std::string_view dir, const RootSet *more) {
    Placement result;
    // Takes the placement beneath roots into result; false once that settles it.
    auto within = [&](const RootSet &roots) {
        Placement placed = place_directory(roots, dir);
        if (placed.kind == Placement::Outside) {
            result = std::move(placed); // outside one set, whatever another could open
            return false;
        }
        if (result.kind == Placement::Unopenable) {
            return true;
        }
        if (placed.kind == Placement::Unopenable || !result.fd) {
            result = std::move(placed);
            return true;
        }
        // Each set's descriptors must reach one directory: a root moved out of another
        // set's roots since its lock reaches another one by the same path.
        bool failed = false;
        if (same_file(result.fd.get(), placed.fd.get(), &failed)) {
            return true;
        }
        result = Placement();
        if (failed) {
            result.kind = Placement::Unopenable;
            result.error = errno;
        }
        return failed;
    };
    for (const auto &roots : bounds) {
        if (!within(*roots)) {
            return result;
        }
    }
    if (more != nullptr) {
        within(*more);
    }
    return result;
}

bool kind_within_bounds(const RootBounds &bounds, std::string_view location) {
    return std::all_of(bounds.begin(), bounds.end(),
                       [&](const auto &roots) { return kind_within(*roots, location); });
}

std::shared_ptr<const RootSet> RootLock::current() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return roots_;
}

bool RootLock::lock(const std::vector<std::string_view> &paths, const RootBounds &enclosing,
                    std::string *error, const KindRootMaker *kinds) {
    return lock_roots(paths, enclosing, {kinds, false, "the locked roots"}, error);
}

bool RootLock::lock_within(const std::vector<std::string_view> &paths, const RootBounds &enclosing,
                           const char *own_roots, std::string *error) {
    return lock_roots(paths, enclosing, {nullptr, true, own_roots}, error);
}

bool RootLock::lock_roots(const std::vector<std::string_view> &paths, const RootBounds &enclosing,
                          const LockRules &rules, std::string *error) {
    if (paths.empty()) {
        *error = "give at least one root";
        return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto roots = std::make_shared<RootSet>();
    roots->reserve(paths.size());
    for (std::string_view path : paths) {
        LockedRoot root;
        if (!make_root(enclosing, roots_.get(), rules, path, &root, error)) {
            return false;
        }
        roots->push_back(std::move(root));
    }
    roots_ = std::move(roots);
    return true;
}

} // namespace bfile
