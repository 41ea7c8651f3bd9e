// store_registration.cpp - registering an object store (see store_registration.h).
#include "connection/store_registration.h"

#include "base/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

namespace bfile {

namespace {

// Turns a JSON text of settings into a checked ObjectEndpoint and hands it to the registry.
// SQLite's JSON functions, on a database opened for this alone, split the text into rows; each row
// becomes a Member, is checked by itself and stored in the endpoint or in Given. Rules that span
// several members wait until all are taken, as JSON gives them in any order. The first failure
// ends the work with a reason, before the registry is touched.
struct CloseDatabase {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// One member of the settings object, as json_each gives it.
struct Member {
    std::string key;
    std::string type; // 'text', 'integer', 'real', 'true', 'false', 'null', 'object', 'array'
    std::string text; // a text member's value
    // Filled whatever the type is, as SQLite converts the value: the text "12" gives 12 here too.
    // Only type tells whether it counts.
    sqlite3_int64 integer = 0;
};

// What the members say, before they are checked together.
struct Given {
    Credentials keys;
    // True once any of the three key settings appears, even with an empty text, so that settle
    // sees the clash with 'credentials' or the missing half of a pair.
    bool has_keys = false;
    std::string credentials; // "" when not given
};

std::string must_be(const std::string &key, const char *what) {
    return "the setting '" + key + "' must be " + what;
}

// Takes an integer within low to high, both included. A JSON 3.0 has the type 'real' and is
// refused. The cast to Number is unchecked, so the caller's range must fit that type.
template <typename Number>
bool integer_in(const Member &member, sqlite3_int64 low, sqlite3_int64 high, Number *out,
                std::string *error) {
    if (member.type != "integer" || member.integer < low || member.integer > high) {
        *error = must_be(
            member.key,
            ("an integer from " + std::to_string(low) + " to " + std::to_string(high)).c_str());
        return false;
    }
    *out = static_cast<Number>(member.integer);
    return true;
}

// Tells whether text is "http://host[:port]" or "https://host[:port]": a host of letters,
// digits, '.' and '-', a port from 1 to 65535, nothing after it but an optional '/'.
bool endpoint_ok(std::string *text) {
    std::string &url = *text;
    if (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    std::size_t start = 0;
    if (url.compare(0, 7, "http://") == 0) {
        start = 7;
    } else if (url.compare(0, 8, "https://") == 0) {
        start = 8;
    } else {
        return false;
    }
    std::size_t end = url.find(':', start);
    const std::size_t host_end = end == std::string::npos ? url.size() : end;
    if (host_end == start || host_end - start > 253) {
        return false;
    }
    for (std::size_t i = start; i < host_end; ++i) {
        const char c = url[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-')) {
            return false;
        }
    }
    if (end == std::string::npos) {
        return true;
    }
    // One to five characters may follow the colon. The limit also bounds the sum below to 99999,
    // which fits a long of 32 bits.
    if (end + 1 == url.size() || url.size() - end - 1 > 5) {
        return false;
    }
    long port = 0;
    for (std::size_t i = end + 1; i < url.size(); ++i) {
        if (url[i] < '0' || url[i] > '9') {
            return false;
        }
        port = port * 10 + (url[i] - '0');
    }
    return port >= 1 && port <= 65535;
}

// Compares character ranges by hand, so the locale has no say in what counts as a letter.
bool region_ok(const std::string &region) {
    if (region.empty() || region.size() > 63) {
        return false;
    }
    return std::all_of(region.begin(), region.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// An empty text passes here; settle refuses it for the key id and the secret, while an empty token
// is let through.
bool text_member(const Member &member, std::string *out, std::string *error) {
    if (member.type != "text") {
        *error = must_be(member.key, "a text");
        return false;
    }
    *out = member.text;
    return true;
}

bool is_secret(const std::string &key) {
    return key == "access_key_id" || key == "secret_access_key" || key == "session_token";
}

// Takes "addressing" (one of two words) or a number of a range ("connect_timeout_ms",
// "request_timeout_ms", "max_list_entries", "max_object_size", "retries") into *endpoint;
// false with *error when it is not.
bool take_choice(const Member &member, ObjectEndpoint *endpoint, std::string *error) {
    const std::string &key = member.key;
    if (key == "addressing") {
        if (member.type != "text" || (member.text != "path" && member.text != "virtual")) {
            *error = must_be(key, "\"path\" or \"virtual\"");
            return false;
        }
        endpoint->virtual_addressing = member.text == "virtual";
        return true;
    }
    if (key == "connect_timeout_ms") {
        return integer_in(member, 1, 600000, &endpoint->connect_timeout_ms, error);
    }
    if (key == "request_timeout_ms") {
        return integer_in(member, 1, 600000, &endpoint->request_timeout_ms, error);
    }
    if (key == "max_list_entries") {
        return integer_in(member, 1, 100000000, &endpoint->max_list_entries, error);
    }
    if (key == "max_object_size") {
        return integer_in(member, 1, kLargestObjectBytes, &endpoint->max_object_size, error);
    }
    // What is left is "retries", because take_member sends only six names here. A name added there
    // without a branch of its own above would be stored as retries.
    long retries = 0;
    if (!integer_in(member, 0, 10, &retries, error)) {
        return false;
    }
    endpoint->retries = static_cast<int>(retries);
    return true;
}

// Takes one member into *endpoint or *given.
bool take_member(const Member &member, ObjectEndpoint *endpoint, Given *given, std::string *error) {
    const std::string &key = member.key;
    if (key == "addressing" || key == "connect_timeout_ms" || key == "request_timeout_ms" ||
        key == "max_list_entries" || key == "max_object_size" || key == "retries") {
        return take_choice(member, endpoint, error);
    }
    if (key == "endpoint") {
        // The text is stored first and checked in place, so that the cut of the trailing '/' lands
        // in the stored copy.
        if (member.type != "text" || !endpoint_ok(&(endpoint->endpoint = member.text))) {
            *error = must_be(key, "http://host[:port] or https://host[:port]");
            return false;
        }
        return true;
    }
    if (key == "region") {
        if (member.type != "text" || !region_ok(member.text)) {
            *error = must_be(key, "a region name of lower-case letters, digits and '-'");
            return false;
        }
        endpoint->region = member.text;
        return true;
    }
    if (key == "credentials") {
        if (member.type != "text" || (member.text != "environment" && member.text != "none")) {
            *error = must_be(key, "\"environment\" or \"none\"");
            return false;
        }
        given->credentials = member.text;
        return true;
    }
    // Only the three key settings get this far, since read_store_settings refuses unknown names
    // before the call; the last choice below is therefore session_token.
    given->has_keys = true;
    std::string *field = key == "access_key_id"       ? &given->keys.key_id
                         : key == "secret_access_key" ? &given->keys.secret
                                                      : &given->keys.token;
    return text_member(member, field, error);
}

// Checks the members together and chooses the credentials.
bool settle(ObjectEndpoint *endpoint, Given *given, std::string *error) {
    // Empty means not given: endpoint_ok lets no empty text through.
    if (endpoint->endpoint.empty()) {
        *error = "the setting 'endpoint' is required";
        return false;
    }
    if (given->has_keys) {
        if (!given->credentials.empty()) {
            *error = "the setting 'credentials' cannot be given with keys";
            return false;
        }
        // A session_token alone also ends here, as it sets has_keys without filling either of the
        // two.
        if (given->keys.key_id.empty() || given->keys.secret.empty()) {
            *error = "the settings 'access_key_id' and 'secret_access_key' go together";
            return false;
        }
        endpoint->credentials = fixed_credentials(std::move(given->keys));
    } else if (given->credentials != "none") {
        // Reached for "environment" and when nothing was said. With "none" the field stays as
        // ObjectEndpoint() made it.
        endpoint->credentials = environment_credentials();
    }
    return true;
}

// Reads the members of settings, a JSON object, with db's JSON functions.
bool read_members(sqlite3 *db, std::string_view settings, std::vector<Member> *members,
                  std::string *error) {
    // json_type refuses text that is not JSON with an error, and runs short of memory
    // with SQLITE_NOMEM (thrown by step), never with an answer that looks like one.
    Statement type(db, "SELECT json_type(?1) IS 'object'");
    if (!type.ok() || type.bind_text(1, settings) != SQLITE_OK) {
        *error = "cannot read the settings: " + std::string(sqlite3_errmsg(db));
        return false;
    }
    // Text that is not JSON makes the step fail, and an array such as [1] gives a row holding 0;
    // both get the same message.
    if (type.step() != SQLITE_ROW || sqlite3_column_int(type.get(), 0) == 0) {
        *error = "the settings must be a JSON object";
        return false;
    }
    // Gives one row for each direct member. A nested object is a single row of type 'object',
    // which the type checks refuse, and a repeated key comes as two rows, so that the caller can
    // notice it.
    Statement each(db, "SELECT key, type, value FROM json_each(?1)");
    if (!each.ok() || each.bind_text(1, settings) != SQLITE_OK) {
        *error = "cannot read the settings: " + std::string(sqlite3_errmsg(db));
        return false;
    }
    // Outlives the loop to tell the end of the rows from an error midway, which would otherwise
    // pass for a shorter list of settings.
    int rc;
    while ((rc = each.step()) == SQLITE_ROW) {
        Member member;
        sqlite3_stmt *row = each.get();
        auto text_of = [row](int column) {
            // The text is fetched before its byte count, because the fetch may convert the value
            // and change its length. A JSON null gives a null pointer and 0 bytes, hence "".
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
            return std::string(text != nullptr ? text : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
        };
        member.key = text_of(0);
        member.type = text_of(1);
        member.text = text_of(2);
        member.integer = sqlite3_column_int64(row, 2);
        members->push_back(std::move(member));
    }
    if (rc != SQLITE_DONE) {
        *error = "cannot read the settings: " + std::string(sqlite3_errmsg(db));
        return false;
    }
    return true;
}

} // namespace

bool read_store_settings(std::string_view settings, bool take_secrets, ObjectEndpoint *endpoint,
                         std::string *error) {
    sqlite3 *opened = nullptr;
    const int rc =
        sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    // Takes ownership before rc is looked at, since a failed open can still leave a handle to
    // close. The message uses sqlite3_errstr, which needs no handle.
    Database db(opened);
    if (unless_out_of_memory(rc) != SQLITE_OK) {
        *error = "cannot read the settings: " + std::string(sqlite3_errstr(rc));
        return false;
    }
    std::vector<Member> members;
    if (!read_members(db.get(), settings, &members, error)) {
        return false;
    }
    static const std::set<std::string> kKnown = {
        "endpoint",           "region",        "addressing",       "connect_timeout_ms",
        "request_timeout_ms", "retries",       "credentials",      "access_key_id",
        "secret_access_key",  "session_token", "max_list_entries", "max_object_size"};
    std::set<std::string> seen;
    // A pass of its own ahead of the other checks: with secrets not taken, {"colour": 1,
    // "session_token": "x"} is refused for the secret, not for the unknown name.
    for (const Member &member : members) {
        if (!take_secrets && is_secret(member.key)) {
            *error = "secrets are not taken in SQL; use \"credentials\": \"environment\" or the C "
                     "interface";
            return false;
        }
    }
    // Both start afresh, so a setting that is not given has its default. *endpoint is filled as
    // the members pass, so after a false return it may be half filled and is not to be used.
    Given given;
    *endpoint = ObjectEndpoint();
    for (const Member &member : members) {
        if (kKnown.count(member.key) == 0) {
            *error = "unknown setting '" + member.key + "'";
            return false;
        }
        // insert gives false for a key already there, so {"retries": 1, "retries": 2} is refused
        // rather than the last one winning.
        if (!seen.insert(member.key).second) {
            *error = "the setting '" + member.key + "' is given twice";
            return false;
        }
        if (!take_member(member, endpoint, &given, error)) {
            return false;
        }
    }
    return settle(endpoint, &given, error);
}

bool register_object_store(ObjectRegistry &registry, std::string_view location,
                           std::string_view settings, bool take_secrets, std::string *error) {
    ObjectLocation parsed;
    if (!is_object_location(location)) {
        *error = "the location must be s3://BUCKET/ or s3://BUCKET/PREFIX/";
        return false;
    }
    if (const char *problem = parse_object_location(location, &parsed)) {
        *error = problem;
        return false;
    }
    // Filled apart from the registry and added only after every check has passed, so a refused
    // setting leaves an earlier registration of the location in force.
    auto endpoint = std::make_shared<ObjectEndpoint>();
    if (!read_store_settings(settings, take_secrets, endpoint.get(), error)) {
        return false;
    }
    registry.add(parsed, std::move(endpoint));
    return true;
}

} // namespace bfile
