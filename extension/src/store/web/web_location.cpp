// web_location.cpp - the rules for "http(s)://HOST[:PORT]/PREFIX/" locations, the URL path
// of a name beneath one, and roots (see web_location.h).
#include "store/web/web_location.h"

#include "base/names.h"
#include "base/uri_encoding.h"

#include <algorithm>

namespace bfile {

namespace {

// The default ports have two uses that must agree: port_problem refuses them when written out, and
// origin() leaves them out.
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;
// Besides refusing long text, the digit limits keep canonical_number from overflowing: five digits
// give at most 99999.
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;
constexpr std::size_t kMaxOctetDigits = 3;
constexpr unsigned kMaxOctet = 255;
constexpr int kAddressOctets = 4;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.';
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_digit);
}

// The value of a run of digits without a leading zero (bar "0" itself) and of at most
// max_digits, or -1 when text is none.
long canonical_number(std::string_view text, std::size_t max_digits) {
    // "0" gives 0, while "080", "" and "+80" give -1. The length is checked before any arithmetic
    // is done.
    if (text.empty() || text.size() > max_digits || !all_digits(text) ||
        (text.size() > 1 && text.front() == '0')) {
        return -1;
    }
    long value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// A label that resolvers read as a number: decimal digits, or "0x" and hex digits.
bool is_number_label(std::string_view label) {
    // A bare "0x" counts as a number too, since all_of holds for an empty range. The same goes for
    // an empty label, but host_problem refuses those before it asks.
    if (label.substr(0, 2) == "0x") {
        return std::all_of(label.begin() + 2, label.end(), is_hex_digit);
    }
    return all_digits(label);
}

// Calls test on each dot-separated label of host (which holds no '/', is_host_char);
// tells whether it held for one.
template <typename Test> bool any_label(std::string_view host, Test test) {
    // any_component splits at '/', so a copy of the host has its dots turned into slashes first.
    std::string labels(host);
    std::replace(labels.begin(), labels.end(), '.', '/');
    return any_component(labels, test);
}

bool is_ipv4_address(std::string_view host) {
    int octets = 0;
    const bool other = any_label(host, [&octets](std::string_view octet) {
        ++octets;
        const long value = canonical_number(octet, kMaxOctetDigits);
        return value < 0 || value > static_cast<long>(kMaxOctet);
    });
    return !other && octets == kAddressOctets;
}

// The order of the checks matters. Upper case comes before the character set to get its own
// message, the character set comes before any_label, which must not meet a '/', and empty labels
// are refused before front() and back() are called on a label.
const char *host_problem(std::string_view host) {
    if (host.empty()) {
        return "the host must not be empty";
    }
    if (std::any_of(host.begin(), host.end(), is_upper)) {
        return "the host must be written in lower case";
    }
    if (!std::all_of(host.begin(), host.end(), is_host_char)) {
        return "the host must be a DNS name of letters, digits, '-' and '.', or an IPv4 "
               "address";
    }
    if (host.size() > kMaxHostBytes) {
        return "the host must be at most 253 characters long";
    }
    if (any_label(host, [](std::string_view label) {
            return label.empty() || label.size() > kMaxLabelBytes;
        })) {
        return "each dot-separated label of the host must be 1 to 63 characters long";
    }
    if (any_label(host, [](std::string_view label) {
            return label.front() == '-' || label.back() == '-';
        })) {
        return "a label of the host must not start or end with '-'";
    }
    // Without a dot, rfind gives npos, and npos + 1 wraps to 0, so the whole host is its last
    // label. "1.example" passes, because only the last label decides; "host.7" and "0x7f" are
    // refused.
    const std::string_view last = host.substr(host.rfind('.') + 1);
    if (is_number_label(last) && !is_ipv4_address(host)) {
        return "a host that ends in a number must be an IPv4 address of four decimal numbers "
               "from 0 to 255 without leading zeros";
    }
    return nullptr;
}

// Reads the port written after the host's ':' into *port.
const char *port_problem(std::string_view text, bool https, std::uint16_t *port) {
    const long value = canonical_number(text, kMaxPortDigits);
    // Covers text that is no canonical number (-1) as well as port 0. *port is written only once
    // every check has passed.
    if (value < 1 || value > static_cast<long>(kMaxPort)) {
        return "the port must be a number from 1 to 65535 without leading zeros";
    }
    // Refusing the default gives each server one spelling, so locations can be compared field by
    // field. Port 443 under http and port 80 under https are accepted.
    if (!https && value == kHttpPort) {
        return "the port 80 is the http scheme's default: leave it out";
    }
    if (https && value == kHttpsPort) {
        return "the port 443 is the https scheme's default: leave it out";
    }
    *port = static_cast<std::uint16_t>(value);
    return nullptr;
}

// The prefix as it follows the host's '/', its final '/' optional.
const char *prefix_problem(std::string_view prefix) {
    // Unreserved characters and '/' are exactly what the encoding of a path leaves alone.
    if (uri_encode(prefix, true) != prefix) {
        return "the prefix must hold only letters, digits, '-', '.', '_', '~' and '/'";
    }
    if (prefix.empty()) {
        return nullptr;
    }
    // One final '/' is taken off so that it does not count as an empty component. "a/b/" passes as
    // "a/b", while "a//" leaves "a/", whose empty last component is refused.
    if (prefix.back() == '/') {
        prefix.remove_suffix(1);
    }
    if (any_component(prefix,
                      [](std::string_view c) { return c.empty() || c == "." || c == ".."; })) {
        return "the prefix must not hold '.', '..' or empty components";
    }
    return nullptr;
}

// The scheme, host and port: what lies between "://" and the first '/'.
const char *authority_problem(std::string_view authority, WebLocation *location) {
    // Looked for before the split at ':', since in "user:word@host" the first colon belongs to the
    // user-info and the host would be misread as "user".
    if (authority.find('@') != std::string_view::npos) {
        return "the location must not hold user-info ('USER@')";
    }
    // Also ahead of the split, because an IPv6 address holds colons itself.
    if (authority.substr(0, 1) == "[") {
        return "the host must not be an IPv6 address: name it by its DNS name";
    }
    const std::size_t colon = authority.find(':');
    // Without a colon the count is npos, and the host is the whole authority.
    const std::string_view host = authority.substr(0, colon);
    if (const char *problem = host_problem(host)) {
        return problem;
    }
    // The scheme's default stands unless a port is written; port_problem then replaces it.
    location->port = location->https ? kHttpsPort : kHttpPort;
    if (colon != std::string_view::npos) {
        if (const char *problem =
                port_problem(authority.substr(colon + 1), location->https, &location->port)) {
            return problem;
        }
    }
    location->host.assign(host);
    return nullptr;
}

// Only the characters of dir are lowered, so scheme must be given in lower case.
bool starts_with_scheme(std::string_view dir, std::string_view scheme) {
    return dir.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), dir.begin(), [](char lower, char given) {
               return lower == (is_upper(given) ? given - 'A' + 'a' : given);
           });
}

} // namespace

