// web_settings.cpp - the settings of a web folder's registration (see web_settings.h).
#include "store/web/web_settings.h"

#include "store/kind_settings.h"

#include <set>
#include <vector>

namespace bfile {

namespace {

// The largest whole_file_max_bytes, 1 GiB: a file fetched whole is held in memory.
constexpr std::int64_t kLargestWholeFileBytes = std::int64_t{1} << 30;

// The names under which a host might try to give a token in the settings.
bool is_secret(const std::string &key) {
    return key == "token" || key == "bearer_token" || key == "authorization" || key == "password" ||
           key == "access_key_id" || key == "secret_access_key" || key == "session_token";
}

// Stores one member by its key. The last branch handles "credentials" without testing for it and
// relies on kKnown to keep other keys out, so a new setting needs both an entry in kKnown and a
// branch above that one, or its value is read as "none" or "callback".
bool take_member(const SettingsMember &member, WebServer *server, std::string *error) {
    const std::string &key = member.key;
    if (key == "connect_timeout_ms") {
        return integer_member(member, 1, 600000, &server->connect_timeout_ms, error);
    }
    if (key == "request_timeout_ms") {
        return integer_member(member, 1, 600000, &server->request_timeout_ms, error);
    }
    if (key == "retries") {
        return integer_member(member, 0, 10, &server->retries, error);
    }
    if (key == "whole_file_max_bytes") {
        return integer_member(member, 0, kLargestWholeFileBytes, &server->whole_file_max_bytes,
                              error);
    }
    if (key == "ca_file") {
        // Empty text is refused because an empty ca_file already means the system's certificates.
        // A NUL is refused because the session passes the path to libcurl as a C string, which
        // would end there and name a different file.
        if (member.type != "text" || member.text.empty() ||
            member.text.find('\0') != std::string::npos) {
            *error = must_be(key, "the path of a PEM file");
            return false;
        }
        server->ca_file = member.text;
        return true;
    }
    if (member.type != "text" || (member.text != "none" && member.text != "callback")) {
        *error = must_be(key, "\"none\" or \"callback\"");
        return false;
    }
    server->callback = member.text == "callback";
    return true;
}

} // namespace

bool read_web_settings(std::string_view settings, bool take_secrets, WebServer *server,
                       std::string *error) {
    std::vector<SettingsMember> members;
    if (!read_settings_members(settings, &members, error)) {
        return false;
    }
    // Runs over the whole list before any value is stored, so a secret is reported ahead of other
    // faults in the members: {"colour": 1, "token": "x"} gets the message about tokens, not the
    // one about an unknown setting.
    for (const SettingsMember &member : members) {
        if (is_secret(member.key)) {
            *error = take_secrets ? "a web folder's token is not a setting; use \"credentials\": "
                                    "\"callback\" and sqlite3_bfile_store_credentials"
                                  : "secrets are not taken in SQL; use \"credentials\": "
                                    "\"callback\" and sqlite3_bfile_store_credentials";
            return false;
        }
    }
    static const std::set<std::string> kKnown = {
        "connect_timeout_ms",   "request_timeout_ms", "retries", "ca_file",
        "whole_file_max_bytes", "credentials"};
    *server = WebServer();
    // *server has just been reset, so {"retries": 5} leaves connect_timeout_ms at 5000. Values are
    // stored as they are taken, so after a false return *server may be partly filled.
    const auto take = [&](const SettingsMember &member) {
        return take_member(member, server, error);
    };
    return take_settings_members(members, kKnown, take, error);
}

} // namespace bfile
