// windowed_file.cpp - a version of a file on a server read through a read-ahead window
// (see windowed_file.h).
#include "store/http/windowed_file.h"

#include "store/held_window.h"
#include "store/shared_buffer.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <system_error>
#include <utility>

namespace bfile {

bool AppendSink::take(const char *data, std::size_t size) {
    if (size > room_ - bytes_->size()) {
        return false;
    }
    bytes_->insert(bytes_->end(), data, data + size);
    return true;
}

namespace {

// Takes a body into a buffer of known room; stops a body that would overflow it.
class BufferSink final : public BodySink {
  public:
    BufferSink(char *dest, std::size_t room) : dest_(dest), room_(room) {}

    bool take(const char *data, std::size_t size) override {
        if (size > room_ - count_) {
            return false;
        }
        std::memcpy(dest_ + count_, data, size);
        count_ += size;
        return true;
    }

    std::size_t count() const { return count_; }

  private:
    char *dest_;
    std::size_t room_;
    std::size_t count_ = 0;
};

// A file fetched whole at its open: read from its bytes, with no request.
class FetchedFile final : public RandomAccessFile {
  public:
    explicit FetchedFile(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

    Answer read_at(void *dest, std::size_t wanted, std::int64_t offset, std::size_t *got) override {
        const std::size_t from = std::min<std::uint64_t>(offset, bytes_.size());
        *got = std::min(wanted, bytes_.size() - from);
        std::copy_n(bytes_.data() + from, *got, static_cast<char *>(dest));
        return Answer();
    }

    Answer size(std::int64_t *size) override {
        *size = static_cast<std::int64_t>(bytes_.size());
        return Answer();
    }

  private:
    std::vector<char> bytes_;
};

// Bytes kept in front of a window: the first bytes of a view that runs past the end of the
// window before, so that the view is one span.
constexpr std::size_t kLeadIn = kMostViewed;

// A window and the bytes in front of it.
using WindowBuffer = SharedBuffer<kLeadIn + kReadWindowBytes>;

// A window read in the background, and what its request answered.
struct AheadWindow {
    std::int64_t offset = 0;
    WindowBuffer buffer;
    std::size_t count = 0;
    Answer answer;
};

class WindowedFile final : public RandomAccessFile, private HeldWindow {
  public:
    // first holds count bytes from the file's start at kLeadIn on (none when count is 0).
    WindowedFile(std::shared_ptr<RangeSource> source, FileVersion info, WindowBuffer first,
                 std::size_t count)
        : source_(std::move(source)), info_(std::move(info)), window_(std::move(first)),
          window_count_(count) {}

    Answer read_at(void *dest, std::size_t wanted, std::int64_t offset, std::size_t *got) override {
        *got = 0;
        if (offset >= info_.size || wanted == 0) {
            return Answer();
        }
        const auto left = static_cast<std::uint64_t>(info_.size - offset);
        const std::size_t count = left < wanted ? static_cast<std::size_t>(left) : wanted;
        if (holds(offset, count)) {
            std::memcpy(dest, at(offset), count);
            *got = count;
            return Answer();
        }
        // One read is one call of the store's: its requests share one deadline.
        const Deadline deadline = source_->deadline();
        if (count == left || count >= kReadWindowBytes) {
            return fetch_through(static_cast<char *>(dest), offset, count, got, deadline);
        }
        // A read that runs past the window's end takes its first bytes from the window and
        // the rest from the window that follows it.
        char *out = static_cast<char *>(dest);
        const std::size_t held = held_from(offset);
        if (held > 0) {
            std::memcpy(out, at(offset), held);
        }
        const std::int64_t next = offset + static_cast<std::int64_t>(held);
        Answer answer = refill(next, next, deadline);
        if (answer.found() && holds(next, count - held)) {
            std::memcpy(out + held, at(next), count - held);
            *got = count;
        }
        return answer;
    }

