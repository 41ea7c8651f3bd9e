// web_location.h - the rules for a web-folder location ("http://HOST[:PORT]/PREFIX/" or
// "https://HOST[:PORT]/PREFIX/"), how a file name maps to the URL path of a file beneath it,
// the full path shown for one, and whether a location lies beneath a root.
//
// Requests go only where the host registered a location, and locked roots hold only what
// lies beneath them; both compare locations as text, so a location is taken in one
// spelling only, and any other is refused with the rule it breaks rather than rewritten:
// the scheme and the host in lower case; the host a DNS name (letters, digits, '-' and '.',
// in labels of 1 to 63 characters that neither start nor end with '-', at most 253 in all,
// no final '.') or an IPv4 address as four decimal numbers from 0 to 255 without leading
// zeros (a host whose last label is a number, such as "127.1", "2130706433" or "0x7f.1",
// is read by resolvers as an address, so it must be one in that form); IPv6 literals
// ("[::1]") are not taken: a host reached over IPv6 is named by its DNS name. The port is
// written only when it is not the scheme's default (80 for http, 443 for https), as a
// number from 1 to 65535 without leading zeros. No user-info, query or fragment. The
// prefix is empty or components each followed by '/', of RFC 3986 unreserved characters
// (letters, digits, '-', '.', '_', '~') only, none of them empty, "." or ".."; with no '%'
// in it, no server that decodes paths can read a way out of it. A missing final '/' is
// understood.
//
// A name maps to the prefix + its components, each percent-encoded (every byte but the
// unreserved ones, base/uri_encoding.h), with "." and empty components dropped as for an
// S3 store: so no byte of a name ('/', '\\', ';', "%2e%2e") can lead out
// of the prefix, and every other byte (a space, UTF-8, '+', '%', '#', '?') reaches the
// server as the byte the name holds.
#ifndef BFILE_STORE_WEB_WEB_LOCATION_H
#define BFILE_STORE_WEB_WEB_LOCATION_H

#include <cstdint>
#include <string>
#include <string_view>

namespace bfile {

// What the locations of web folders start with, in any case (one that is not in lower
// case is refused by parse_web_location, naming that rule).
constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";

// The forms a web location takes, as an error about the location of a registration
// names them.
constexpr std::string_view kWebLocationForms =
    "http://HOST[:PORT]/[PREFIX/] or https://HOST[:PORT]/[PREFIX/]";

struct WebLocation {
    bool https = false;
    std::string host;       // a DNS name or an IPv4 address, in lower case
    std::uint16_t port = 0; // the port requests go to, the scheme's default included
    std::string prefix;     // empty, or components each followed by '/'

    // "http://HOST[:PORT]" or "https://HOST[:PORT]", the port only when it is not the
    // scheme's default: what a URL path follows.
    std::string origin() const;

    // The origin, '/' and the prefix: the canonical text of the location.
    std::string text() const;
};

// Tells whether dir names a web location (starts with kHttpScheme or kHttpsScheme, in any
// case), valid or not.
bool is_web_location(std::string_view dir);

// Parses dir ("http://HOST[:PORT]/" or ".../PREFIX/", https alike, the final '/' optional)
// into *location. Gives nullptr, or the rule that dir breaks (a static text naming it, such
// as "the host must be written in lower case" or "the port 80 is the http scheme's
// default: leave it out"); *location is then unspecified. Throws std::bad_alloc.
const char *parse_web_location(std::string_view dir, WebLocation *location);

// Parses text, the location given to a registration, into *location. Gives true, or false
// with *error the rule text breaks: "the location must be " + kWebLocationForms for a
// text that is no web location, else the rule parse_web_location names; *location is then
// unspecified. Throws std::bad_alloc.
bool parse_web_registration(std::string_view text, WebLocation *location, std::string *error);

// Tells whether location lies beneath root: the same scheme, host and port, and location's
// prefix starts with root's on a '/' boundary (a location is beneath itself).
bool web_location_beneath(const WebLocation &location, const WebLocation &root);

// Gives in *path the URL path that name (an acceptable file name, base/names.h) maps to
// beneath location: '/', the prefix and name's components percent-encoded, "." and empty
// ones dropped. Gives false when no component is left (the location itself, no file), or
// when name holds a ".." component or a NUL byte (which an acceptable name never does; a
// server written in C may cut "%00" short to another file). Throws std::bad_alloc.
bool web_url_path(const WebLocation &location, std::string_view name, std::string *path);

// The full path shown for name beneath location: its canonical text and name joined as
// written, unencoded, as for an object store: for people to read, not a URL to request.
// Throws std::bad_alloc.
std::string web_full_path(const WebLocation &location, std::string_view name);

} // namespace bfile

#endif // BFILE_STORE_WEB_WEB_LOCATION_H
