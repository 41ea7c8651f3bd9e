// fake_object_server.cpp - the object store in memory (see fake_object_server.h). It reads
// URLs and encodes keys with code of its own rather than the extension's, so that a fault
// of the extension's encoding shows instead of cancelling out.
#include "fake_object_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

namespace bfile_test {

namespace {

using bfile::BodySink;
using bfile::HttpRequest;
using bfile::HttpResponse;

// The bytes that a transport gives a sink at a time.
constexpr std::size_t kPieceBytes = 16 * 1024;
// The body that a transport keeps of an answer that goes to no sink.
constexpr std::size_t kKeptBodyBytes = 64 * 1024;

// Set by the constructor of FakeObjectServer and cleared by its destructor. The sessions find the
// server through it, so one server at a time may live.
FakeObjectServer *serving = nullptr; // the one server answering

// Holds no state: it looks up the server at each request, so a session kept longer than the server
// fails to connect instead of using a dead object.
class FakeSession final : public bfile::HttpSession {
  public:
    HttpResponse perform(const HttpRequest &request, BodySink *sink) override {
        if (serving == nullptr) {
            HttpResponse response;
            response.transfer = HttpResponse::Transfer::NoConnect;
            response.error = "no fake server";
            return response;
        }
        return serving->perform(request, sink);
    }
};

std::unique_ptr<bfile::HttpSession> fake_session() {
    return std::make_unique<FakeSession>();
}

// The value of a hex digit in either case, or -1 for another character, which decoded() takes as
// the sign of a malformed escape. The cast is needed because tolower is undefined for a negative
// char.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Decodes %XX escapes (a malformed one is kept as it is); in a query, '+' is a space.
std::string decoded(std::string_view text, bool query) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text, so "%2" at the end is kept as it is. "%2F" gives
        // high 2 and low 15, hence byte 47, a '/'.
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            plain.push_back(static_cast<char>(high * 16 + low));
            // Passes the two digits; the loop's own step passes the '%'.
            i += 2;
        } else {
            plain.push_back(query && text[i] == '+' ? ' ' : text[i]);
        }
    }
    return plain;
}

// Encodes a key as S3 does for encoding-type=url: '/' and the unreserved bytes stay, a
// space is '+', every other byte is %XX.
std::string url_encoded(const std::string &key) {
    std::string out;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte is unsigned here because isalnum is undefined for a negative char, and so that
        // the escape below prints two digits: the UTF-8 bytes of "é" become "%C3%A9".
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            // Room for '%', two digits and the terminating null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            out.append(escape);
        }
    }
    return out;
}

// Quotes are escaped too, as an ETag carries its own: "etag-1" with its quotes is listed as
// &quot;etag-1&quot;.
std::string xml_escaped(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Writes two lower-case digits a byte, so that a continuation token can carry a key of any bytes
// through XML and a URL unescaped: "a/" becomes "612f". unhex() is its inverse.
std::string hex_of(std::string_view text) {
    std::string out;
    for (const char c : text) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        out.append(pair);
    }
    return out;
}

// Expects what hex_of() wrote: the digits are not checked, and an odd one at the end is dropped.
std::string unhex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<char>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1])));
    }
    return out;
}

std::tm utc(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    return parts;
}

