// server_time.h - the two forms of time that a server gives: an HTTP date (Last-Modified)
// and an ISO 8601 time in UTC (an S3 listing's), as seconds since the epoch.
#ifndef BFILE_STORE_HTTP_SERVER_TIME_H
#define BFILE_STORE_HTTP_SERVER_TIME_H

#include <cstdint>
#include <string_view>

namespace bfile {

// Parses an HTTP date (RFC 7231 IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT", as
// Last-Modified gives it) into *seconds since the epoch. Gives false when it does not parse.
bool parse_http_date(std::string_view text, std::int64_t *seconds);

// Parses an ISO 8601 time in UTC ("2009-10-12T17:50:30.000Z", as a listing gives it), its
// fraction dropped, into *seconds since the epoch. Gives false when it does not parse.
bool parse_iso8601_utc(std::string_view text, std::int64_t *seconds);

} // namespace bfile

#endif // BFILE_STORE_HTTP_SERVER_TIME_H
