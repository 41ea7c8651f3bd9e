// ranged_reads.h - the requests that read a file on a server: a HEAD, ranged GETs of one
// version, and the first bytes (or the whole) of a file with what it is, each answer
// checked before any of its bytes is passed on.
//
// A body that breaks off resumes from the byte reached, under If-Match on the version's
// ETag (or, where the kind's server names versions otherwise, If-Unmodified-Since on its
// Last-Modified); an answer of another version (its ETag or Last-Modified, or its file's
// size, another) is Changed, a 200 to a range "the server ignored the range", and a file
// claiming more bytes than the caller allows is refused where the claim arrives, naming
// its size.
#ifndef BFILE_STORE_HTTP_RANGED_READS_H
#define BFILE_STORE_HTTP_RANGED_READS_H

#include "store/http/http_exchange.h"

#include <cstdint>
#include <string>

namespace bfile {

// What a HEAD (or the first answer of a GET) tells of a file.
struct FileVersion {
    std::int64_t size = 0;  // Content-Length (of the whole file)
    std::int64_t mtime = 0; // Last-Modified, in seconds since the epoch
    std::string etag;       // ETag, quotes kept, as If-Match wants it; empty for none
    // Last-Modified as the server wrote it (an HTTP date), as If-Unmodified-Since wants it;
    // empty for none, or where the kind asks by ETag alone.
    std::string modified;

    // Whether the version can be asked for again: it has an ETag or a Last-Modified.
    bool validated() const { return !etag.empty() || !modified.empty(); }
};

// What a kind's server tells of the versions of its files, and how their bytes come.
struct VersionRules {
    // Every answer names its version by an ETag (S3): one without is refused. Otherwise a
    // strong ETag names the version, a weak one ("W/...", which If-Match cannot compare)
    // counts as none, and without one the Last-Modified does; a file may have neither.
    bool etag_required = true;
    // A body sent with a Content-Encoding (other than identity) is refused: its bytes
    // are not the file's.
    bool identity_only = false;
};

// Why an answer is refused: what the request comes to, and the cause; none when cause is
// null.
struct Refusal {
    Outcome outcome = Outcome::Failed;
    const char *cause = nullptr;
};

// A HEAD of a file (info not null, its size at most largest) or of what holds files.
class HeadExchange final : public HttpExchange {
  public:
    HeadExchange(std::string url, FileVersion *info, std::int64_t largest = 0,
                 VersionRules rules = {})
        : url_(std::move(url)), info_(info), largest_(largest), rules_(rules) {}

    void prepare(HttpRequest *request) override;
    Attempt accept(const HttpResponse &response) override;

    // Whether a 2xx answer gave no valid Content-Length (and so was Failed): a server
    // that tells a file's size only to a GET.
    bool lengthless() const { return lengthless_; }

  private:
    std::string url_;
    FileVersion *info_;
    std::int64_t largest_;
    VersionRules rules_;
    bool lengthless_ = false;
};

// A GET whose body goes to a sink of the caller's, resumed from the byte reached when it
// breaks off: each answer is checked before any of its bytes is passed on, and no more
// bytes than expected are. (Beneath it, BodySink names the private base: a sink is
// bfile::BodySink.)
class ResumedGet : public HttpExchange, private BodySink {
  public:
    ResumedGet(std::string url, BodySink *sink, VersionRules rules)
        : url_(std::move(url)), sink_(sink), rules_(rules) {}

    void prepare(HttpRequest *request) override;
    BodySink *sink() override { return this; }
    Attempt accept(const HttpResponse &response) override;
    Answer stopped() const override;

  protected:
    std::int64_t reached_ = 0; // the next byte to pass on
    // How many bytes from the start a first attempt that is not resumable asks for (0: the
    // whole file).
    std::int64_t first_limit_ = 0;

  private:
    // Whether the next attempt asks for a range (under the version's validator).
    virtual bool resumable() const = 0;
    // One past the last byte wanted.
    virtual std::int64_t end() const = 0;
    // The version asked for when resumable.
    virtual const FileVersion &version() const = 0;
    // Gives no refusal when response is the answer wanted now, or why it is refused.
    virtual Refusal refusal(const HttpResponse &response) = 0;

    bool begin(const HttpResponse &response) override;
    bool take(const char *data, std::size_t size) override;

    std::string url_;
    BodySink *sink_;
    bool checked_ = false; // this answer's status and headers were checked
    Refusal refusal_;

  protected:
    VersionRules rules_;
};

// The length bytes at offset of version (offset + length not past its size, length above
// 0), by ranged GETs under the version's validator (If-Match, else If-Unmodified-Since),
// each answer required to be 206 with a Content-Range of exactly that range.
class RangeGet final : public ResumedGet {
  public:
    RangeGet(std::string url, const FileVersion &version, std::int64_t offset, std::int64_t length,
             bfile::BodySink *sink, VersionRules rules = {})
        : ResumedGet(std::move(url), sink, rules), version_(version), end_(offset + length) {
        reached_ = offset;
    }

  private:
    bool resumable() const override { return true; }
    std::int64_t end() const override { return end_; }
    const FileVersion &version() const override { return version_; }
    Refusal refusal(const HttpResponse &response) override;

    const FileVersion &version_; // the caller's, alive through the request
    std::int64_t end_;
};

// The first bytes of a file, at most limit of them, and what it is, from one ranged GET
// (or, whole, a plain GET of a file of at most limit bytes); resumed as a RangeGet of the
// version that the first answer gave. A file claiming more than largest bytes is refused
// at the first answer; an empty file is found with a size of 0 (a 416, or a 200 to the
// range with a length of 0, as some servers answer a range of an empty file).
class FirstGet final : public ResumedGet {
  public:
    FirstGet(std::string url, std::int64_t limit, bool whole, bfile::BodySink *sink,
             FileVersion *info, std::int64_t largest, VersionRules rules = {})
        : ResumedGet(std::move(url), sink, rules), limit_(limit), info_(info), largest_(largest) {
        first_limit_ = whole ? 0 : limit;
    }

    // Whether a plain GET found the file larger than limit, and so gave none of it.
    bool larger() const { return larger_; }

    bool empty_file(const HttpResponse &response) override;

  private:
    bool resumable() const override { return have_info_; }
    std::int64_t end() const override {
        return have_info_ ? std::min(info_->size, limit_) : limit_;
    }
    const FileVersion &version() const override { return *info_; }
    Refusal refusal(const HttpResponse &response) override;

    std::int64_t limit_;
    FileVersion *info_;
    std::int64_t largest_;
    std::string too_large_;  // why the size claimed is refused, which the refusal points to
    bool have_info_ = false; // the first answer was taken
    bool larger_ = false;
};

} // namespace bfile

#endif // BFILE_STORE_HTTP_RANGED_READS_H
