// uri_encoding.h - the percent-encoding of RFC 3986, as the kinds of store on a server put
// names into request paths and read them back from listings.
#ifndef BFILE_BASE_URI_ENCODING_H
#define BFILE_BASE_URI_ENCODING_H

#include <string>
#include <string_view>

namespace bfile {

// Percent-encodes text as RFC 3986 asks of a URI path (keep_slash: '/' stays) or of a
// query value (every byte but the unreserved A-Z a-z 0-9 - . _ ~ encoded, in upper-case
// hex). Throws std::bad_alloc.
std::string uri_encode(std::string_view text, bool keep_slash);

// Decodes the percent-encoding of text (as a server gives keys with encoding-type=url;
// '+' is a space, as those servers write it). Gives false for a malformed escape. Throws
// std::bad_alloc.
bool uri_decode(std::string_view text, std::string *decoded);

} // namespace bfile

#endif // BFILE_BASE_URI_ENCODING_H
