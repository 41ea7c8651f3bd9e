// subdirectory_cache.h - the subdirectories already opened beneath a directory, kept open
// so that a name in one of them is looked up by its last component alone.
//
// Each subdirectory is opened confined beneath the directory (open_beneath, O_PATH), and
// what its file system is (a pseudo one: nothing in it counts) is told when it is opened,
// once. A name beneath a cached subdirectory is then a single component, which plain
// fstatat and openat with O_NOFOLLOW resolve within it by themselves: the kernel still
// checks every look-up. What changes is only that a subdirectory moved away, or replaced
// by a symbolic link, is still followed for as long as the cache is kept; its owner (an
// entry of the alias cache) keeps it no longer than itself.
//
// Not safe for two threads at once: its owner uses it under the connection's mutex.
#ifndef BFILE_CONFINE_SUBDIRECTORY_CACHE_H
#define BFILE_CONFINE_SUBDIRECTORY_CACHE_H

#include "confine/confined_open.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace bfile {

// The most subdirectories a cache holds open at once.
constexpr std::size_t kMaxCachedSubdirectories = 64;

class SubdirectoryCache {
  public:
    // Gives the subdirectory path (a relative path of plain components: none empty, "." or
    // "..") beneath base (an open directory), from the cache or opened now and kept; null
    // with errno set when it does not open as a directory (see open_subdirectory, in
    // confined_open.h). Failures are not kept. When one more would pass
    // kMaxCachedSubdirectories, every one is dropped first. Throws std::bad_alloc. The
    // result stays valid until the next reach or clear.
    const OpenedDirectory *reach(const OpenedDirectory &base, std::string_view path);

    // Closes every subdirectory kept.
    void clear() { opened_.clear(); }

    // How many subdirectories are kept.
    std::size_t size() const { return opened_.size(); }

  private:
    std::unordered_map<std::string, OpenedDirectory> opened_;
};

} // namespace bfile

#endif // BFILE_CONFINE_SUBDIRECTORY_CACHE_H
