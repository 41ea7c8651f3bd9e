// object_format_test.cpp - unit tests of the object-store formats: the rules for
// "s3://BUCKET/PREFIX/" locations, the mapping of names to keys and back, the
// percent-encoding of keys, a ListObjectsV2 page, the code of an error answer, and the two
// forms of time a server gives.
#include "base/uri_encoding.h"
#include "store/http/server_time.h"
#include "store/s3/s3_listing_xml.h"
#include "store/s3/s3_location.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bfile {
namespace {

using namespace std::string_literals;

// The longest text that a page may hold in one element.
constexpr std::size_t kLongestText = std::size_t{64} * 1024;

// Parses a location that the calling test holds to be valid. EXPECT rather than ASSERT is needed
// in a function that returns a value, so a refusal is recorded and the caller goes on with
// whatever the parser left in location.
S3Location location_of(const std::string &text) {
    S3Location location;
    const char *problem = parse_s3_location(text, &location);
    // The message is built only when the check fails, which is when problem is not null and can be
    // streamed.
    EXPECT_EQ(problem, nullptr) << text << ": " << problem;
    return location;
}

// One row of the location table. A null rule sends the row to expect_accepted, and a rule sends it
// to expect_refused, which does not look at canonical.
struct LocationCase {
    // A std::string, not a C string, so that a row can hold a NUL byte inside the text and the
    // parser gets to see what follows it.
    std::string text;
    const char *rule; // a part of the rule broken, or nullptr when accepted
    // Null in an accepted row means that the exact text is not compared; the row is then checked
    // only by parsing its canonical text once more.
    const char *canonical;
};

void expect_accepted(const LocationCase &c) {
    EXPECT_TRUE(is_s3_location(c.text));
    const std::string canonical = location_of(c.text).text();
    if (c.canonical != nullptr) {
        EXPECT_EQ(canonical, c.canonical);
    }
    // The canonical text is accepted and means the same.
    EXPECT_EQ(location_of(canonical).text(), canonical);
}

// Expects the parser to name the rule in c.rule, which must not be null here. Only a part of the
// message is compared, so its other words can change without breaking the table.
void expect_refused(const LocationCase &c) {
    S3Location location;
    const char *problem = parse_s3_location(c.text, &location);
    // Has to stop the function: the next line builds a std::string from problem, which is
    // undefined for a null pointer. It leaves only this helper, and the caller's loop goes on with
    // the next row.
    ASSERT_NE(problem, nullptr);
    EXPECT_NE(std::string(problem).find(c.rule), std::string::npos) << problem;
}

TEST(ObjectLocationTest, ParsesOrNamesTheRuleBroken) {
    // One character over the longest bucket name; the row with 63 letters is the longest one
    // accepted.
    const std::string long_bucket(64, 'a');
    // The longest prefix before its closing '/' is added. With the '/' it takes 1,023 bytes, which
    // leaves one byte for a name in a key of at most 1,024. The last row adds one more 'p' and is
    // refused.
    const std::string longest_prefix(1022, 'p');
    const LocationCase cases[] = {
        {"s3://photos", nullptr, "s3://photos/"},
        {"s3://photos/", nullptr, "s3://photos/"},
        {"s3://photos/img", nullptr, "s3://photos/img/"},
        {"s3://photos/img/", nullptr, "s3://photos/img/"},
        {"s3://my.photos-1/a b/\xc3\xa9/x%2fy/", nullptr, "s3://my.photos-1/a b/\xc3\xa9/x%2fy/"},
        {"s3://abc/x%2/%2", nullptr, "s3://abc/x%2/%2/"},
        {"s3://192.168.5", nullptr, "s3://192.168.5/"},
        {"s3://" + std::string(63, 'b'), nullptr, nullptr},
        {"s3://photos/" + longest_prefix, nullptr, nullptr},
        {"s3:/photos", "must start with 's3://'", nullptr},
        {"S3://photos", "must start with 's3://'", nullptr},
        {"s3://ab", "3 to 63 characters", nullptr},
        {"s3:///img", "3 to 63 characters", nullptr},
        {"s3://" + long_bucket, "3 to 63 characters", nullptr},
        {"s3://Photos", "only lower-case letters", nullptr},
        {"s3://pho_tos", "only lower-case letters", nullptr},
        {"s3://pho\0tos"s, "only lower-case letters", nullptr},
        {"s3://-photos", "start and end with a letter or a digit", nullptr},
        {"s3://photos.", "start and end with a letter or a digit", nullptr},
        {"s3://pho..tos", "two adjacent dots", nullptr},
        {"s3://192.168.5.4", "IP address", nullptr},
        {"s3://photos//", "'.', '..' or empty components", nullptr},
        {"s3://photos//img", "'.', '..' or empty components", nullptr},
        {"s3://photos/a//b/", "'.', '..' or empty components", nullptr},
        {"s3://photos/img//", "'.', '..' or empty components", nullptr},
        {"s3://photos/./img", "'.', '..' or empty components", nullptr},
        {"s3://photos/a/../b/", "'.', '..' or empty components", nullptr},
        {"s3://photos/a/..", "'.', '..' or empty components", nullptr},
        {"s3://photos/%2e%2e/", "percent-encoded dot", nullptr},
        {"s3://photos/a/b%2Ec/", "percent-encoded dot", nullptr},
        {"s3://photos/a\0b/"s, "NUL byte", nullptr},
        {"s3://photos/" + longest_prefix + "p", "shorter than 1,023 bytes", nullptr},
    };
    for (const LocationCase &c : cases) {
        // Adds the row's text to every failure reported below, which the helpers' own messages do
        // not always show.
        SCOPED_TRACE(c.text);
        if (c.rule == nullptr) {
            expect_accepted(c);
        } else {
            expect_refused(c);
        }
    }
}

// The bucket carries no slash, and the prefix has none in front but one at its end, so that a key
// is simply the prefix followed by the name.
TEST(ObjectLocationTest, KeepsBucketAndPrefixApart) {
    const S3Location location = location_of("s3://photos/2024/img");
    EXPECT_EQ(location.bucket, "photos");
    EXPECT_EQ(location.prefix, "2024/img/");
    // An empty prefix, not "/": a name directly in the bucket then gives the key "a/b" and not
    // "/a/b".
    EXPECT_TRUE(location_of("s3://photos").prefix.empty());
    EXPECT_FALSE(is_s3_location("/var/photos"));
    EXPECT_FALSE(is_s3_location("s3:"));
}

// One question to s3_location_beneath: whether location lies at or below root.
struct BeneathCase {
    const char *location;
    const char *root;
    bool beneath;
};

// Beneath is decided by whole components, not by the first characters: "img_evil/" begins with
// "img" but not with "img/", so it is outside. A location is beneath itself, and a root without a
// prefix holds its whole bucket but not a bucket whose name merely starts alike, such as photos2.
TEST(ObjectLocationTest, BeneathFollowsComponents) {
    const BeneathCase cases[] = {
        {"s3://photos/img/a/", "s3://photos/img/", true},
        {"s3://photos/img", "s3://photos/img/", true},
        {"s3://photos/img_evil/", "s3://photos/img/", false},
        {"s3://photos/im/", "s3://photos/img/", false},
        {"s3://photos/img/", "s3://photos/img/a/", false},
        {"s3://other/img/", "s3://photos/img/", false},
        {"s3://photos/anything/below/", "s3://photos", true},
        {"s3://photos/", "s3://photos/", true},
        {"s3://photos/", "s3://photos/img/", false},
        {"s3://photos2/", "s3://photos/", false},
    };
    for (const BeneathCase &c : cases) {
        SCOPED_TRACE(std::string(c.location) + " beneath " + c.root);
        EXPECT_EQ(s3_location_beneath(location_of(c.location), location_of(c.root)), c.beneath);
    }
}

// A name in a directory and the key it must give. The key is the plain text, not percent-encoded,
// so spaces, '+' and '%' stand in it as they are.
struct KeyCase {
    const char *location;
    std::string name;
    std::optional<std::string> key; // none: refused
};

// Components that are '.' or empty are dropped, while '..' refuses the whole name instead of being
// resolved. A name with nothing left after the dropping, such as "././/", is refused too, since
// its key would be the directory's own prefix.
TEST(ObjectKeyTest, DropsDotAndEmptyComponents) {
    // With "p/" in front this makes a key of exactly 1,024 bytes, the longest accepted; the row
    // with one more 'k' reaches 1,025 and is refused.
    const std::string longest(1022, 'k');
    const KeyCase cases[] = {
        {"s3://photos/PREFIX", "a/./b", "PREFIX/a/b"},
        {"s3://photos", "./a//b", "a/b"},
        {"s3://photos/p/", "a/", "p/a"},
        {"s3://photos/p/", "a b/\xc3\xa9+%=~", "p/a b/\xc3\xa9+%=~"},
        {"s3://photos/p/", longest, "p/" + longest},
        {"s3://photos/p/", longest + "k", std::nullopt},
        {"s3://photos", ".", std::nullopt},
        {"s3://photos/p/", ".", std::nullopt},
        {"s3://photos/p/", "././/", std::nullopt},
        {"s3://photos/p/", "a/../b", std::nullopt},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A marker that shows whether the output was written: a refused name must leave the
        // caller's string as it was.
        std::string key = "unchanged";
        EXPECT_EQ(object_key(location_of(c.location), c.name, &key), c.key.has_value());
        // Covers both outcomes in one check: the expected key when there is one, the untouched
        // marker otherwise.
        EXPECT_EQ(key, c.key.value_or("unchanged"));
    }
}

// The opposite direction of KeyCase: a key as a listing gives it, and the name under which it can
// be reached.
struct NameCase {
    const char *location;
    std::string key;
    std::optional<std::string> name; // none: no name maps to the key
};

// Checks object_name, and then that object_key leads from the name it gave back to the very same
// key.
void expect_name(const NameCase &c) {
    SCOPED_TRACE(c.key);
    const S3Location location = location_of(c.location);
    std::string name = "unchanged";
    // Stops here on a wrong outcome, so that the way back below is not tried with a name that was
    // never given.
    ASSERT_EQ(object_name(location, c.key, &name), c.name.has_value());
    EXPECT_EQ(name, c.name.value_or("unchanged"));
    if (c.name) {
        std::string key;
        ASSERT_TRUE(object_key(location, name, &key));
        EXPECT_EQ(key, c.key);
    }
}

// A key has a name only if that name leads back to it. For "p/./a" the name would be "./a", but
// object_key turns that into "p/a", a different object, so the key is refused. Keys that end in
// '/', hold a NUL byte or lie outside the prefix have no name either.
TEST(ObjectNameTest, OnlyNamesThatMapBackToTheKey) {
    const std::string longest(1022, 'k');
    const NameCase cases[] = {
        {"s3://photos/p/", "p/a/b.jpg", "a/b.jpg"},
        {"s3://photos/p/", "p/with space", "with space"},
        {"s3://photos/p/", "p/\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"s3://photos/p/", "p/a+b%2e=c", "a+b%2e=c"},
        {"s3://photos", "a", "a"},
        {"s3://photos/p/", "p/" + longest, longest},
        {"s3://photos/p/", "p/" + longest + "k", std::nullopt},
        {"s3://photos/p/", "p/", std::nullopt},
        {"s3://photos/p/", "p/a/", std::nullopt},
        {"s3://photos/p/", "p//a", std::nullopt},
        {"s3://photos/p/", "p/./a", std::nullopt},
        {"s3://photos/p/", "p/a/.", std::nullopt},
        {"s3://photos/p/", "p/../a", std::nullopt},
        {"s3://photos/p/", "p/a/..", std::nullopt},
        {"s3://photos/p/", "p/a\0b"s, std::nullopt},
        {"s3://photos/p/", "q/a", std::nullopt},
        {"s3://photos/p/", "p", std::nullopt},
        {"s3://photos", "/a", std::nullopt},
    };
    for (const NameCase &c : cases) {
        expect_name(c);
    }
}

// A text, the way its slashes are treated, and the encoded form.
struct EncodeCase {
    std::string text;
    // True leaves '/' as it is, as the path of a key needs; false writes it as %2F.
    bool keep_slash;
    const char *encoded;
};

// Bytes are encoded one at a time with upper-case hex digits, so the two bytes of an accented
// letter become "%C3%A9".
TEST(UriEncodingTest, EncodesAllButUnreservedAndRoundTrips) {
    const EncodeCase cases[] = {
        {"a b", false, "a%20b"},
        {"a+b=c%d", false, "a%2Bb%3Dc%25d"},
        {"AZaz09-._~", false, "AZaz09-._~"},
        {"a/b", true, "a/b"},
        {"a/b", false, "a%2Fb"},
        {"\xc3\xa9", true, "%C3%A9"},
        {"\xff\0?#&"s, true, "%FF%00%3F%23%26"},
        {"", false, ""},
    };
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.encoded);
        const std::string encoded = uri_encode(c.text, c.keep_slash);
        EXPECT_EQ(encoded, c.encoded);
        std::string decoded;
        // The way back depends on '+' being written as %2B, because uri_decode reads a bare '+' as
        // a space.
        ASSERT_TRUE(uri_decode(encoded, &decoded));
        EXPECT_EQ(decoded, c.text);
    }
}

