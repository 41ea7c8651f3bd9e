// held_window.h - what a file that reads ahead into a window of its own (an object
// store's, whose every read is a request) shows of that window without a copy.
//
// A reader of small pieces (read_ahead_file.h) keeps no buffer of its own over such a file:
// it is served from views of the window, and an SQL result shows the window's bytes
// themselves, holding a reference on them until SQLite releases it. The file fills a window
// that a result still shows into a new one, so the bytes a result shows never change under
// it.
#ifndef BFILE_STORE_HELD_WINDOW_H
#define BFILE_STORE_HELD_WINDOW_H

#include "store/answer.h"

#include <cstddef>
#include <cstdint>

namespace bfile {

// The most bytes that one view is asked for.
constexpr std::size_t kMostViewed = std::size_t{64} * 1024;

// A span of bytes: data is null only when count is 0.
struct ByteSpan {
    const char *data;
    std::size_t count;
};

// Bytes that an SQL result shows, and the SQLite destructor that gives back its reference.
struct SharedBytes {
    const char *data;
    void (*release)(void *);
};

class HeldWindow {
  public:
    virtual ~HeldWindow() = default;

    // Gives in *held the bytes that the window holds from offset (not negative) on, having
    // filled it there first unless it held the first wanted (1 to kMostViewed) of them:
    // a count of at least wanted, or of what the file holds from offset on when that is
    // less (0 at or past the end). The view stays valid until the next read of the file.
    // Throws std::bad_alloc.
    virtual Answer view_at(std::size_t wanted, std::int64_t offset, ByteSpan *held) = 0;

    // Takes a reference for an SQL result that shows data (bytes of the last view), so that
    // they stay as they are whatever the file does next, and after it closes. Gives data
    // and the destructor to hand to SQLite with it.
    virtual SharedBytes share(const char *data) = 0;
};

} // namespace bfile

#endif // BFILE_STORE_HELD_WINDOW_H
