// names.cpp - the rules for aliases, directories and file names, and path joining.
#include "base/names.h"

namespace bfile {

namespace {

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// True when one of the '/'-separated components of name is exactly "..".
bool has_parent_component(std::string_view name) {
    // Only a whole component counts: "a/../b" is refused, while "a..b" and "..." pass.
    return any_component(name, [](std::string_view component) { return component == ".."; });
}

} // namespace

const char *file_name_problem(std::string_view name) {
    // Has to come before the test for a leading '/', since front() is undefined on an empty view.
    if (name.empty()) {
        return "file name must not be empty";
    }
    if (has_nul(name)) {
        return "file name must not contain a NUL byte";
    }
    // Counts bytes, not characters: 4095 pass and 4096 are refused, so a name in multi-byte UTF-8
    // reaches the limit with fewer characters.
    if (name.size() > kMaxNameBytes) {
        return "file name is too long";
    }
    if (name.front() == '/') {
        return "file name must be relative";
    }
    if (has_parent_component(name)) {
        return "file name must not contain a '..' component";
    }
    return nullptr;
}

const char *alias_problem(std::string_view alias) {
    if (alias.empty()) {
        return "alias must not be empty";
    }
    if (has_nul(alias)) {
        return "alias must not contain a NUL byte";
    }
    if (alias.size() > kMaxAliasBytes) {
        return "alias is too long";
    }
    return nullptr;
}

const char *directory_problem(std::string_view dir) {
    if (dir.empty()) {
        return "directory must not be empty";
    }
    if (has_nul(dir)) {
        return "directory must not contain a NUL byte";
    }
    return nullptr;
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string path;
    // The extra 1 is room for the '/', so the appends below need no second allocation.
    path.reserve(dir.size() + 1 + name.size());
    path.append(dir);
    // back() needs a non-empty path, hence the rule that dir is not empty. "/data" with "a.jpg"
    // gives "/data/a.jpg", and "/" gives "/a.jpg".
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

} // namespace bfile
