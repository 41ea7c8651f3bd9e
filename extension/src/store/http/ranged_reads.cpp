// ranged_reads.cpp - a file's HEAD and GETs, each answer checked (see ranged_reads.h).
#include "store/http/ranged_reads.h"

#include "store/http/header_values.h"
#include "store/http/server_time.h"

#include <algorithm>
#include <utility>

namespace bfile {

namespace {

constexpr std::size_t kMaxEtagBytes = 1024;

// Reads the version that an answer is of (its ETag and Last-Modified), and size, into
// *info, as rules say a version is named. Gives nullptr, or why the answer is refused. A
// Last-Modified that does not parse gives a time of 0 rather than no answer: the size and
// the version are what reads need.
const char *read_version(const HttpResponse &response, std::int64_t size, VersionRules rules,
                         FileVersion *info) {
    const std::string *etag = response.header("etag");
    const bool valid =
        etag != nullptr && !etag->empty() && etag->size() <= kMaxEtagBytes && header_safe(*etag);
    if (rules.etag_required && !valid) {
        return "the store gave no valid ETag";
    }
    // A weak ETag tells two versions apart, but If-Match cannot compare it.
    const bool etag_usable = valid && (rules.etag_required || etag->compare(0, 2, "W/") != 0);
    const std::string *modified = response.header("last-modified");
    std::int64_t mtime = 0;
    const bool dated = modified != nullptr && parse_http_date(*modified, &mtime);
    info->size = size;
    info->mtime = dated ? mtime : 0;
    info->etag = etag_usable ? *etag : std::string();
    // A parsed HTTP date is of a fixed form: it may travel back as it came.
    info->modified = !rules.etag_required && dated ? *modified : std::string();
    return nullptr;
}

// Why an answer whose body is encoded is refused, where rules take the file's own bytes
// alone; nullptr when it is not.
const char *encoding_refusal(const HttpResponse &response, VersionRules rules) {
    const std::string *encoding = response.header("content-encoding");
    if (rules.identity_only && encoding != nullptr && *encoding != "identity") {
        return "the server sent the file with a Content-Encoding, which is not its bytes";
    }
    return nullptr;
}

// Why an object that its server claims holds size bytes is refused: more than largest, the
// registration's max_object_size. Empty when it is not.
std::string oversize(std::int64_t size, std::int64_t largest) {
    if (size <= largest) {
        return {};
    }
    return "the store claims a size of " + std::to_string(size) +
           " bytes, above max_object_size (" + std::to_string(largest) + " bytes)";
}

constexpr char kNoLength[] = "the store gave no valid Content-Length";

// Reads what a whole answer (a HEAD's, a GET's) tells of an object into *info, as
// read_version.
const char *read_info(const HttpResponse &response, VersionRules rules, FileVersion *info) {
    const std::string *length = response.header("content-length");
    std::int64_t size = 0;
    if (length == nullptr || !parse_count(*length, &size)) {
        return kNoLength;
    }
    return read_version(response, size, rules, info);
}

// Reads what the answer to a range from byte 0 to at most limit - 1 tells of an object into
// *info: its size from the Content-Range ("bytes 0-LAST/SIZE", LAST the last byte asked or
// the object's), then as read_version.
const char *read_part_info(const HttpResponse &response, std::int64_t limit, VersionRules rules,
                           FileVersion *info) {
    const std::string *range = response.header("content-range");
    constexpr std::string_view kFirst = "bytes 0-";
    const std::size_t slash = range != nullptr ? range->find('/') : std::string::npos;
    std::int64_t last = 0;
    std::int64_t size = 0;
    if (slash == std::string::npos || range->compare(0, kFirst.size(), kFirst) != 0 ||
        !parse_count(std::string_view(*range).substr(kFirst.size(), slash - kFirst.size()),
                     &last) ||
        !parse_count(std::string_view(*range).substr(slash + 1), &size) ||
        last != std::min(size, limit) - 1) {
        return "the store's Content-Range is not the range asked";
    }
    return read_version(response, size, rules, info);
}

Refusal failed(const char *cause) {
    return {Outcome::Failed, cause};
}

// Whether an answer that tells an object's size (in *size, or nothing when size is null)
// is of version: its ETag (or, for a version without one, its Last-Modified), when it
// gives one, and that size, the version's. A server or a cache that ignores If-Match
// answers with whatever it holds; its bytes must not be mixed with those of the version
// read.
bool of_version(const HttpResponse &response, const std::int64_t *size,
                const FileVersion &version) {
    const std::string *etag = response.header("etag");
    const std::string *modified = response.header("last-modified");
    const bool same = version.etag.empty() ? modified == nullptr || version.modified.empty() ||
                                                 *modified == version.modified
                                           : etag == nullptr || *etag == version.etag;
    return same && (size == nullptr || *size == version.size);
}

constexpr char kOtherVersion[] = "the store answered with another version of the object";

// Gives no refusal when response is the part first..last of version, or why it is refused:
// Changed when it is of another version, Failed when it is not that part.
Refusal range_refusal(const HttpResponse &response, std::int64_t first, std::int64_t last,
                      const FileVersion &version) {
    if (response.http_code == 200) {
        const std::string *length = response.header("content-length");
        std::int64_t size = 0;
        const bool told = length != nullptr && parse_count(*length, &size);
        return of_version(response, told ? &size : nullptr, version)
                   ? failed("the server ignored the range")
                   : Refusal{Outcome::Changed, kOtherVersion};
    }
    if (response.http_code != 206) {
        return failed("the store answered a range with neither a part nor an error");
    }
    const std::string *range = response.header("content-range");
    const std::string asked = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/";
    std::int64_t size = 0;
    if (range == nullptr || range->compare(0, asked.size(), asked) != 0 ||
        !parse_count(std::string_view(*range).substr(asked.size()), &size) || size <= last) {
        return failed("the store's Content-Range is not the range asked");
    }
    return of_version(response, &size, version) ? Refusal()
                                                : Refusal{Outcome::Changed, kOtherVersion};
}

} // namespace

void HeadExchange::prepare(HttpRequest *request) {
    request->method = "HEAD";
    request->url = url_;
}

Attempt HeadExchange::accept(const HttpResponse &response) {
    if (info_ == nullptr) {
        return Attempt::done(Outcome::Found);
    }
    const char *refusal = encoding_refusal(response, rules_);
    if (refusal == nullptr) {
        refusal = read_info(response, rules_, info_);
    }
    if (refusal != nullptr) {
        lengthless_ = refusal == kNoLength;
        return Attempt::done(Outcome::Failed, refusal);
    }
    std::string too_large = oversize(info_->size, largest_);
    return too_large.empty() ? Attempt::done(Outcome::Found)
                             : Attempt::done(Outcome::Failed, std::move(too_large));
}

void ResumedGet::prepare(HttpRequest *request) {
    request->url = url_;
    checked_ = false;
    refusal_ = Refusal();
    if (resumable()) {
        request->headers.push_back("Range: bytes=" + std::to_string(reached_) + "-" +
                                   std::to_string(end() - 1));
        // A version without either is read whole at once: only its size checks a resumed
        // part.
        const FileVersion &asked = version();
        if (!asked.etag.empty()) {
            request->headers.push_back("If-Match: " + asked.etag);
        } else if (!asked.modified.empty()) {
            request->headers.push_back("If-Unmodified-Since: " + asked.modified);
        }
    } else if (first_limit_ > 0) {
        request->headers.push_back("Range: bytes=0-" + std::to_string(first_limit_ - 1));
    }
}

Attempt ResumedGet::accept(const HttpResponse &response) {
    if (!checked_ && !begin(response)) {
        return Attempt::done(refusal_.outcome, refusal_.cause);
    }
    if (reached_ < end()) {
        return Attempt::retry("the store's answer ended early");
    }
    return Attempt::done(Outcome::Found);
}

Answer ResumedGet::stopped() const {
    return refusal_.cause != nullptr ? Answer{refusal_.outcome, refusal_.cause}
                                     : HttpExchange::stopped();
}

bool ResumedGet::begin(const HttpResponse &response) {
    checked_ = true;
    const char *encoded = encoding_refusal(response, rules_);
    refusal_ = encoded != nullptr ? failed(encoded) : refusal(response);
    return refusal_.cause == nullptr;
}

bool ResumedGet::take(const char *data, std::size_t size) {
    if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(end() - reached_)) {
        refusal_ = failed("the store sent more bytes than it was asked for");
        return false;
    }
    if (!sink_->take(data, size)) {
        return false;
    }
    reached_ += static_cast<std::int64_t>(size);
    return true;
}

