// quoted_text.h - how an error message shows a value from a database or the file system:
// in single quotes, readable whatever its bytes, and never too long.
//
// Values come from database files, which may have been written by anyone, so their bytes
// are shown so that none of them can break the message or a terminal that prints it.
#ifndef BFILE_BASE_QUOTED_TEXT_H
#define BFILE_BASE_QUOTED_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace bfile {

// The most bytes of a value that a message shows.
constexpr std::size_t kQuotedBytes = 80;

// Gives bytes between single quotes: valid UTF-8 as it is, but each byte that is not part
// of a valid UTF-8 character, and each control character (NUL to 0x1f, and 0x7f), as \xNN
// (two lower-case hex digits); a single quote doubled, as in an SQL literal, so that a
// value of valid UTF-8 can be pasted back into SQL as it is shown. A backslash stays as it
// is. Of a value longer than kQuotedBytes, only its first kQuotedBytes at most are shown,
// ended before a character that would not fit whole, and "..." follows the closing quote.
// Throws std::bad_alloc.
std::string quoted(std::string_view bytes);

// Gives alias and name as a message names one file: quoted("ALIAS/name"). Throws
// std::bad_alloc.
std::string quoted_file(std::string_view alias, std::string_view name);

} // namespace bfile

#endif // BFILE_BASE_QUOTED_TEXT_H
