// windowed_file.cpp - a version of a file on a server read through a read-ahead window
// (see windowed_file.h).
#include "store/http/windowed_file.h"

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

// A window read in the background, and what its request answered.
struct AheadWindow {
    std::int64_t offset = 0;
    std::vector<char> bytes;
    Answer answer;
};

class WindowedFile final : public RandomAccessFile {
  public:
    WindowedFile(std::shared_ptr<RangeSource> source, FileVersion info, std::vector<char> first)
        : source_(std::move(source)), info_(std::move(info)), window_(std::move(first)),
          window_count_(window_.size()) {}

    Answer read_at(void *dest, std::size_t wanted, std::int64_t offset, std::size_t *got) override {
        *got = 0;
        if (offset >= info_.size || wanted == 0) {
            return Answer();
        }
        const auto left = static_cast<std::uint64_t>(info_.size - offset);
        const std::size_t count = left < wanted ? static_cast<std::size_t>(left) : wanted;
        if (holds(offset, count)) {
            std::memcpy(dest, window_.data() + (offset - window_offset_), count);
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
            std::memcpy(out, window_.data() + (offset - window_offset_), held);
        }
        const std::int64_t next = offset + static_cast<std::int64_t>(held);
        Answer answer = refill(next, deadline);
        if (answer.found() && holds(next, count - held)) {
            std::memcpy(out + held, window_.data() + (next - window_offset_), count - held);
            *got = count;
        }
        return answer;
    }

    Answer size(std::int64_t *size) override {
        *size = info_.size; // of the version this file reads
        return Answer();
    }

  private:
    bool holds(std::int64_t offset, std::size_t count) const {
        return offset >= window_offset_ &&
               static_cast<std::uint64_t>(offset - window_offset_) <= window_count_ &&
               window_count_ - static_cast<std::size_t>(offset - window_offset_) >= count;
    }

    // Reads count bytes at offset (all within the object) into dest.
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

    // Reads count bytes at offset (all within the object) into dest: those that the window
    // holds from offset on from it, the rest from the store.
    Answer fetch_through(char *dest, std::int64_t offset, std::size_t count, std::size_t *got,
                         Deadline deadline) {
        const std::size_t held = held_from(offset);
        if (held > 0) {
            std::memcpy(dest, window_.data() + (offset - window_offset_), held);
        }
        Answer answer = fetch(dest + held, offset + static_cast<std::int64_t>(held), count - held,
                              got, deadline);
        *got = answer.found() ? held + *got : 0;
        return answer;
    }

    // Fills the window from offset on; an object no larger than the window whole. A read
    // that goes on where the window ended is a reader streaming through the object: the
    // window after the new one is then asked for in the background while it reads this
    // one, so that its steps and the requests overlap. The wait for that window ends before
    // deadline, since its request began earlier and had no more time than this read has.
    Answer refill(std::int64_t offset, Deadline deadline) {
        if (info_.size <= static_cast<std::int64_t>(kReadWindowBytes)) {
            offset = 0;
        }
        const bool streaming = window_count_ > 0 &&
                               offset == window_offset_ + static_cast<std::int64_t>(window_count_);
        Answer answer = take_ahead(offset) ? Answer() : fetch_window(offset, deadline);
        if (answer.found() && streaming) {
            read_ahead(window_offset_ + static_cast<std::int64_t>(window_count_));
        }
        return answer;
    }

    Answer fetch_window(std::int64_t offset, Deadline deadline) {
        const auto left = static_cast<std::uint64_t>(info_.size - offset);
        const std::size_t count = std::min<std::uint64_t>(left, kReadWindowBytes);
        window_.resize(count);
        window_count_ = 0;
        std::size_t got = 0;
        Answer answer = fetch(window_.data(), offset, count, &got, deadline);
        if (answer.found()) {
            window_offset_ = offset;
            window_count_ = got;
        }
        return answer;
    }

    // Makes the window read in the background the window, when it starts at offset and its
    // request found it; gives whether it did. Any other is dropped: a failure is met again,
    // and told, by the read that the caller makes instead.
    bool take_ahead(std::int64_t offset) {
        if (!ahead_.valid()) {
            return false;
        }
        AheadWindow ahead = ahead_.get();
        if (!ahead.answer.found() || ahead.offset != offset || ahead.bytes.empty()) {
            return false;
        }
        window_ = std::move(ahead.bytes);
        window_offset_ = offset;
        window_count_ = window_.size();
        return true;
    }

    // Asks for the window at offset in a thread of its own, if the object goes on there.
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
                ahead.bytes.reserve(count);
                AppendSink sink(&ahead.bytes, count);
                ahead.answer = source->get_range(version, offset, static_cast<std::int64_t>(count),
                                                 &sink, deadline);
                return ahead;
            });
        } catch (const std::system_error &) {
            // No thread to be had: the next window is read when it is reached, as without.
        }
    }

    std::shared_ptr<RangeSource> source_;
    FileVersion info_;
    std::vector<char> window_;
    std::int64_t window_offset_ = 0;
    std::size_t window_count_ = 0;
    // The next window, asked for while this one is read; its destruction waits for it.
    std::future<AheadWindow> ahead_;
};

} // namespace

std::unique_ptr<RandomAccessFile> windowed_file(std::shared_ptr<RangeSource> source,
                                                FileVersion info, std::vector<char> first) {
    return std::make_unique<WindowedFile>(std::move(source), std::move(info), std::move(first));
}

} // namespace bfile