    Answer size(std::int64_t *size) override {
        *size = info_.size; // of the version this file reads
        return Answer();
    }

    HeldWindow *held_window() override { return this; }

  private:
    Answer view_at(std::size_t wanted, std::int64_t offset, ByteSpan *held) override {
        if (offset < info_.size) {
            const auto left = static_cast<std::uint64_t>(info_.size - offset);
            const std::size_t count = left < wanted ? static_cast<std::size_t>(left) : wanted;
            // A view that runs past the window's end keeps the bytes it has of this window in
            // front of the next one.
            if (!holds(offset, count)) {
                Answer answer = refill(offset + static_cast<std::int64_t>(held_from(offset)),
                                       offset, source_->deadline());
                if (!answer.found()) {
                    return answer;
                }
            }
        }
        held->count = held_from(offset);
        held->data = held->count == 0 ? nullptr : at(offset);
        return Answer();
    }

    SharedBytes share(const char *data) override {
        window_.share();
        return {data, WindowBuffer::release_shared};
    }

    // The window's byte at offset (inside it).
    const char *at(std::int64_t offset) const {
        return window_.bytes() + kLeadIn - window_lead_ + (offset - window_offset_);
    }

    bool holds(std::int64_t offset, std::size_t count) const {
        return offset >= window_offset_ &&
               static_cast<std::uint64_t>(offset - window_offset_) <= window_count_ &&
               window_count_ - static_cast<std::size_t>(offset - window_offset_) >= count;
    }

    // Reads count bytes at offset (all within the file) into dest.
    Answer fetch(char *dest, std::int64_t offset, std::size_t count, std::size_t *got,
                 Deadline deadline) {
        BufferSink sink(dest, count);
        Answer answer =
            source_->get_range(info_, offset, static_cast<std::int64_t>(count), &sink, deadline);
        *got = answer.found() ? sink.count() : 0;
        return answer;
    }

    // How many bytes the window holds from offset on (0 when offset lies outside it).
    std::size_t held_from(std::int64_t offset) const {
        if (offset < window_offset_ ||
            static_cast<std::uint64_t>(offset - window_offset_) >= window_count_) {
            return 0;
        }
        return window_count_ - static_cast<std::size_t>(offset - window_offset_);
    }

    // Reads count bytes at offset (all within the file) into dest: those that the window
    // holds from offset on from it, the rest from the store.
    Answer fetch_through(char *dest, std::int64_t offset, std::size_t count, std::size_t *got,
                         Deadline deadline) {
        const std::size_t held = held_from(offset);
        if (held > 0) {
            std::memcpy(dest, at(offset), held);
        }
        Answer answer = fetch(dest + held, offset + static_cast<std::int64_t>(held), count - held,
                              got, deadline);
        *got = answer.found() ? held + *got : 0;
        return answer;
    }

    // Fills the window from offset on, with the bytes that it holds from keep_from (not
    // past offset, no more than kLeadIn before it) in front; an file no larger than the
    // window whole. A window that a result still shows is left to it, and a new one filled.
    // A read that goes on where the window ended is a reader streaming through the file:
    // the window after the new one is then asked for in the background while it reads this
    // one, so that its steps and the requests overlap. The wait for that window ends before
    // deadline, since its request began earlier and had no more time than this read has.
    Answer refill(std::int64_t offset, std::int64_t keep_from, Deadline deadline) {
        if (info_.size <= static_cast<std::int64_t>(kReadWindowBytes)) {
            offset = 0;
        }
        const bool streaming = window_count_ > 0 &&
                               offset == window_offset_ + static_cast<std::int64_t>(window_count_);
        const std::size_t kept =
            keep_from < offset ? static_cast<std::size_t>(offset - keep_from) : 0;
        AheadWindow ahead = take_ahead(offset);
        WindowBuffer next = std::move(ahead.buffer);
        if (!next.held() && (!window_.held() || window_.shown())) {
            next.renew();
        }
        if (next.held()) {
            if (kept > 0) {
                std::memcpy(next.bytes() + kLeadIn - kept, at(keep_from), kept);
            }
            window_ = std::move(next);
        } else if (kept > 0) {
            std::memmove(window_.bytes() + kLeadIn - kept, at(keep_from), kept);
        }
        window_count_ = 0;
        std::size_t got = ahead.count;
        Answer answer = got > 0 ? Answer() : fetch_window(offset, &got, deadline);
        if (answer.found()) {
            window_offset_ = offset - static_cast<std::int64_t>(kept);
            window_lead_ = kept;
            window_count_ = kept + got;
        }
        if (answer.found() && streaming) {
            read_ahead(offset + static_cast<std::int64_t>(got));
        }
        return answer;
    }

