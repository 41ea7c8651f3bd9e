// uri_encoding.cpp - percent-encoding and its decoding (see uri_encoding.h).
#include "base/uri_encoding.h"

#include <cstddef>
#include <utility>

namespace bfile {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char hex_digit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xFU];
}

// The value of a hex digit, or -1.
int hex_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

std::string uri_encode(std::string_view text, bool keep_slash) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            encoded.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded.push_back('%');
            encoded.push_back(hex_digit(byte >> 4U));
            encoded.push_back(hex_digit(byte));
        }
    }
    return encoded;
}

bool uri_decode(std::string_view text, std::string *decoded) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // Servers write a space in a listed key as '+' (AWS) or "%20" (Ceph); a '+'
            // of the key itself always comes as "%2B".
            plain.push_back(text[i] == '+' ? ' ' : text[i]);
            continue;
        }
        const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low < 0) {
            return false;
        }
        plain.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    *decoded = std::move(plain);
    return true;
}

} // namespace bfile