Refusal RangeGet::refusal(const HttpResponse &response) {
    return range_refusal(response, reached_, end_ - 1, version_);
}

bool FirstGet::empty_file(const HttpResponse &response) {
    const std::string *range = response.header("content-range");
    if (have_info_ || (range != nullptr && *range != "bytes */0")) {
        return false;
    }
    *info_ = FileVersion();
    have_info_ = true;
    return true;
}

Refusal FirstGet::refusal(const HttpResponse &response) {
    if (have_info_) {
        return range_refusal(response, reached_, end() - 1, *info_);
    }
    const char *refusal = nullptr;
    if (response.http_code == 206 && first_limit_ > 0) {
        refusal = read_part_info(response, limit_, rules_, info_);
    } else if (response.http_code == 200) {
        refusal = read_info(response, rules_, info_);
    } else {
        refusal = "the store answered a GET with neither the object nor an error";
    }
    if (refusal == nullptr) {
        too_large_ = oversize(info_->size, largest_);
        refusal = too_large_.empty() ? nullptr : too_large_.c_str();
    }
    if (refusal == nullptr && response.http_code == 200 && info_->size > limit_) {
        larger_ = first_limit_ == 0;
        refusal =
            larger_ ? "the object is larger than asked for whole" : "the server ignored the range";
    }
    have_info_ = refusal == nullptr;
    return failed(refusal);
}

} // namespace bfile
