// names.h - what makes an alias, a directory and a file name acceptable, and how a full
// path is formed from a directory and a file name.
//
// A file name must stay beneath its alias's directory: it is relative, not empty, has no
// ".." component and no NUL byte, and is at most kMaxNameBytes long. Checking the name
// alone keeps every lexical way out closed; symbolic links are dealt with when the file
// is opened (confined_open.h).
#ifndef BFILE_NAMES_H
#define BFILE_NAMES_H

#include <cstddef>
#include <string>
#include <string_view>

namespace bfile {

// The longest file name accepted, in bytes (the longest path the system opens, less its
// terminating zero).
constexpr std::size_t kMaxNameBytes = 4095;
// The longest alias accepted, in bytes.
constexpr std::size_t kMaxAliasBytes = 255;

// Gives nullptr when name is an acceptable file name, else the reason, e.g. "file name
// must be relative" (a static text).
const char *file_name_problem(std::string_view name);

// Gives nullptr when alias is an acceptable alias (not empty, no NUL byte, at most
// kMaxAliasBytes), else the reason (a static text).
const char *alias_problem(std::string_view alias);

// Gives nullptr when dir is an acceptable directory of any store (not empty, no NUL byte),
// else the reason (a static text); the rules of each kind of store come on top
// (store/stores.h). Directories are otherwise kept exactly as given.
const char *directory_problem(std::string_view dir);

// Joins dir (not empty) and name with one '/': none is added when dir already ends with
// '/'.
std::string join_path(std::string_view dir, std::string_view name);

// Tells whether test(component) holds for one of the '/'-separated components of name,
// empty ones included, asking them in order.
template <typename Test> bool any_component(std::string_view name, Test test) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        if (test(name.substr(start, end - start))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace bfile

#endif // BFILE_NAMES_H
