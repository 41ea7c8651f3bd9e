// json_text.cpp - JSON strings (see json_text.h).
#include "base/json_text.h"

#include <cstdio>

namespace bfile {

void append_json_string(std::string *out, std::string_view text) {
    out->push_back('"');
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test
        // below 0x20; the cast keeps it out of the escapes.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(c);
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out->append(escaped);
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

} // namespace bfile