    // Fills the window (after its lead-in) from offset on, as much as it takes.
    Answer fetch_window(std::int64_t offset, std::size_t *got, Deadline deadline) {
        const auto left = static_cast<std::uint64_t>(info_.size - offset);
        const std::size_t count = std::min<std::uint64_t>(left, kReadWindowBytes);
        return fetch(window_.bytes() + kLeadIn, offset, count, got, deadline);
    }

    // The window read in the background, when it starts at offset and its request found it
    // (else none, count 0). Any other is dropped: a failure is met again, and told, by the
    // read that the caller makes instead.
    AheadWindow take_ahead(std::int64_t offset) {
        if (!ahead_.valid()) {
            return AheadWindow();
        }
        AheadWindow ahead = ahead_.get();
        if (!ahead.answer.found() || ahead.offset != offset || ahead.count == 0) {
            return AheadWindow();
        }
        return ahead;
    }

    // Asks for the window at offset in a thread of its own, if the file goes on there.
    void read_ahead(std::int64_t offset) {
        if (offset >= info_.size) {
            return;
        }
        const auto left = static_cast<std::uint64_t>(info_.size - offset);
        const std::size_t count = std::min<std::uint64_t>(left, kReadWindowBytes);
        try {
            ahead_ = std::async(std::launch::async, [source = source_, version = info_, offset,
                                                     count, deadline = source_->deadline()] {
                AheadWindow ahead;
                ahead.offset = offset;
                ahead.buffer.renew();
                BufferSink sink(ahead.buffer.bytes() + kLeadIn, count);
                ahead.answer = source->get_range(version, offset, static_cast<std::int64_t>(count),
                                                 &sink, deadline);
                ahead.count = sink.count();
                return ahead;
            });
        } catch (const std::system_error &) {
            // No thread to be had: the next window is read when it is reached, as without.
        }
    }

    std::shared_ptr<RangeSource> source_;
    FileVersion info_;
    WindowBuffer window_;
    std::int64_t window_offset_ = 0; // of the first byte held, kept in front or not
    std::size_t window_lead_ = 0;    // bytes kept in front of the window's own
    std::size_t window_count_ = 0;   // bytes held, from window_offset_ on
    // The next window, asked for while this one is read; its destruction waits for it.
    std::future<AheadWindow> ahead_;
};

} // namespace

std::unique_ptr<RandomAccessFile> windowed_file(std::shared_ptr<RangeSource> source,
                                                FileVersion info, std::vector<char> first) {
    if (!first.empty() && static_cast<std::int64_t>(first.size()) == info.size) {
        return std::make_unique<FetchedFile>(std::move(first));
    }
    // The first bytes go into a window of their own kind, which results may show.
    WindowBuffer window;
    const std::size_t count = std::min(first.size(), kReadWindowBytes);
    if (count > 0) {
        window.renew();
        std::memcpy(window.bytes() + kLeadIn, first.data(), count);
    }
    return std::make_unique<WindowedFile>(std::move(source), std::move(info), std::move(window),
                                          count);
}

} // namespace bfile