// "Tue, 14 Nov 2023 22:13:20 GMT", spelled out here so that no locale changes it.
std::string http_date(std::int64_t seconds) {
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm_year counts from 1900 and tm_mon from 0: for 1700000000 they are 123 and 10, which print
    // as 2023 and Nov.
    const std::tm t = utc(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday],
                  t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// The form that a listing gives, where an object's own answer uses http_date(). Times are whole
// seconds, so the milliseconds are fixed: 1700000000 is "2023-11-14T22:13:20.000Z".
std::string iso_time(std::int64_t seconds) {
    const std::tm t = utc(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// The value of the request header called name (any case), or null.
const std::string *request_header(const HttpRequest &request, std::string_view name,
                                  std::string *value) {
    // The first header that matches wins. The pointer returned is the caller's own value, so it
    // stays valid after the request is gone; on null, value is left untouched.
    for (const std::string &header : request.headers) {
        const std::size_t colon = header.find(':');
        // Comparing the length first also skips a header without a colon, whose npos equals no
        // name's length, and keeps std::equal within the header.
        if (colon != name.size() ||
            !std::equal(name.begin(), name.end(), header.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            continue;
        }
        *value = header.substr(header.find_first_not_of(' ', colon + 1));
        return value;
    }
    return nullptr;
}

// A path-style URL: http://HOST/BUCKET[/KEY][?QUERY].
struct ParsedUrl {
    std::string bucket;
    std::string key; // decoded
    bool has_key = false;
    std::map<std::string, std::string> query; // decoded
};

// Splits the URL first and decodes the parts afterwards, so that an escaped '/', '&' or '=' is
// data and not a separator. False when there is no path or the bucket is empty.
bool parse_url(const std::string &url, ParsedUrl *parsed) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = scheme == std::string::npos ? scheme : url.find('/', scheme + 3);
    if (path == std::string::npos) {
        return false;
    }
    const std::size_t mark = url.find('?', path);
    const std::string_view whole(url);
    const std::string_view route = whole.substr(path + 1, mark - std::min(mark, path + 1));
    const std::size_t slash = route.find('/');
    parsed->bucket = decoded(route.substr(0, slash), false);
    // "b/" with nothing after the slash names the bucket itself, as "b" does. Later slashes belong
    // to the key.
    if (slash != std::string_view::npos && slash + 1 < route.size()) {
        parsed->has_key = true;
        parsed->key = decoded(route.substr(slash + 1), false);
    }
    if (mark == std::string::npos) {
        return !parsed->bucket.empty();
    }
    std::string_view query = whole.substr(mark + 1);
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        const std::size_t equals = pair.find('=');
        // A name given twice keeps its last value, and one without '=' has an empty value.
        parsed->query[decoded(pair.substr(0, equals), true)] =
            equals == std::string_view::npos ? "" : decoded(pair.substr(equals + 1), true);
        // Drops the pair and its '&'. The last pair has no '&', and remove_prefix must not go past
        // the end, hence the minimum.
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
    }
    return !parsed->bucket.empty();
}

// The body goes out through the pointer and its length into the headers, so answer() can clear the
// body of a HEAD and leave the length standing.
HttpResponse error_response(long http_code, const std::string &code, std::string *body) {
    HttpResponse response;
    response.http_code = http_code;
    *body = error_body(code);
    response.headers.emplace_back("content-type", "application/xml");
    response.headers.emplace_back("content-length", std::to_string(body->size()));
    return response;
}

// The range that a "Range: bytes=FIRST-[LAST]" header asks of an object of size bytes:
// false when there is none that S3 would honour (it then answers with the whole object).
bool asked_range(const HttpRequest &request, std::size_t size, std::size_t *first,
                 std::size_t *last) {
    // size must not be 0, or size - 1 would wrap round; object_answer() checks that before it
    // calls.
    std::string range;
    if (request_header(request, "Range", &range) == nullptr || range.rfind("bytes=", 0) != 0) {
        return false;
    }
    // In "bytes=10-19" the dash is at 8, so the first number is the 2 characters from 6.
    // "bytes=0-" has nothing after the dash and runs to the last byte.
    const std::size_t dash = range.find('-');
    try {
        *first = std::stoull(range.substr(6, dash - 6));
        *last = dash + 1 < range.size() ? std::stoull(range.substr(dash + 1)) : size - 1;
    } catch (const std::exception &) {
        // stoull throws on text that is no number and on one too large; either counts as no range.
        return false;
    }
    *last = std::min(*last, size - 1);
    // A start at or past the end is still true, so that the caller can answer 416. For 100 bytes,
    // "90-200" is cut to 90-99, "100-" is true with first 100, and "50-10" is false.
    return *first <= *last || *first >= size;
}

// What ListObjectsV2 asked for.
struct ListQuery {
    std::string prefix;
    std::string delimiter;
    std::string after; // the key or common prefix last given, from the token
    // Whether after is a common prefix, in which case the keys beneath it have been given as well.
    bool after_prefix = false;
    std::size_t max_keys = 1000;
    bool url = false;
};

ListQuery list_query(const std::map<std::string, std::string> &query) {
    ListQuery list;
    const auto value = [&query](const char *name) {
        const auto found = query.find(name);
        return found == query.end() ? std::string() : found->second;
    };
    list.prefix = value("prefix");
    list.delimiter = value("delimiter");
    const std::string token = value("continuation-token");
    if (!token.empty()) {
        // The token is 'p' for a common prefix or 'k' for a key, then the entry in hex, as
        // list_page() writes it: "p612f" goes on after the common prefix "a/".
        list.after_prefix = token.front() == 'p';
        list.after = unhex(std::string_view(token).substr(1));
    }
    if (!value("max-keys").empty()) {
        list.max_keys = std::min<std::size_t>(1000, std::stoul(value("max-keys")));
    }
    list.url = value("encoding-type") == "url";
    return list;
}

// One page of a listing of bucket as S3 gives it: the keys beneath the prefix in the order
// of their bytes, those holding the delimiter past the prefix rolled up into one common
// prefix each, max_keys entries (keys and prefixes) a page.
std::string list_page(const std::string &name,
                      const std::map<std::string, FakeObjectServer::Object> &bucket,
                      const ListQuery &list) {
    const auto encode = [&list](const std::string &text) {
        return list.url ? url_encoded(text) : xml_escaped(text);
    };
    std::string contents;
    std::string last;
    bool last_is_prefix = false;
    std::size_t count = 0;
    bool truncated = false;
    // The map is in byte order, so the keys with the prefix stand together: the loop starts at the
    // first and ends at the first key without it.
    for (auto it = bucket.lower_bound(list.prefix);
         it != bucket.end() && it->first.compare(0, list.prefix.size(), list.prefix) == 0; ++it) {
        const std::string &key = it->first;
        // Keys beneath a common prefix sort after it, so comparing alone would give it again on
        // the next page: after "a/", the key "a/1" must be skipped too.
        if (!list.after.empty() &&
            (key <= list.after || (list.after_prefix && key.rfind(list.after, 0) == 0))) {
            continue;
        }
        // The search starts past the prefix, so a delimiter within the prefix does not count. With
        // prefix "a/" and delimiter "/", "a/b/c" is cut at 3 and its entry is "a/b/".
        const std::size_t cut = list.delimiter.empty()
                                    ? std::string::npos
                                    : key.find(list.delimiter, list.prefix.size());
        const std::string entry =
            cut == std::string::npos ? key : key.substr(0, cut + list.delimiter.size());
        // Keys of one common prefix are neighbours, so the last entry is enough to compare with.
        // This must come before the page limit: with max_keys 1, "a/1" and "a/2" make one entry
        // and a listing that is not truncated.
        if (cut != std::string::npos && last_is_prefix && entry == last) {
            continue;
        }
        // Reached when there is a further entry to give, so a page that is exactly full with
        // nothing after it is not marked truncated.
        if (count == list.max_keys) {
            truncated = true;
            break;
        }
        ++count;
        last = entry;
        last_is_prefix = cut != std::string::npos;
        if (last_is_prefix) {
            contents += "<CommonPrefixes><Prefix>" + encode(entry) + "</Prefix></CommonPrefixes>";
        } else {
            // The ETag is escaped for XML even when keys are URL-encoded, since encoding-type does
            // not apply to it. The size is the one declared, which put_sparse() may set apart from
            // the bytes held.
            contents += "<Contents><Key>" + encode(key) + "</Key><LastModified>" +
                        iso_time(it->second.mtime) + "</LastModified><ETag>" +
                        xml_escaped(it->second.etag) + "</ETag><Size>" +
                        std::to_string(it->second.size) +
                        "</Size><StorageClass>STANDARD</StorageClass></Contents>";
        }
    }
    // Built after the loop because KeyCount is known only then; the entries are appended at the
    // end.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                      "<Name>" +
                      xml_escaped(name) + "</Name><Prefix>" + encode(list.prefix) +
                      "</Prefix><KeyCount>" + std::to_string(count) + "</KeyCount><MaxKeys>" +
                      std::to_string(list.max_keys) + "</MaxKeys>";
    if (!list.delimiter.empty()) {
        xml += "<Delimiter>" + encode(list.delimiter) + "</Delimiter>";
    }
    if (list.url) {
        xml += "<EncodingType>url</EncodingType>";
    }
    xml += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
    if (truncated) {
        xml += "<NextContinuationToken>" + std::string(last_is_prefix ? "p" : "k") + hex_of(last) +
               "</NextContinuationToken>";
    }
    return xml + contents + "</ListBucketResult>";
}

} // namespace

// Gives a body to the sink for a 2xx answer, and otherwise keeps its start, up to kKeptBodyBytes,
// in the response. An error's body therefore never reaches the sink as if it were the object's
// data.
void deliver(std::string_view body, BodySink *sink, HttpResponse *response) {
    response->transfer = HttpResponse::Transfer::Complete;
    if (sink == nullptr || response->http_code < 200 || response->http_code >= 300) {
        response->body.assign(body.substr(0, kKeptBodyBytes));
        return;
    }
    // An empty body is complete without the sink being called at all, not even its begin().
    if (body.empty()) {
        return;
    }
    // The sink sees the status and headers before any data and may refuse them; from then on a
    // refusal ends the transfer as Stopped.
    if (!sink->begin(*response)) {
        response->transfer = HttpResponse::Transfer::Stopped;
        return;
    }
    // 40000 bytes arrive as two pieces of 16384 and one of 7232.
    for (std::size_t at = 0; at < body.size(); at += kPieceBytes) {
        const std::string_view piece = body.substr(at, kPieceBytes);
        if (!sink->take(piece.data(), piece.size())) {
            response->transfer = HttpResponse::Transfer::Stopped;
            return;
        }
    }
}

// The code is also the message and goes in unescaped, so it must hold no XML markup characters.
std::string error_body(const std::string &code) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" +
           code + "</Message><RequestId>fake</RequestId></Error>";
}

