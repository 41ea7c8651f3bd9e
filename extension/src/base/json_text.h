// json_text.h - writing JSON text: a string, quoted and escaped.
#ifndef BFILE_BASE_JSON_TEXT_H
#define BFILE_BASE_JSON_TEXT_H

#include <string>
#include <string_view>

namespace bfile {

// Appends text to *out as a JSON string: quoted, with '"', '\' and control bytes escaped.
// Throws std::bad_alloc.
void append_json_string(std::string *out, std::string_view text);

} // namespace bfile

#endif // BFILE_BASE_JSON_TEXT_H
