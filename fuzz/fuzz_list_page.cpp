// fuzz_list_page.cpp - fuzz target: any answer of an S3-speaking server read as a page of a
// listing (with keys plain and percent-encoded), as an error answer, and as a time.
//
// Input: the answer's bytes. A page that is accepted must keep what it promises: no
// negative size, a token on a truncated page, texts within their bound; and the page read
// with encoding-type=url must be the plain page with each key and prefix decoded.
#include "base/uri_encoding.h"
#include "sandbox.h"
#include "store/http/server_time.h"
#include "store/s3/s3_listing_xml.h"
#include "store/s3/s3_location.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The bound of a text taken from one element.
constexpr std::size_t kMaxTextBytes = std::size_t{64} * 1024;
// 9999-12-31T23:59:59Z, the latest time that four digits of year write.
constexpr std::int64_t kLatestTime = 253402300799;

void check(bool ok, const char *what) {
    if (!ok) {
        fuzz::fail(what);
    }
}

void check_page(const bfile::ListPage &page) {
    for (const bfile::ListedObject &object : page.objects) {
        check(object.size >= 0, "no negative size");
        check(object.key.size() <= kMaxTextBytes, "a key within its bound");
        check(object.mtime <= kLatestTime, "a time of four digits of year");
    }
    for (const std::string &prefix : page.prefixes) {
        check(prefix.size() <= kMaxTextBytes, "a prefix within its bound");
    }
    check(!page.truncated || !page.next_token.empty(), "a token on a truncated page");
    check(page.next_token.size() <= kMaxTextBytes, "a token within its bound");
}

// Tells whether decoded is encoded with its percent-escapes decoded.
bool decodes_to(const std::string &encoded, const std::string &decoded) {
    std::string plain;
    return bfile::uri_decode(encoded, &plain) && plain == decoded;
}

void check_decoded(const bfile::ListPage &raw, const bfile::ListPage &decoded) {
    check(raw.objects.size() == decoded.objects.size(), "the same objects decoded");
    check(raw.prefixes.size() == decoded.prefixes.size(), "the same prefixes decoded");
    for (std::size_t i = 0; i < raw.objects.size(); ++i) {
        check(decodes_to(raw.objects[i].key, decoded.objects[i].key), "a key decoded");
        check(raw.objects[i].size == decoded.objects[i].size, "the same size decoded");
    }
    for (std::size_t i = 0; i < raw.prefixes.size(); ++i) {
        check(decodes_to(raw.prefixes[i], decoded.prefixes[i]), "a prefix decoded");
    }
    check(raw.next_token == decoded.next_token, "the token never decoded");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view xml(reinterpret_cast<const char *>(data), size);
    bfile::ListPage raw;
    bfile::ListPage decoded;
    const bool raw_read = bfile::parse_list_page(xml, false, &raw) == nullptr;
    const bool decoded_read = bfile::parse_list_page(xml, true, &decoded) == nullptr;
    if (raw_read) {
        check_page(raw);
    }
    if (decoded_read) {
        check(raw_read, "a page that decodes reads plain as well");
        check_page(decoded);
        check_decoded(raw, decoded);
    }
    check(bfile::error_code(xml).size() <= kMaxTextBytes, "a code within its bound");
    std::int64_t seconds = 0;
    check(!bfile::parse_iso8601_utc(xml, &seconds) || seconds <= kLatestTime, "a listing time");
    check(!bfile::parse_http_date(xml, &seconds) || seconds <= kLatestTime, "an HTTP date");
    return 0;
}