FakeObjectServer::FakeObjectServer() {
    // Set before the factory is installed, so that a session made by it finds the server.
    serving = this;
    bfile::set_http_session_factory(fake_session);
}

FakeObjectServer::~FakeObjectServer() {
    // Undone in the reverse order: the factory goes first, then the pointer, after which a session
    // still held answers NoConnect.
    bfile::set_http_session_factory(nullptr);
    serving = nullptr;
}

void FakeObjectServer::add_bucket(const std::string &bucket) {
    // The lookup itself makes the bucket; one that exists keeps its objects. An empty bucket lists
    // as an empty page rather than as NoSuchBucket.
    buckets_[bucket];
}

void FakeObjectServer::put(const std::string &bucket, const std::string &key, std::string bytes,
                           std::int64_t mtime) {
    // Taken before the bytes are moved away below.
    const std::uint64_t size = bytes.size();
    // Counts puts over all buckets, so an object written again has a new ETag even with the same
    // bytes, and a request with If-Match on the old one gets 412.
    ++puts_;
    buckets_[bucket][key] =
        Object{std::move(bytes), "\"etag-" + std::to_string(puts_) + "\"", mtime, size};
}

void FakeObjectServer::put_sparse(const std::string &bucket, const std::string &key,
                                  std::string bytes, std::uint64_t size) {
    put(bucket, key, std::move(bytes));
    // The bytes held stay short while ranges, listings and Content-Length go by this size; part()
    // fills the rest with zeros, so a huge object costs little memory.
    buckets_[bucket][key].size = size;
}