// An encoded text and its plain form; an empty text is valid and differs from the missing value of
// a malformed one.
struct DecodeCase {
    std::string text;
    std::optional<std::string> decoded; // none: malformed
};

// An escape needs two hex digits in either case. "%2" ends too early, while "%2g" and "%g2" each
// have one wrong digit, so a check of only one of the two positions would let one of them pass.
TEST(UriEncodingTest, DecodesBothCasesAndRefusesBadEscapes) {
    const DecodeCase cases[] = {
        {"a%20b", "a b"},      {"%c3%A9", "\xc3\xa9"}, {"a+b", "a b"},
        {"%41%42", "AB"},      {"%00", "\0"s},         {"", ""},
        {"%", std::nullopt},   {"%2", std::nullopt},   {"a%4", std::nullopt},
        {"%zz", std::nullopt}, {"%2g", std::nullopt},  {"%g2", std::nullopt},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.text);
        // As for keys, a refused text must leave the output alone, even where good characters come
        // before the bad escape, as in "a%4".
        std::string decoded = "unchanged";
        EXPECT_EQ(uri_decode(c.text, &decoded), c.decoded.has_value());
        EXPECT_EQ(decoded, c.decoded.value_or("unchanged"));
    }
}

// One Contents element.
std::string contents(const std::string &key, const std::string &size,
                     const std::string &modified = "2009-10-12T17:50:30.000Z") {
    // The arguments go in without XML escaping. Tests rely on this to place comments and elements
    // inside a key, so a key that needs '&' or '<' as text must be escaped by its caller.
    return "<Contents><Key>" + key + "</Key><LastModified>" + modified +
           "</LastModified><ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag><Size>" + size +
           "</Size><StorageClass>STANDARD</StorageClass></Contents>";
}

