// header_values.h - reading and writing the values of HTTP headers that a server or the
// environment gave, none of them trusted.
#ifndef BFILE_STORE_HTTP_HEADER_VALUES_H
#define BFILE_STORE_HTTP_HEADER_VALUES_H

#include <cstdint>
#include <string_view>

namespace bfile {

// Parses text, decimal digits alone, into *value. Gives false when it does not parse or
// does not fit.
bool parse_count(std::string_view text, std::int64_t *value);

// Tells whether text may travel as a header's value: printable ASCII without spaces, so
// that no text from a server or the environment can add a header of its own.
bool header_safe(std::string_view text);

} // namespace bfile

#endif // BFILE_STORE_HTTP_HEADER_VALUES_H
