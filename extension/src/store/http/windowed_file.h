// windowed_file.h - one version of a file on a server, open for reading at any offset
// through a read-ahead window, whatever kind of server serves it.
//
// Every read asks for the version that the file was opened at alone (its source asks under
// the version's validator), so it never gives bytes of two versions: once the file is
// rewritten, reads fail with Changed. A request costs milliseconds, so reads go through a
// window of kReadWindowBytes: small reads of any size cost one request per window, a file
// no larger than the window is fetched whole at its first read, a read that reaches the
// end of the file or is as large as the window goes straight into the caller's buffer,
// and a reader streaming through the file has the next window asked for in the
// background while it reads this one. The window is shown without a copy (held_window.h):
// a small read of a reader of small pieces, and the bytes an SQL result shows, come from
// it, and a window that a result still shows is left to it and the next one filled into
// new memory. A file fetched whole at its open is read from its bytes, asking nothing.
#ifndef BFILE_STORE_HTTP_WINDOWED_FILE_H
#define BFILE_STORE_HTTP_WINDOWED_FILE_H

#include "store/http/ranged_reads.h"
#include "store/http/retries.h"
#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bfile {

// The bytes of the read-ahead window.
constexpr std::size_t kReadWindowBytes = 1 << 20;

// Where a windowed file's bytes come from: one file of one server. Safe from two threads
// at once (the window ahead is asked for in a thread of its own).
class RangeSource {
  public:
    virtual ~RangeSource() = default;

    // The deadline of a call that begins now.
    virtual Deadline deadline() const = 0;

    // Gives the length bytes at offset of version (offset + length not past its size,
    // length above 0) to sink, in order, each byte once; Changed when the file is no longer
    // that version. Throws std::bad_alloc.
    virtual Answer get_range(const FileVersion &version, std::int64_t offset, std::int64_t length,
                             BodySink *sink, Deadline deadline) = 0;
};

// Takes a body onto the end of a vector, up to room bytes: never zeroed first, so that a
// small file costs no more than its own bytes.
class AppendSink final : public BodySink {
  public:
    AppendSink(std::vector<char> *bytes, std::size_t room) : bytes_(bytes), room_(room) {}

    bool take(const char *data, std::size_t size) override;

  private:
    std::vector<char> *bytes_;
    std::size_t room_;
};

// Opens the version of source's file that info describes, the window holding first, its
// first bytes when the open brought them (all of them for a file fetched whole, which then
// asks source nothing more). Throws std::bad_alloc.
std::unique_ptr<RandomAccessFile> windowed_file(std::shared_ptr<RangeSource> source,
                                                FileVersion info, std::vector<char> first);

} // namespace bfile

#endif // BFILE_STORE_HTTP_WINDOWED_FILE_H
