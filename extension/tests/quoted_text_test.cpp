// quoted_text_test.cpp - how error messages show values (base/quoted_text.h): every kind of
// byte, and the cut of a long value.
#include "base/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row pairs raw bytes with the exact text that quoted() must return. The limit of 80 counts
// bytes of the value, not characters of the output, and a UTF-8 character is never split: 78
// letters plus a two-byte character make 80 and stay whole, while 79 plus the same character would
// make 81, so the character is dropped.
TEST(QuotedText, ShowsEveryByteReadablyAndCutsLongValues) {
    const std::string eighty(80, 'a');
    const struct {
        const char *what;
        // A std::string rather than a C string, so that the row with a NUL byte can give its
        // length, 3, and keep what follows the NUL.
        std::string bytes;
        // Includes the enclosing quotes; the dots of a cut value stand after the closing quote.
        std::string shown;
    } cases[] = {
        {"plain", "IMG/Kavo.jpg", "'IMG/Kavo.jpg'"},
        {"empty", "", "''"},
        {"a quote, doubled", "it's", "'it''s'"},
        {"a backslash, as it is", "a\\b", "'a\\b'"},
        {"UTF-8, as it is", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
         "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7'"},
        {"a NUL byte", std::string("a\0b", 3), "'a\\x00b'"},
        {"control characters", "a\nb\x1b[0m\x7f", "'a\\x0ab\\x1b[0m\\x7f'"},
        {"a byte that starts nothing", "a\xff", "'a\\xff'"},
        {"a stray continuation", "\x80z", "'\\x80z'"},
        {"a character cut short", "a\xe2\x82", "'a\\xe2\\x82'"},
        {"a lead byte before a plain one", "\xc3(b", "'\\xc3(b'"},
        {"an overlong form", "\xc0\xaf", "'\\xc0\\xaf'"},
        {"an overlong three bytes", "\xe0\x80\xaf", "'\\xe0\\x80\\xaf'"},
        {"a surrogate", "\xed\xa0\x80", "'\\xed\\xa0\\x80'"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},
        {"80 bytes, whole", eighty, "'" + eighty + "'"},
        {"81 bytes, cut", eighty + "b", "'" + eighty + "'..."},
        {"a character across the cut, left out whole", std::string(79, 'a') + "\xc3\xa9",
         "'" + std::string(79, 'a') + "'..."},
        {"a character that ends at the cut, kept", std::string(78, 'a') + "\xc3\xa9",
         "'" + std::string(78, 'a') + "\xc3\xa9'"},
        {"a four-byte character across the cut", std::string(77, 'a') + "\xf0\x9f\x93\xb7z",
         "'" + std::string(77, 'a') + "'..."},
        {"escapes count the bytes they show", std::string(80, '\xff') + "z",
         "'" +
             [] {
                 std::string all;
                 for (int i = 0; i < 80; ++i) {
                     // Four characters for one byte of input, so 80 bytes show as 320 characters
                     // before the cut drops the z.
                     all += "\\xff";
                 }
                 return all;
             }() +
             "'..."},
        {"quotes count once", std::string(80, '\'') + "z", "'" + std::string(160, '\'') + "'..."},
    };
    for (const auto &c : cases) {
        // Does not stop at a mismatch, so the later rows still run.
        EXPECT_EQ(bfile::quoted(c.bytes), c.shown) << c.what;
    }
}

// In the long case "IMG/" takes 4 of the 80 bytes, which leaves 76 for the name.
TEST(QuotedText, NamesAFileAsAliasSlashName) {
    EXPECT_EQ(bfile::quoted_file("IMG", "Kavo.jpg"), "'IMG/Kavo.jpg'");
    EXPECT_EQ(bfile::quoted_file("IMG", "sub/it's.jpg"), "'IMG/sub/it''s.jpg'");
    // The cut applies to the whole, alias and name.
    EXPECT_EQ(bfile::quoted_file("IMG", std::string(100, 'n')),
              "'IMG/" + std::string(76, 'n') + "'...");
}

} // namespace