// A ListBucketResult around body, as a server gives it.
std::string page_of(const std::string &body) {
    // The head stays the same whatever the body holds: KeyCount says 2 even around an empty body,
    // and the top-level Prefix must not turn up among the page's common prefixes. IsTruncated is
    // left to the body.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
           "<Name>photos</Name><Prefix>p/</Prefix><KeyCount>2</KeyCount><MaxKeys>1000</MaxKeys>"
           "<Delimiter>/</Delimiter>" +
           body + "</ListBucketResult>";
}

// Objects and common prefixes alternate in the document but land in two separate lists, each in
// document order.
TEST(ListPageTest, ReadsObjectsAndPrefixesInOrder) {
    ListPage page;
    ASSERT_EQ(
        parse_list_page(page_of(contents("p/a.jpg", "300") +
                                "<CommonPrefixes><Prefix>p/sub/</Prefix></CommonPrefixes>" +
                                contents("p/b.jpg", "9223372036854775807", "1970-01-01T00:00:01Z") +
                                "<CommonPrefixes><Prefix>p/two/</Prefix></CommonPrefixes>"
                                "<IsTruncated>false</IsTruncated>"),
                        false, &page),
        nullptr);
    // Must stop the test on a wrong count, because the lines below index both elements.
    ASSERT_EQ(page.objects.size(), 2U);
    EXPECT_EQ(page.objects[0].key, "p/a.jpg");
    EXPECT_EQ(page.objects[0].size, 300);
    // The seconds since 1970 of 2009-10-12T17:50:30Z; the ".000" of the default time adds nothing.
    EXPECT_EQ(page.objects[0].mtime, 1255369830);
    EXPECT_EQ(page.objects[1].key, "p/b.jpg");
    // The largest size that fits in 64 signed bits is still read exactly; one more is refused in
    // the table of bad pages.
    EXPECT_EQ(page.objects[1].size, INT64_MAX);
    EXPECT_EQ(page.objects[1].mtime, 1);
    EXPECT_EQ(page.prefixes, (std::vector<std::string>{"p/sub/", "p/two/"}));
    EXPECT_FALSE(page.truncated);
    EXPECT_TRUE(page.next_token.empty());
}

