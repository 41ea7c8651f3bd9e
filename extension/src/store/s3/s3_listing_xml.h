// s3_listing_xml.h - reads what an S3-speaking server answers in XML (parsed with
// expat): one page of a ListObjectsV2 listing, and the code of an error answer.
//
// Every text here comes from the network and may be hostile: sizes are checked, lengths
// are bounded by what the caller gives, nothing is trusted to be well formed.
#ifndef BFILE_STORE_S3_S3_LISTING_XML_H
#define BFILE_STORE_S3_S3_LISTING_XML_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bfile {

// One object of a listing page.
struct ListedObject {
    std::string key;        // decoded when the page was asked with encoding-type=url
    std::int64_t size = 0;  // Size, in bytes, not negative
    std::int64_t mtime = 0; // LastModified, in whole seconds since the epoch
};

// One page of a ListObjectsV2 answer.
struct ListPage {
    std::vector<ListedObject> objects; // Contents, in the order given
    std::vector<std::string> prefixes; // CommonPrefixes/Prefix, decoded likewise
    bool truncated = false;            // IsTruncated
    std::string next_token;            // NextContinuationToken, as given (never encoded)
};

// Parses xml, a ListBucketResult, into *page; with url_encoded, Key and Prefix are
// percent-decoded (encoding-type=url). Gives nullptr, or why the page is refused (a static
// text: not XML, not a ListBucketResult, a size or time that does not parse, a bad
// escape, a truncated page without a token); *page is then left as it was. Throws
// std::bad_alloc.
const char *parse_list_page(std::string_view xml, bool url_encoded, ListPage *page);

// Gives the Code of an S3 error answer (<Error><Code>NoSuchKey</Code>...</Error>), or ""
// when xml is none.
std::string error_code(std::string_view xml);

} // namespace bfile

#endif // BFILE_STORE_S3_S3_LISTING_XML_H
