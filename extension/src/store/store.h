// store.h - the seam between the functions and where files live: a store makes the place
// that an alias's directory names, and a place answers everything the SQL functions and
// the C calls ask of it (look a name up, open it for reading, its status, list it).
//
// Every question gives an Answer (answer.h), decided by the store where the failure
// happened. A look-up, an open and a status may be given what their caller keeps of the
// place between its questions (a PlaceMemory that the place made, one per place and
// caller), or null; a store that keeps nothing ignores it. Names given to a place are
// checked already (base/names.h): relative, no "..", no NUL byte. A place never changes once made,
// so handles on several threads may share one; what it opens belongs to the caller.
#ifndef BFILE_STORE_STORE_H
#define BFILE_STORE_STORE_H

#include "confine/policy.h"
#include "store/answer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bfile {

class HeldWindow;

// What a look-up or a listing tells of one name.
struct FileInfo {
    enum class Type { File, Directory, Link, Other };

    Type type = Type::Other;
    std::int64_t size = 0;  // in bytes
    std::int64_t mtime = 0; // time of last change, in whole seconds since the epoch
    unsigned mode = 0;      // permission bits (07777)
    // Whether the store tells the mode and the time at all (an object store has no mode,
    // and its listing no time for a directory).
    bool has_mode = true;
    bool has_mtime = true;
    // What tells one file from another in its store: two names with the same identity
    // are the same file.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The name of type as BFILE_LIST shows it: "file", "directory", "link" or "other" (a
// static text).
const char *type_name(FileInfo::Type type);

// A file open for reading at any offset. Not safe for two threads at once.
class RandomAccessFile {
  public:
    virtual ~RandomAccessFile() = default;

    // Reads up to wanted bytes at offset (not negative, offset + wanted not past INT64_MAX)
    // into dest, as many as the file holds there; *got receives the count (0 at or past
    // the end). A read never gives bytes of another file.
    virtual Answer read_at(void *dest, std::size_t wanted, std::int64_t offset,
                           std::size_t *got) = 0;

    // Gives in *size the size that the file has now.
    virtual Answer size(std::int64_t *size) = 0;

    // The window of its own that a file which reads ahead itself shows its bytes from
    // (held_window.h), owned by the file; null for a file that does not, over which a reader
    // of small pieces keeps a buffer.
    virtual HeldWindow *held_window() { return nullptr; }
};

// The entries beneath a place, one at a time, in byte order of their names, a
// subdirectory's entries right after the subdirectory itself.
class Listing {
  public:
    struct Entry {
        std::string name; // the path beneath the place, components joined with '/'
        FileInfo info;    // of the entry itself: a link is not followed
        // False for an entry that no acceptable file name reaches (an object key with an
        // empty, "." or ".." component): it is shown, but has no BFILE value.
        bool nameable = true;
    };

    // What a step of the listing gave.
    enum class Step {
        Entry,  // entry() is the next entry
        End,    // the listing is over
        Failed, // the listing cannot go on; error() tells why, naming the entry
    };

    virtual ~Listing() = default;

    // Moves to the next entry. Throws std::bad_alloc.
    virtual Step next() = 0;
    // The current entry, after next() gave Entry.
    virtual const Entry &entry() const = 0;
    // Why the listing failed, after Failed.
    virtual const std::string &error() const = 0;
};

// What a caller keeps beneath one place between its questions, so that the store need not
// find again what it found (the local store: the subdirectories it opened beneath the
// place). Made by the place, used with it alone, by one thread at a time.
class PlaceMemory {
  public:
    virtual ~PlaceMemory() = default;
};

// The place that an alias's directory names.
class Place {
  public:
    explicit Place(std::string location) : location_(std::move(location)) {}
    virtual ~Place() = default;
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

    // The directory as BFILE_DIRECTORY maps it.
    const std::string &location() const { return location_; }

    // True when the place lies outside the locked roots: nothing beneath it is reached.
    virtual bool refused() const = 0;

    // Gives nullptr when name (acceptable as base/names.h says) can be asked of this place,
    // else the rule of the store that it breaks (a static text), such as "the object key
    // is longer than 1,024 bytes".
    virtual const char *name_problem(const std::string &) const { return nullptr; }

    // A new memory of the place for a caller that asks it many questions, or null when the
    // store keeps nothing between them. Throws std::bad_alloc.
    virtual std::unique_ptr<PlaceMemory> new_memory() const { return nullptr; }

    // Looks name up without opening it: Found (with *info) for a regular file. memory (one
    // that this place made, or null) as above; it keeps what it opens. Throws
    // std::bad_alloc.
    virtual Answer look_up(const std::string &name, FileInfo *info, PlaceMemory *memory) const = 0;

    // Opens the regular file name for reading: Found with *file and, when info is not
    // null, *info as the file was when it opened. memory as for look_up: the file opened
    // outlives it. Throws std::bad_alloc.
    virtual Answer open(const std::string &name, std::unique_ptr<RandomAccessFile> *file,
                        FileInfo *info, PlaceMemory *memory) const = 0;

    // Opens name as open does, for a caller that reads it from its start at once (a
    // whole-file function), and with whole, all of it: a store whose every question is a
    // request may then answer the open and the first bytes together. Throws
    // std::bad_alloc.
    virtual Answer open_to_read(const std::string &name, std::unique_ptr<RandomAccessFile> *file,
                                FileInfo *info, bool /*whole*/, PlaceMemory *memory) const {
        return open(name, file, info, memory);
    }

    // Tells what state name is in: Found when it opens for reading, Missing, Denied or
    // Failed when it does not, Offline when the place itself cannot be reached; Exhausted
    // or NoMemory when the process ran short and nothing can be told. memory as for
    // look_up. Throws std::bad_alloc.
    virtual Answer status(const std::string &name, PlaceMemory *memory) const = 0;

    // Starts a listing of the place: of its entries alone, or with recursive of every
    // entry beneath it. Throws std::bad_alloc.
    virtual Answer list(bool recursive, std::unique_ptr<Listing> *listing) const = 0;

  private:
    std::string location_;
};

// A kind of place: local directories, or places elsewhere.
class Store {
  public:
    virtual ~Store() = default;

    // Tells whether location (a directory as BFILE_DIRECTORY maps it) is one of this
    // store's.
    virtual bool serves(std::string_view location) const = 0;

    // Makes the place of location within every root set of bounds. With keep_open the
    // place may keep what it opens for the questions that follow (the alias cache's
    // places do); without, it holds nothing open between questions (a C handle may live
    // long). Throws std::bad_alloc.
    virtual std::shared_ptr<const Place> place(std::string location, const RootBounds &bounds,
                                               bool keep_open) const = 0;
};

} // namespace bfile

#endif // BFILE_STORE_STORE_H