TEST(ListPageTest, TruncatedPageGivesItsToken) {
    ListPage page;
    ASSERT_EQ(parse_list_page(page_of("<IsTruncated>true</IsTruncated>"
                                      "<NextContinuationToken>1ueGc%2B/z=</NextContinuationToken>"),
                              true, &page),
              nullptr);
    EXPECT_TRUE(page.truncated);
    // The page is read with url_encoded set, yet the token keeps its "%2B". Decoding it would give
    // "1ueGc+/z=", which is not the token that the server handed out.
    EXPECT_EQ(page.next_token, "1ueGc%2B/z=");
    EXPECT_TRUE(page.objects.empty());
}

// The same body is read twice, and only the flag decides whether keys and prefixes are decoded.
// Decoding is done once: "%25" becomes '%' and is not taken as the start of another escape.
TEST(ListPageTest, DecodesUrlEncodedKeysAndPrefixes) {
    const std::string body = contents("p/a%20b%2Bc%3D%25.jpg", "1") +
                             "<CommonPrefixes><Prefix>p/%C3%A9t%C3%A9/</Prefix></CommonPrefixes>";
    ListPage decoded;
    ASSERT_EQ(parse_list_page(page_of(body), true, &decoded), nullptr);
    ASSERT_EQ(decoded.objects.size(), 1U);
    EXPECT_EQ(decoded.objects[0].key, "p/a b+c=%.jpg");
    EXPECT_EQ(decoded.prefixes, std::vector<std::string>{"p/\xc3\xa9t\xc3\xa9/"});
    ListPage raw;
    ASSERT_EQ(parse_list_page(page_of(body), false, &raw), nullptr);
    EXPECT_EQ(raw.objects[0].key, "p/a%20b%2Bc%3D%25.jpg");
}