// Starts from count zero bytes and copies over them what is held: of "abc", part(1, 5) is "bc" and
// three zeros. The check comes first because copy throws when first is past the end.
std::string FakeObjectServer::Object::part(std::uint64_t first, std::uint64_t count) const {
    std::string out(count, '\0');
    if (first < bytes.size()) {
        bytes.copy(out.data(), std::min<std::uint64_t>(count, bytes.size() - first), first);
    }
    return out;
}

void FakeObjectServer::remove(const std::string &bucket, const std::string &key) {
    buckets_[bucket].erase(key);
}

HttpResponse FakeObjectServer::perform(const HttpRequest &request, BodySink *sink) {
    // The number of requests kept so far, which advances only while keep_requests_ is set.
    const std::size_t index = requests_.size();
    if (keep_requests_) {
        requests_.push_back(Request{request.method, request.url, request.headers});
    }
    HttpResponse response;
    // Runs after the request is recorded, so a failed one is recorded too. On true its response
    // stands and it has dealt with the sink itself; on false whatever it wrote to the response is
    // replaced by answer().
    if (fault_ && fault_(index, request, &response, sink)) {
        return response;
    }
    std::string body;
    response = answer(request, &body);
    deliver(body, sink, &response);
    return response;
}

// Picks the answer from the URL: a bad URL and an unknown bucket come first, then a key's object,
// a HEAD of the bucket, and last a listing, which must ask for list-type 2. Changes no state of
// the server.
HttpResponse FakeObjectServer::answer(const HttpRequest &request, std::string *body) const {
    body->clear();
    const bool head = std::string_view(request.method) == "HEAD";
    ParsedUrl url;
    HttpResponse response;
    if (!parse_url(request.url, &url)) {
        response = error_response(400, "InvalidURI", body);
    } else if (const auto bucket = buckets_.find(url.bucket); bucket == buckets_.end()) {
        response = error_response(404, "NoSuchBucket", body);
    } else if (url.has_key) {
        response = object_answer(request, bucket->second, url.key, body);
    } else if (head) {
        response.http_code = 200;
    } else if (url.query.count("list-type") == 0 || url.query.at("list-type") != "2") {
        response = error_response(400, "InvalidArgument", body);
    } else {
        response.http_code = 200;
        *body = list_page(url.bucket, bucket->second, list_query(url.query));
        response.headers.emplace_back("content-type", "application/xml");
        response.headers.emplace_back("content-length", std::to_string(body->size()));
    }
    if (head) {
        body->clear(); // a HEAD's answer has no body, an error's neither
    }
    return response;
}

