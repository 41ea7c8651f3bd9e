// mime_sniff.h - tells the media type of a file ("image/jpeg", "text/plain") from its
// first bytes, not its name, with libmagic.
//
// libmagic is given only bytes that we read ourselves from a file that the alias's place
// opened (store/store.h); it opens no file but its own database. The
// database (a file of about 8 MB on Debian, which libmagic maps read-only) is loaded at the
// first use of a sniffer and kept with it, so a connection, which keeps one sniffer in its
// state, loads it once, and again only after the choice of database changed
// (magic_database.h).
#ifndef BFILE_CONTENT_MIME_SNIFF_H
#define BFILE_CONTENT_MIME_SNIFF_H

#include "content/magic_database.h"
#include "store/read_ahead_file.h"

#include <cstddef>
#include <string>

namespace bfile {

// The bytes from the start of a file that libmagic looks at: more than any common format
// needs to be told (an ISO 9660 image is told at 32 KiB, a tar archive at 257 bytes).
constexpr std::size_t kMimeSniffBytes = std::size_t{256} * 1024;

class MimeSniffer {
  public:
    // What sniffing a file gave.
    enum class Outcome {
        Typed,       // *text holds the media type
        ReadFailed,  // the read of the file failed; file.failure() tells why
        MagicFailed, // libmagic failed (its database did not load, ...); *text tells why
    };

    // Reads up to kMimeSniffBytes from the start of file and gives its media type in
    // *text, as libmagic's MIME_TYPE mode tells it (an empty file is
    // "application/x-empty"). The first call loads the database chosen (the sniffer's
    // own, else the process's), and so does the first after the process's choice changed;
    // after a failed load the next call tries again. Throws std::bad_alloc.
    Outcome sniff(ReadAheadFile &file, std::string *text);

    // Makes the sniffer read the database of path from now on, whatever the process
    // chooses. A path is loaded now, to check it, and kept; the system's default is loaded
    // at the next sniff. Gives false with *error set, and nothing changed, when path does
    // not load. Throws std::bad_alloc.
    bool choose(const MagicPath &path, std::string *error);

  private:
    // Loads the database chosen unless it is loaded. Gives false with *error set on
    // failure.
    bool load(std::string *error);

    MagicCookie cookie_;
    bool chosen_ = false; // the sniffer's own choice, path_, beats the process's
    MagicPath path_;
    unsigned generation_ = 0; // of the process's choice that cookie_ holds
};

} // namespace bfile

#endif // BFILE_CONTENT_MIME_SNIFF_H
