// directory_listing.h - the local store's listing: walks the entries beneath a directory,
// one entry at a time.
//
// The walk keeps a stack of the directories it is inside, each open and with its entries'
// names read and sorted by their bytes, so the memory it takes is bounded by the depth
// times the largest directory, never the whole tree, and a caller that stops early stops
// the walk: a subdirectory is opened only when the walk goes into it. Entries come in byte
// order of their names, a subdirectory's entries right after the subdirectory itself.
//
// Every entry is a single component read from its directory ("." and ".." are left out)
// and looked up beneath that directory's descriptor without following a link; a
// subdirectory is opened by that one component with O_NOFOLLOW (confine/confined_open.h), so the
// walk never leaves the tree, not through a symbolic link either. It reads no file. A
// regular file on a pseudo file system (confine/pseudo_fs.h) mounted in the tree, which no
// function opens, is given as an entry of type Other, as a FIFO or a device is.
#ifndef BFILE_STORE_LOCAL_DIRECTORY_LISTING_H
#define BFILE_STORE_LOCAL_DIRECTORY_LISTING_H

#include "confine/confined_open.h"
#include "store/store.h"
#include "sys/unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace bfile {

class DirectoryListing final : public Listing {
  public:
    // Starts a walk of dir: of its entries alone, or with recursive of every entry beneath
    // it. dir is opened beneath the descriptor it holds or, when it has none or that one
    // names a directory removed since, by its path afresh. Gives 0, or the errno value of
    // the failure when dir cannot be opened or its entries cannot be read. Throws
    // std::bad_alloc.
    int start(const Directory &dir, bool recursive);

    // Moves to the next entry. A subdirectory that cannot be opened for want of permission
    // (or that went away since it was listed, also once it was opened) is passed over with
    // its entries; any other failure to open or read one, or to look an entry up, ends the
    // walk with Failed.
    // Throws std::bad_alloc.
    Step next() override;

    // The current entry, after next() gave Entry.
    const Entry &entry() const override { return entry_; }
    // Why the walk failed, naming the entry or directory and the cause, after Failed.
    const std::string &error() const override { return error_; }

  private:
    // A directory the walk is inside.
    struct Frame {
        UniqueFd fd;
        dev_t device = 0;                // the device it lies on
        std::string prefix;              // its path beneath the listed directory and '/', or ""
        std::string names;               // its entries' names, each ended by a NUL byte
        std::vector<std::size_t> starts; // where each name starts in names, sorted by the names
        std::size_t next = 0;            // the index in starts of the next entry to give

        // The name of entry i in sorted order.
        const char *name(std::size_t i) const { return names.data() + starts[i]; }
    };

    // Goes into the directory that the last entry given is. Gives false with error_ set
    // on a failure that ends the walk.
    bool descend();

    std::vector<Frame> frames_;
    std::vector<char> entry_buffer_; // what getdents64 fills, shared by every directory read
    bool recursive_ = false;
    bool descend_next_ = false; // the last entry given is a directory to go into
    Entry entry_;
    std::string error_;
};

} // namespace bfile

#endif // BFILE_STORE_LOCAL_DIRECTORY_LISTING_H
