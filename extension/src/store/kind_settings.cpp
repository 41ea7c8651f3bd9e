// kind_settings.cpp - a registration's settings read by SQLite's JSON (see kind_settings.h).
#include "store/kind_settings.h"

#include "base/statement.h"

#include <memory>
#include <utility>

namespace bfile {

namespace {

// Turns a registration's JSON settings into a flat list of members and checks them. SQLite parses
// the text in a private in-memory database, which lasts for one call and whose rows are copied out
// before it closes. The list is then walked against the known keys, and each member goes to a
// callback, for which the small checkers at the end suit single values. A refusal comes back as
// false, with the reason in *error.
struct CloseDatabase {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// Reads the members of settings, a JSON object, with db's JSON functions.
bool read_members(sqlite3 *db, std::string_view settings, std::vector<SettingsMember> *members,
                  std::string *error) {
    // json_type refuses text that is not JSON with an error, and runs short of memory
    // with SQLITE_NOMEM (thrown by step), never with an answer that looks like one.
    Statement type(db, "SELECT json_type(?1) IS 'object'");
    if (!type.ok() || type.bind_text(1, settings) != SQLITE_OK) {
        *error = "cannot read the settings: " + std::string(sqlite3_errmsg(db));
        return false;
    }
    // Malformed text fails at the step, while valid JSON of another type gives a row holding 0:
    // '[1]' has the type 'array'.
    if (type.step() != SQLITE_ROW || sqlite3_column_int(type.get(), 0) == 0) {
        *error = "the settings must be a JSON object";
        return false;
    }
    Statement each(db, "SELECT key, type, value FROM json_each(?1)");
    if (!each.ok() || each.bind_text(1, settings) != SQLITE_OK) {
        *error = "cannot read the settings: " + std::string(sqlite3_errmsg(db));
        return false;
    }
    int rc;
    while ((rc = each.step()) == SQLITE_ROW) {
        SettingsMember member;
        sqlite3_stmt *row = each.get();
        // The text is asked for before its byte count, since fetching it may convert the value and
        // so change the count. A JSON null has no text and becomes an empty string.
        auto text_of = [row](int column) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
            return std::string(text != nullptr ? text : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
        };
        member.key = text_of(0);
        member.type = text_of(1);
        member.text = text_of(2);
        // SQLite converts whatever the value is, so a text "12ab" gives 12 here: the number means
        // something only when type is 'integer'.
        member.integer = sqlite3_column_int64(row, 2);
        members->push_back(std::move(member));
    }
    // The loop also stops on an error, and the members read until then stay in *members.
    if (rc != SQLITE_DONE) {
        *error = "cannot read the settings: " + std::string(sqlite3_errmsg(db));
        return false;
    }
    return true;
}

} // namespace

bool read_settings_members(std::string_view settings, std::vector<SettingsMember> *members,
                           std::string *error) {
    sqlite3 *opened = nullptr;
    const int rc =
        sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    // Owned before rc is looked at, because a failed open usually still gives a handle that must
    // be closed.
    Database db(opened);
    if (unless_out_of_memory(rc) != SQLITE_OK) {
        *error = "cannot read the settings: " + std::string(sqlite3_errstr(rc));
        return false;
    }
    return read_members(db.get(), settings, members, error);
}

bool take_settings_members(const std::vector<SettingsMember> &members,
                           const std::set<std::string> &known,
                           const std::function<bool(const SettingsMember &)> &take,
                           std::string *error) {
    std::set<std::string> seen;
    for (const SettingsMember &member : members) {
        if (known.count(member.key) == 0) {
            *error = "unknown setting '" + member.key + "'";
            return false;
        }
        // Members before the repeated one have already gone to take, so a failure can leave
        // settings partly taken.
        if (!seen.insert(member.key).second) {
            *error = "the setting '" + member.key + "' is given twice";
            return false;
        }
        if (!take(member)) {
            return false;
        }
    }
    return true;
}

std::string must_be(const std::string &key, const char *what) {
    return "the setting '" + key + "' must be " + what;
}

// Both bounds are included: from 1 to 10, 10 passes and 11 is refused. integer_member casts after
// this check, so the range must fit its Number.
bool integer_in_range(const SettingsMember &member, sqlite3_int64 low, sqlite3_int64 high,
                      std::string *error) {
    if (member.type != "integer" || member.integer < low || member.integer > high) {
        *error = must_be(
            member.key,
            ("an integer from " + std::to_string(low) + " to " + std::to_string(high)).c_str());
        return false;
    }
    return true;
}

bool text_member(const SettingsMember &member, std::string *out, std::string *error) {
    if (member.type != "text") {
        *error = must_be(member.key, "a text");
        return false;
    }
    *out = member.text;
    return true;
}

} // namespace bfile
