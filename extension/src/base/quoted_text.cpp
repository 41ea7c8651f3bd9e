// quoted_text.cpp - values shown in error messages (see quoted_text.h).
#include "base/quoted_text.h"

namespace bfile {

namespace {

// The length of the valid UTF-8 character that starts at text[at], or 0 when no valid
// one does (a stray continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, or a character cut short).
std::size_t character_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    char32_t least = 0;
    if (lead < 0x80U) {
        return 1;
    }
    if (lead >= 0xc2U && lead <= 0xdfU) {
        length = 2;
        point = lead & 0x1fU;
        least = 0x80;
    } else if ((lead & 0xf0U) == 0xe0U) {
        length = 3;
        point = lead & 0x0fU;
        least = 0x800;
    } else if (lead >= 0xf0U && lead <= 0xf4U) {
        length = 4;
        point = lead & 0x07U;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0U) != 0x80U) {
            return 0;
        }
        point = (point << 6U) | (next & 0x3fU);
    }
    if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
        return 0;
    }
    return length;
}

void append_escaped(std::string *out, unsigned char byte) {
    constexpr char kHex[] = "0123456789abcdef";
    out->append("\\x");
    out->push_back(kHex[byte >> 4U]);
    out->push_back(kHex[byte & 0x0fU]);
}

} // namespace

std::string quoted(std::string_view bytes) {
    std::string out(1, '\'');
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = character_length(bytes, at);
        if (at + (length > 0 ? length : 1) > kQuotedBytes) {
            break;
        }
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (length == 0 || byte < 0x20U || byte == 0x7fU) {
            append_escaped(&out, byte);
            ++at;
            continue;
        }
        if (byte == '\'') {
            out.push_back('\'');
        }
        out.append(bytes.substr(at, length));
        at += length;
    }
    out.push_back('\'');
    if (at < bytes.size()) {
        out.append("...");
    }
    return out;
}

std::string quoted_file(std::string_view alias, std::string_view name) {
    std::string path(alias);
    path.push_back('/');
    path.append(name);
    return quoted(path);
}

} // namespace bfile
