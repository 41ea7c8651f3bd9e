// kind_settings.h - reading the settings of a store's registration, a JSON object, by
// SQLite's own JSON functions on a private in-memory database, for every kind alike: its
// members, the checks of each that a kind makes, and the errors that name the setting.
#ifndef BFILE_STORE_KIND_SETTINGS_H
#define BFILE_STORE_KIND_SETTINGS_H

#include <sqlite3.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bfile {

// One member of the settings object, as json_each gives it.
struct SettingsMember {
    std::string key;
    std::string type; // 'text', 'integer', 'real', 'true', 'false', 'null', 'object', 'array'
    std::string text; // a text member's value
    sqlite3_int64 integer = 0;
};

// Reads the members of settings, which must be a JSON object, into *members, in order.
// Gives true, or false with *error the reason ("the settings must be a JSON object").
// Throws std::bad_alloc.
bool read_settings_members(std::string_view settings, std::vector<SettingsMember> *members,
                           std::string *error);

// Hands each of members to take, in order, after checking that known has its key and that
// no member before it had the same; false with *error at the first that fails ("unknown
// setting 'colour'", "the setting 'region' is given twice", or what take set). Throws
// std::bad_alloc.
bool take_settings_members(const std::vector<SettingsMember> &members,
                           const std::set<std::string> &known,
                           const std::function<bool(const SettingsMember &)> &take,
                           std::string *error);

// "the setting 'KEY' must be WHAT".
std::string must_be(const std::string &key, const char *what);

// Tells whether member is an integer from low to high; else false with *error naming the
// range.
bool integer_in_range(const SettingsMember &member, sqlite3_int64 low, sqlite3_int64 high,
                      std::string *error);

// Takes member, when it is an integer from low to high, into *out; else false with *error
// naming the range.
template <typename Number>
bool integer_member(const SettingsMember &member, sqlite3_int64 low, sqlite3_int64 high,
                    Number *out, std::string *error) {
    if (!integer_in_range(member, low, high, error)) {
        return false;
    }
    *out = static_cast<Number>(member.integer);
    return true;
}

// Takes member, when it is a text, into *out; else false with *error.
bool text_member(const SettingsMember &member, std::string *out, std::string *error);

} // namespace bfile

#endif // BFILE_STORE_KIND_SETTINGS_H