HttpResponse FakeObjectServer::object_answer(const HttpRequest &request, const Bucket &bucket,
                                             const std::string &key, std::string *body) const {
    const auto found = bucket.find(key);
    if (found == bucket.end()) {
        return error_response(404, "NoSuchKey", body);
    }
    const Object &object = found->second;
    std::string match;
    // Compared as whole text, quotes included, and before the range is looked at, so a changed
    // object gives 412 even where the range would give 416.
    if (request_header(request, "If-Match", &match) != nullptr && match != object.etag &&
        match != "*") {
        return error_response(412, "PreconditionFailed", body);
    }
    HttpResponse response;
    response.http_code = 200;
    response.headers.emplace_back("accept-ranges", "bytes");
    response.headers.emplace_back("etag", object.etag);
    response.headers.emplace_back("last-modified", http_date(object.mtime));
    response.headers.emplace_back("content-type", "application/octet-stream");
    const std::uint64_t size = object.size;
    std::size_t first = 0;
    std::size_t last = 0;
    if (size > 0 && asked_range(request, size, &first, &last)) {
        if (first >= size) {
            HttpResponse refused = error_response(416, "InvalidRange", body);
            refused.headers.emplace_back("content-range", "bytes */" + std::to_string(size));
            return refused;
        }
        // Both ends are inclusive: first 0 and last 9 of 100 bytes give "bytes 0-9/100" and a body
        // of 10.
        response.http_code = 206;
        response.headers.emplace_back("content-range", "bytes " + std::to_string(first) + "-" +
                                                           std::to_string(last) + "/" +
                                                           std::to_string(size));
        *body = object.part(first, last - first + 1);
    } else {
        *body = object.part(
            0, std::min(size, std::max<std::uint64_t>(object.bytes.size(), kFakeWholeBytes)));
    }
    // A whole answer declares the full size even where the body above is cut short for a large
    // sparse object; a range declares just the part it carries.
    response.headers.emplace_back("content-length",
                                  std::to_string(response.http_code == 206 ? body->size() : size));
    return response;
}

} // namespace bfile_test