// An element counts only in its proper place. The stray Size of -5 is not even checked, and a
// Contents inside Owner is no object.
TEST(ListPageTest, TakesTextOnlyAtItsPlace) {
    ListPage page;
    ASSERT_EQ(parse_list_page(page_of("<Key>stray</Key><Size>-5</Size>"
                                      "<Owner><Contents><Key>deep</Key></Contents></Owner>"
                                      "<Prefix>top</Prefix><ContinuationToken>t</ContinuationToken>"
                                      "<StartAfter>s</StartAfter><EncodingType>url</EncodingType>" +
                                      contents("p/<!-- note -->a<Owner>x</Owner>.jpg", "7")),
                              false, &page),
              nullptr);
    ASSERT_EQ(page.objects.size(), 1U);
    // The text of a key is gathered around whatever interrupts it: "p/", "a" and ".jpg" are
    // joined, and the 'x' of the nested Owner is left out.
    EXPECT_EQ(page.objects[0].key, "p/a.jpg");
    EXPECT_TRUE(page.prefixes.empty());
    // A namespace prefix names the same elements.
    ASSERT_EQ(parse_list_page("<s3:ListBucketResult xmlns:s3=\"urn:x\"><s3:Contents>"
                              "<s3:Key>k</s3:Key><s3:Size>1</s3:Size>"
                              "<s3:LastModified>2009-10-12T17:50:30Z</s3:LastModified>"
                              "</s3:Contents></s3:ListBucketResult>",
                              false, &page),
              nullptr);
    // The same page object went into both parses. One object here, not two, shows that a parse
    // replaces what the page held.
    ASSERT_EQ(page.objects.size(), 1U);
    EXPECT_EQ(page.objects[0].key, "k");
}

// A page that must be refused, with a label for the failure report, since the XML itself may be
// long or hold a NUL byte.
struct RefusedPage {
    const char *what;
    std::string xml;
    bool url_encoded;
    const char *reason; // a part of the reason given
};