std::string WebLocation::origin() const {
    std::string origin(https ? kHttpsScheme : kHttpScheme);
    origin.append(host);
    if (port != (https ? kHttpsPort : kHttpPort)) {
        origin.append(1, ':').append(std::to_string(port));
    }
    return origin;
}

std::string WebLocation::text() const {
    return origin().append(1, '/').append(prefix);
}

bool is_web_location(std::string_view dir) {
    return starts_with_scheme(dir, kHttpScheme) || starts_with_scheme(dir, kHttpsScheme);
}

// Fills *location step by step, so after a failure some fields may already be set: use it only
// when nullptr is returned. Success leaves the canonical form, with a lower-case host, the port
// filled in, and a prefix that is empty or ends with '/'.
const char *parse_web_location(std::string_view dir, WebLocation *location) {
    if (!is_web_location(dir)) {
        return "a web location must start with 'http://' or 'https://'";
    }
    location->https = starts_with_scheme(dir, kHttpsScheme);
    const std::size_t scheme_end = (location->https ? kHttpsScheme : kHttpScheme).size();
    // is_web_location accepts either case, so that a scheme in capitals gets this message and not
    // the one for a location that is not of the web.
    if (std::any_of(dir.begin(), dir.begin() + scheme_end, is_upper)) {
        return "the scheme must be written in lower case";
    }
    const std::string_view rest = dir.substr(scheme_end);
    const std::size_t mark = rest.find_first_of("?#");
    if (mark != std::string_view::npos) {
        return rest[mark] == '?' ? "the location must not hold a query ('?')"
                                 : "the location must not hold a fragment ('#')";
    }
    const std::size_t slash = rest.find('/');
    if (const char *problem = authority_problem(rest.substr(0, slash), location)) {
        return problem;
    }
    const std::string_view prefix =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (const char *problem = prefix_problem(prefix)) {
        return problem;
    }
    location->prefix.assign(prefix);
    if (!prefix.empty() && prefix.back() != '/') {
        location->prefix.push_back('/');
    }
    return nullptr;
}

// A location of another scheme is answered with the forms that are accepted; one with a web scheme
// gets the exact rule that it breaks.
bool parse_web_registration(std::string_view text, WebLocation *location, std::string *error) {
    if (!is_web_location(text)) {
        error->assign("the location must be ").append(kWebLocationForms);
        return false;
    }
    if (const char *problem = parse_web_location(text, location)) {
        error->assign(problem);
        return false;
    }
    return true;
}

// An empty root prefix matches every location on its server, and a location lies beneath itself. A
// location shorter than the root, such as "a/" against "a/b/", does not match, since compare stops
// at its end and finds it unequal.
bool web_location_beneath(const WebLocation &location, const WebLocation &root) {
    // Every non-empty prefix ends with '/', so a match of the text is a match of components.
    return location.https == root.https && location.host == root.host &&
           location.port == root.port &&
           location.prefix.compare(0, root.prefix.size(), root.prefix) == 0;
}

// Each component is encoded on its own, and empty and "." ones are dropped: with the prefix "p/",
// the name "a//./b c" gives "/p/a/b%20c". On false *path is left untouched.
bool web_url_path(const WebLocation &location, std::string_view name, std::string *path) {
    if (name.find('\0') != std::string_view::npos) {
        return false;
    }
    std::string components; // each kept one encoded and followed by '/'
    const bool has_parent = any_component(name, [&components](std::string_view component) {
        if (!component.empty() && component != ".") {
            components.append(uri_encode(component, false)).append(1, '/');
        }
        return component == "..";
    });
    // A ".." could climb out of the registered prefix. A name such as "" or "." leaves no
    // component and so names no file beneath the location.
    if (has_parent || components.empty()) {
        return false;
    }
    // Takes off the '/' after the last component, as the path is to name a file and not a folder.
    components.pop_back();
    path->assign(1, '/').append(location.prefix).append(components);
    return true;
}

// Unlike web_url_path, joins the name as it stands, without encoding it or refusing any component.
std::string web_full_path(const WebLocation &location, std::string_view name) {
    return join_path(location.text(), name);
}

} // namespace bfile
