// header_values.cpp - header values read and checked (see header_values.h).
#include "store/http/header_values.h"

#include <algorithm>
#include <charconv>

namespace bfile {

bool parse_count(std::string_view text, std::int64_t *value) {
    // For a signed type std::from_chars takes a leading minus, so "-5" has to be refused here.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // "12a" stops before the end and is refused, as is a number beyond 64 bits.
    return error == std::errc() && end == text.data() + text.size();
}

bool header_safe(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

} // namespace bfile