TEST(ListPageTest, RefusesWhatDoesNotParse) {
    // Opening and closing tags are built in equal number, so that the page is well-formed and its
    // depth alone can be the reason to refuse it.
    std::string opening;
    std::string closing;
    for (int i = 0; i < 40; ++i) {
        opening += "<Owner>";
        closing += "</Owner>";
    }
    // A document type is refused for being there at all, so entities are not a way to make a small
    // page large: "&b;" would stand for ten times ten letters. Sizes take digits only, with no
    // sign or space, and a repeated element is refused rather than letting the last one win.
    const RefusedPage cases[] = {
        {"not XML", "not xml at all", false, "not well-formed"},
        {"empty", "", false, "not well-formed"},
        {"unclosed", "<ListBucketResult><Contents>", false, "not well-formed"},
        {"NUL byte", page_of("\0"s), false, "not well-formed"},
        {"undeclared entity", page_of("<Name>&lol;</Name>"), false, "not well-formed"},
        {"other root", "<Error><Code>NoSuchBucket</Code></Error>", false, "not a ListBucketResult"},
        {"entities",
         "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<ListBucketResult><Name>&b;</Name></ListBucketResult>",
         false, "document type"},
        {"external entity",
         "<!DOCTYPE l SYSTEM \"file:///etc/passwd\"><ListBucketResult>&x;</ListBucketResult>",
         false, "document type"},
        {"negative size", page_of(contents("k", "-1")), false, "Size"},
        {"signed size", page_of(contents("k", "+1")), false, "Size"},
        {"overflowing size", page_of(contents("k", "9223372036854775808")), false, "Size"},
        {"spaced size", page_of(contents("k", " 5")), false, "Size"},
        {"empty size", page_of(contents("k", "")), false, "Size"},
        {"bad date", page_of(contents("k", "1", "2009-13-12T17:50:30.000Z")), false,
         "LastModified"},
        {"no date", page_of("<Contents><Key>k</Key><Size>1</Size></Contents>"), false,
         "lacks its Key, Size or LastModified"},
        {"no key",
         page_of("<Contents><Size>1</Size><LastModified>2009-10-12T17:50:30Z</LastModified>"
                 "</Contents>"),
         false, "lacks its Key, Size or LastModified"},
        {"key twice",
         page_of("<Contents><Key>a</Key><Key>b</Key><Size>1</Size>"
                 "<LastModified>2009-10-12T17:50:30Z</LastModified></Contents>"),
         false, "twice"},
        {"truncated twice",
         page_of("<IsTruncated>false</IsTruncated><IsTruncated>false</IsTruncated>"), false,
         "twice"},
        {"odd truncation", page_of("<IsTruncated>yes</IsTruncated>"), false, "neither true"},
        {"truncated without token", page_of("<IsTruncated>true</IsTruncated>"), false,
         "NextContinuationToken"},
        {"bad escape", page_of(contents("a%zz", "1")), true, "percent-escape"},
        {"bad prefix escape", page_of("<CommonPrefixes><Prefix>%</Prefix></CommonPrefixes>"), true,
         "percent-escape"},
        {"long key", page_of(contents(std::string(kLongestText + 1, 'k'), "1")), false,
         "longer than 64 KiB"},
        {"deep nesting", page_of(opening + closing), false, "too deeply"},
    };
    for (const RefusedPage &c : cases) {
        SCOPED_TRACE(c.what);
        ListPage page;
        const char *reason = parse_list_page(c.xml, c.url_encoded, &page);
        // Guards the std::string built from reason on the next line. Here it ends the whole test,
        // so rows after a page that was wrongly accepted are not tried.
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
    }
}

TEST(ListPageTest, AcceptsTheLongestKeyAndALongDocument) {
    // Over a MiB, so that the document goes to the parser in pieces.
    std::string body;
    // Each element is a key of 65,536 bytes and 193 bytes of markup, so 48 of them pass 3 MiB. The
    // keys are all equal, which the parser accepts.
    while (body.size() < (3U << 20U)) {
        body += contents(std::string(kLongestText, 'k'), "1");
    }
    ListPage page;
    ASSERT_EQ(parse_list_page(page_of(body), false, &page), nullptr);
    // Looks at the last key, which is read after several pieces have gone by: none of its text may
    // be lost or counted towards the limit of an earlier key.
    EXPECT_EQ(page.objects.back().key.size(), kLongestText);
}

