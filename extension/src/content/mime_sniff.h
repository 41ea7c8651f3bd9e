// mime_sniff.h - tells the media type of a file ("image/jpeg", "text/plain") from its
// first bytes, not its name, with libmagic.
//
// libmagic is given only bytes that we read ourselves from a file that the alias's place
// opened (store/store.h); it opens no file but its own database. The
// database (a file of about 8 MB on Debian, which libmagic maps read-only) is loaded at the
// first use of a sniffer and kept with it, so a connection, which keeps one sniffer in its
// state, loads it at most once.
#ifndef BFILE_CONTENT_MIME_SNIFF_H
#define BFILE_CONTENT_MIME_SNIFF_H

#include "store/read_ahead_file.h"

#include <cstddef>
#include <memory>
#include <string>

struct magic_set; // libmagic's cookie (magic_t)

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
    // "application/x-empty"). The first call loads libmagic's database; after a failed
    // load the next call tries again. Throws std::bad_alloc.
    Outcome sniff(ReadAheadFile &file, std::string *text);

  private:
    struct Close {
        void operator()(magic_set *cookie) const;
    };

    // Loads the database unless it is loaded. Gives false with *error set on failure.
    bool load(std::string *error);

    std::unique_ptr<magic_set, Close> cookie_;
};

} // namespace bfile

#endif // BFILE_CONTENT_MIME_SNIFF_H
