// web_location_test.cpp - unit tests of the rules for web-folder locations
// ("http(s)://HOST[:PORT]/PREFIX/"): the one spelling taken and the rule named for every
// other, the URL path a name maps to, the full path shown, roots, and the location of a
// registration.
#include "base/uri_encoding.h"
#include "store/web/web_location.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bfile {
namespace {

using namespace std::string_literals;

// Parses a text that the calling test expects to be accepted. The check is an EXPECT because an
// ASSERT needs a void function, so after a failure the caller still gets a location, whatever the
// parser left in it.
WebLocation location_of(const std::string &text) {
    WebLocation location;
    const char *problem = parse_web_location(text, &location);
    // The message is built only when the check fails, and problem is then not null, so streaming
    // it is well defined.
    EXPECT_EQ(problem, nullptr) << text << ": " << problem;
    return location;
}

// The text is a std::string rather than a C string because some cases hold a NUL byte, at which a
// C string would end.
struct LocationCase {
    std::string text;
    const char *rule; // a part of the rule broken, or nullptr when accepted
    // The exact text() expected, or nullptr when the case is refused or when only acceptance and
    // the round trip matter.
    const char *canonical;
};

// Checks one row of the table in a function of its own, so that a failing ASSERT leaves only this
// row and the caller's loop goes on to the next.
void expect_parsed(const LocationCase &c) {
    WebLocation location;
    const char *problem = parse_web_location(c.text, &location);
    if (c.rule != nullptr) {
        // This has to stop the row: the next line makes a std::string from problem, which must not
        // be null.
        ASSERT_NE(problem, nullptr);
        // A search within the message, so a row may give just the part that tells its rule from
        // the others.
        EXPECT_NE(std::string(problem).find(c.rule), std::string::npos) << problem;
        return;
    }
    ASSERT_EQ(problem, nullptr) << problem;
    const std::string canonical = location.text();
    if (c.canonical != nullptr) {
        EXPECT_EQ(canonical, c.canonical);
    }
    // The canonical text is accepted and means the same.
    EXPECT_EQ(location_of(canonical).text(), canonical);
}

TEST(WebLocationTest, TakesOneSpellingAndNamesTheRuleBrokenByAnyOther) {
    // 63 characters is the longest label allowed. The row with label + "l" has 64 and so breaks
    // the label rule while the whole host stays short.
    const std::string label(63, 'l');
    // Three labels of 63, three dots and one label of 61 make 189 + 3 + 61 = 253 characters, the
    // longest host allowed. The row that appends one more 'l' has a last label of 62, still
    // allowed, and a total of 254, so it breaks the total length alone.
    const std::string longest_host = label + "." + label + "." + label + "." + std::string(61, 'l');
    const char *scheme = "must start with 'http://' or 'https://'";
    const char *lower_scheme = "scheme must be written in lower case";
    const char *lower_host = "host must be written in lower case";
    const char *user_info = "must not hold user-info";
    const char *query = "must not hold a query";
    const char *fragment = "must not hold a fragment";
    // The rows sit on both sides of the range: 1 and 65535 pass, 0 and 65536 fail. The port of
    // twenty nines does not fit in 64 bits, and must be refused rather than wrap to some valid
    // number.
    const char *port = "port must be a number from 1 to 65535 without leading zeros";
    const char *ipv6 = "must not be an IPv6 address";
    const char *empty_host = "host must not be empty";
    const char *host_chars = "host must be a DNS name of letters, digits, '-' and '.'";
    const char *label_length = "label of the host must be 1 to 63 characters long";
    const char *hyphen = "must not start or end with '-'";
    const char *number = "ends in a number must be an IPv4 address";
    // '%' is not among these characters, so a prefix cannot carry escapes: "%2e%2e" is refused
    // here and never reaches the rule about components.
    const char *prefix_chars = "prefix must hold only letters, digits, '-', '.', '_', '~' and '/'";
    const char *components = "prefix must not hold '.', '..' or empty components";
    const LocationCase cases[] = {
        {"http://h", nullptr, "http://h/"},
        {"http://h/", nullptr, "http://h/"},
        {"https://h/p", nullptr, "https://h/p/"},
        {"http://cdn.example.com:8080/a-b/c_d/e~f/g.h/", nullptr, nullptr},
        {"http://h/Photos/2024/", nullptr, "http://h/Photos/2024/"},
        {"https://h:80/", nullptr, "https://h:80/"},
        {"http://h:443/", nullptr, "http://h:443/"},
        {"http://h:1/", nullptr, "http://h:1/"},
        {"http://h:65535/", nullptr, "http://h:65535/"},
        {"http://127.0.0.1:8080/x", nullptr, "http://127.0.0.1:8080/x/"},
        {"http://0.0.0.0/", nullptr, nullptr},
        {"http://255.255.255.255/", nullptr, nullptr},
        {"http://1.2.3.4x/", nullptr, nullptr},
        {"http://10.example.com/", nullptr, nullptr},
        {"http://xn--bcher-kva.example/", nullptr, nullptr},
        {"http://a.0xg/", nullptr, nullptr},
        {"http://a.0x-1/", nullptr, nullptr},
        {"http://" + label + "/", nullptr, nullptr},
        {"http://" + longest_host + "/", nullptr, nullptr},
        {"ftp://h/", scheme, nullptr},
        {"http:/h/", scheme, nullptr},
        {"HTTP://h/", lower_scheme, nullptr},
        {"Https://h/", lower_scheme, nullptr},
        {"http://H/", lower_host, nullptr},
        {"http://Example.com/", lower_host, nullptr},
        {"http://evil@h/", user_info, nullptr},
        {"http://user:secret@h/", user_info, nullptr},
        {"http://h@169.254.169.254/", user_info, nullptr},
        {"http://h/a?b", query, nullptr},
        {"http://h?b", query, nullptr},
        {"http://h/a#b", fragment, nullptr},
        {"http://h/a#b?c", fragment, nullptr},
        {"http://h:80/", "the port 80 is the http scheme's default: leave it out", nullptr},
        {"https://h:443/", "the port 443 is the https scheme's default: leave it out", nullptr},
        {"http://h:080/", port, nullptr},
        {"http://h:0/", port, nullptr},
        {"http://h:65536/", port, nullptr},
        {"http://h:99999999999999999999/", port, nullptr},
        {"http://h:/", port, nullptr},
        {"http://h:-1/", port, nullptr},
        {"http://h:8a/", port, nullptr},
        {"http://h: 81/", port, nullptr},
        {"http://h:81:82/", port, nullptr},
        {"http://[::1]/", ipv6, nullptr},
        {"http://[::1]:8080/", ipv6, nullptr},
        {"http:///", empty_host, nullptr},
        {"http://:8080/", empty_host, nullptr},
        {"http://h_x/", host_chars, nullptr},
        {"http://h%2ex/", host_chars, nullptr},
        {"http://h\\evil/", host_chars, nullptr},
        {"http://h x/", host_chars, nullptr},
        {"http://h~x/", host_chars, nullptr},
        {"http://h\0x/"s, host_chars, nullptr},
        {"http://" + longest_host + "l/", "host must be at most 253 characters long", nullptr},
        {"http://" + label + "l/", label_length, nullptr},
        {"http://.h/", label_length, nullptr},
        {"http://h./", label_length, nullptr},
        {"http://a..b/", label_length, nullptr},
        {"http://-h/", hyphen, nullptr},
        {"http://h-/", hyphen, nullptr},
        {"http://a.-b.c/", hyphen, nullptr},
        {"http://127.1/", number, nullptr},
        {"http://2130706433/", number, nullptr},
        {"http://0x7f000001/", number, nullptr},
        {"http://0x7f.0.0.1/", number, nullptr},
        {"http://010.0.0.1/", number, nullptr},
        {"http://1.2.3.04/", number, nullptr},
        {"http://1.2.3.256/", number, nullptr},
        {"http://1.2.3.4.5/", number, nullptr},
        {"http://1234.2.3.4/", number, nullptr},
        {"http://a.1/", number, nullptr},
        {"http://h/%2e%2e/", prefix_chars, nullptr},
        {"http://h/a%20b/", prefix_chars, nullptr},
        {"http://h/a b/", prefix_chars, nullptr},
        {"http://h/\xc3\xa9/", prefix_chars, nullptr},
        {"http://h/a;b/", prefix_chars, nullptr},
        {"http://h/a\\b/", prefix_chars, nullptr},
        {"http://h/a@b/", prefix_chars, nullptr},
        {"http://h/a+b/", prefix_chars, nullptr},
        {"http://h/a\0b/"s, prefix_chars, nullptr},
        {"http://h/a/../b/", components, nullptr},
        {"http://h/./a/", components, nullptr},
        {"http://h/a//b/", components, nullptr},
        {"http://h//", components, nullptr},
        {"http://h/a/..", components, nullptr},
        {"http://h/..", components, nullptr},
    };
    for (const LocationCase &c : cases) {
        SCOPED_TRACE(c.text);
        expect_parsed(c);
    }
}

TEST(WebLocationTest, KeepsSchemeHostPortAndPrefixApart) {
    const WebLocation location = location_of("https://cdn.example.com:8443/a/b");
    EXPECT_TRUE(location.https);
    EXPECT_EQ(location.host, "cdn.example.com");
    EXPECT_EQ(location.port, 8443);
    EXPECT_EQ(location.prefix, "a/b/");
    EXPECT_EQ(location.origin(), "https://cdn.example.com:8443");
    const WebLocation plain = location_of("http://h");
    EXPECT_FALSE(plain.https);
    EXPECT_EQ(plain.port, 80);
    EXPECT_TRUE(plain.prefix.empty());
    EXPECT_EQ(plain.origin(), "http://h");
    EXPECT_EQ(location_of("https://h/").port, 443);
    // This test of the scheme ignores case, unlike the parser, which refuses capitals there. A
    // true result therefore does not mean that the location will parse.
    EXPECT_TRUE(is_web_location("HtTpS://h/"));
    EXPECT_FALSE(is_web_location("/var/photos"));
    EXPECT_FALSE(is_web_location("http:"));
    EXPECT_FALSE(is_web_location("s3://photos/"));
}

struct BeneathCase {
    const char *location;
    const char *root;
    bool beneath;
};

TEST(WebLocationTest, BeneathByOriginAndPrefixComponents) {
    const BeneathCase cases[] = {
        {"http://h/img/a/", "http://h/img/", true},
        {"http://h/img", "http://h/img/", true},
        {"http://h/anything/below/", "http://h", true},
        {"http://h:8080/img/", "http://h:8080/", true},
        {"http://h/img_evil/", "http://h/img/", false},
        {"http://h/im/", "http://h/img/", false},
        {"http://h/img/", "http://h/img/a/", false},
        {"http://h/", "http://h/img/", false},
        {"https://h/img/", "http://h/img/", false},
        {"http://h/img/", "https://h/img/", false},
        {"https://h:80/img/", "http://h/img/", false},
        {"http://h:8080/img/", "http://h/img/", false},
        {"http://h/img/", "http://h:8080/img/", false},
        {"http://h.evil/img/", "http://h/img/", false},
        {"http://evil.h/img/", "http://h/img/", false},
        {"http://other/img/", "http://h/img/", false},
    };
    for (const BeneathCase &c : cases) {
        SCOPED_TRACE(std::string(c.location) + " beneath " + c.root);
        EXPECT_EQ(web_location_beneath(location_of(c.location), location_of(c.root)), c.beneath);
    }
}

struct PathCase {
    const char *location;
    std::string name;
    // An empty string would be a path, so refusal needs the separate state of an optional.
    std::optional<std::string> path; // none: refused
};

// '%' itself is encoded, so the name "%2e%2e" becomes "%252e%252e", which a server decodes to the
// literal name and not to "..". A leading slash is dropped as an empty component, which keeps
// "/etc/passwd" under the prefix. Any ".." is refused, even in "a/../b", which would stay inside,
// and so is a name of which nothing is left, such as "././/".
TEST(WebUrlPathTest, EncodesEveryComponentAndDropsDotAndEmptyOnes) {
    const PathCase cases[] = {
        {"http://h/p/", "a/b.jpg", "/p/a/b.jpg"},
        {"http://h", "a", "/a"},
        {"http://h/p/q", "./a//b/", "/p/q/a/b"},
        {"http://h/p/", "/etc/passwd", "/p/etc/passwd"},
        {"http://h/p/", "~_-.x", "/p/~_-.x"},
        {"http://h/p/", "...", "/p/..."},
        {"http://h/p/", "%2e%2e", "/p/%252e%252e"},
        {"http://h/p/", "%2e%2e/x", "/p/%252e%252e/x"},
        {"http://h/p/", "a/%2f/b", "/p/a/%252f/b"},
        {"http://h/p/", "a\\b", "/p/a%5Cb"},
        {"http://h/p/", "..\\x", "/p/..%5Cx"},
        {"http://h/p/", ";x", "/p/%3Bx"},
        {"http://h/p/", "a b+c%#?.jpg", "/p/a%20b%2Bc%25%23%3F.jpg"},
        {"http://h/p/", "\xc3\xa9t\xc3\xa9/\xff", "/p/%C3%A9t%C3%A9/%FF"},
        {"http://h/p/", "a:b@c&d=e", "/p/a%3Ab%40c%26d%3De"},
        {"http://h/p/", "../x", std::nullopt},
        {"http://h/p/", "a/../b", std::nullopt},
        {"http://h/p/", "a/..", std::nullopt},
        {"http://h/p/", ".", std::nullopt},
        {"http://h/p/", "././/", std::nullopt},
        {"http://h/p/", "", std::nullopt},
        {"http://h/p/", "a\0b"s, std::nullopt},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        const WebLocation location = location_of(c.location);
        // A marker that shows whether the call wrote to path: a refused name must leave the output
        // as it was.
        std::string path = "unchanged";
        ASSERT_EQ(web_url_path(location, c.name, &path), c.path.has_value());
        EXPECT_EQ(path, c.path.value_or("unchanged"));
    }
}

// The inverse of the table above: decoding the path once must give back the exact bytes of the
// name. The names hold no '/' and no dot component, since dropped components would not come back.
// The search for a further slash starts at index 3, just past "/p/".
TEST(WebUrlPathTest, TheServerDecodesTheBytesOfTheName) {
    const WebLocation location = location_of("http://h/p/");
    for (const char *name : {"a b+c%#?.jpg", "%2e%2e", "a%2fb", "a\\b", ";x", "\xc3\xa9\x01"}) {
        SCOPED_TRACE(name);
        std::string path;
        ASSERT_TRUE(web_url_path(location, name, &path));
        std::string decoded;
        ASSERT_TRUE(uri_decode(path, &decoded));
        EXPECT_EQ(decoded, "/p/"s + name);
        // One component stays one segment of the path.
        EXPECT_EQ(path.find('/', 3), std::string::npos);
    }
}

struct FullPathCase {
    const char *location;
    std::string name;
    const char *full;
};

TEST(WebFullPathTest, JoinsLocationAndNameAsWritten) {
    const FullPathCase cases[] = {
        {"http://h/p", "a b+c%#?.jpg", "http://h/p/a b+c%#?.jpg"},
        {"https://h:8443/", "\xc3\xa9/x", "https://h:8443/\xc3\xa9/x"},
        {"http://h/p/", "./a//b", "http://h/p/./a//b"},
        {"http://h", "%2e%2e", "http://h/%2e%2e"},
    };
    for (const FullPathCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(web_full_path(location_of(c.location), c.name), c.full);
    }
}

struct RegistrationCase {
    const char *text;
    // Compared as a whole, unlike the rule of a LocationCase, so a change of wording in the
    // message fails here.
    const char *error; // nullptr: accepted
    const char *canonical;
};

// Text that is no web location at all, the empty one included, gets the message listing the
// accepted forms. Text with an http or https scheme gets the message of the rule it breaks.
TEST(WebRegistrationTest, NamesTheFormsOrTheRuleBroken) {
    const char *forms = "the location must be http://HOST[:PORT]/[PREFIX/] or "
                        "https://HOST[:PORT]/[PREFIX/]";
    const RegistrationCase cases[] = {
        {"http://h/p", nullptr, "http://h/p/"},
        {"https://cdn.example.com:8443/", nullptr, "https://cdn.example.com:8443/"},
        {"s3://photos/", forms, nullptr},
        {"/srv/photos", forms, nullptr},
        {"", forms, nullptr},
        {"http://h:80/", "the port 80 is the http scheme's default: leave it out", nullptr},
        {"http://evil@169.254.169.254/", "the location must not hold user-info ('USER@')", nullptr},
    };
    for (const RegistrationCase &c : cases) {
        SCOPED_TRACE(c.text);
        WebLocation location;
        std::string error;
        const bool accepted = parse_web_registration(c.text, &location, &error);
        // Ends the test on a mismatch, because the branches below rely on it: an accepted row has
        // a canonical text and a refused one an error, and the other pointer is null.
        ASSERT_EQ(accepted, c.error == nullptr) << error;
        if (accepted) {
            EXPECT_EQ(location.text(), c.canonical);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

} // namespace
} // namespace bfile