// An error answer and the code read from it, where "" stands for no code.
struct ErrorCase {
    std::string xml;
    const char *code;
};

// Only a Code directly beneath an Error root counts. Anything else gives an empty string, not a
// failure: a nested Code, another root, a document with a document type, or one that breaks off
// even after a complete Code.
TEST(ErrorCodeTest, ReadsTheCodeOfAnError) {
    const ErrorCase cases[] = {
        {"<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>", "NoSuchKey"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error xmlns=\"urn:x\"><Code>AccessDenied"
         "</Code><RequestId>1</RequestId></Error>",
         "AccessDenied"},
        {"<Error><Detail><Code>Nested</Code></Detail></Error>", ""},
        {"<ListBucketResult><Code>NotAnError</Code></ListBucketResult>", ""},
        {"<Error><Code>Unclosed</Code>", ""},
        {"<!DOCTYPE e [<!ENTITY c \"SlowDown\">]><Error><Code>&c;</Code></Error>", ""},
        {"", ""},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(error_code(c.xml), c.code);
    }
}

// Shared by both time formats. The seconds count from 1970 and are negative before it, so success
// has to come from the return value and not from a special number.
struct TimeCase {
    const char *text;
    std::optional<std::int64_t> seconds; // none: refused
};

// Only the fixed-width form that ends in GMT is read; the two older HTTP forms are refused. Second
// 60 is accepted as a leap second and counts on into the next minute, so 2016-12-31 23:59:60
// equals 2017-01-01 00:00:00, while 61 is refused. The year 2000 has a 29 February and 1900 has
// none.
TEST(TimeTest, HttpDates) {
    const TimeCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov  6 08:49:37 1994", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 31 Apr 1994 08:49:37 GMT", std::nullopt},
        {"Mon, 29 Feb 1900 00:00:00 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.text);
        // A value that no row expects, so a parser that reports success without writing its result
        // fails the check below.
        std::int64_t seconds = 42;
        EXPECT_EQ(parse_http_date(c.text, &seconds), c.seconds.has_value());
        if (c.seconds) {
            EXPECT_EQ(seconds, *c.seconds);
        }
    }
}

// A fraction is cut off, not rounded, whatever its length, but a dot needs at least one digit
// after it. The time must end in 'Z': an offset is refused even when it is +00:00, and so is a
// missing zone or text after the 'Z'.
TEST(TimeTest, Iso8601Times) {
    const TimeCase cases[] = {
        {"2009-10-12T17:50:30.000Z", 1255369830},       {"2009-10-12T17:50:30Z", 1255369830},
        {"2009-10-12T17:50:30.123456789Z", 1255369830}, {"1970-01-01T00:00:00Z", 0},
        {"0001-01-01T00:00:00Z", -62135596800},         {"2000-02-29T00:00:00.5Z", 951782400},
        {"2009-10-12T17:50:30.Z", std::nullopt},        {"2009-10-12T17:50:30.000", std::nullopt},
        {"2009-10-12 17:50:30Z", std::nullopt},         {"2009-10-12T17:50:30+00:00", std::nullopt},
        {"2009-10-12T17:50:30.000Zjunk", std::nullopt}, {"2001-02-29T00:00:00Z", std::nullopt},
        {"2009-00-12T17:50:30Z", std::nullopt},         {"2009-10-32T17:50:30Z", std::nullopt},
        {"2009-10-12T17:60:30Z", std::nullopt},         {"-009-10-12T17:50:30Z", std::nullopt},
        {"2009-1-12T17:50:30Z", std::nullopt},          {"", std::nullopt},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t seconds = 42;
        EXPECT_EQ(parse_iso8601_utc(c.text, &seconds), c.seconds.has_value());
        // What a refused text leaves in seconds is not checked, unlike in the tests of keys and
        // escapes.
        if (c.seconds) {
            EXPECT_EQ(seconds, *c.seconds);
        }
    }
}

} // namespace
} // namespace bfile
