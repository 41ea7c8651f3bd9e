// web_store.cpp - web-folder places (see web_store.h).
#include "store/web/web_store.h"

#include "base/json_text.h"
#include "confine/locked_roots.h"
#include "store/web/web_file.h"

#include <functional>
#include <string>

namespace bfile {

namespace {

// Turns a web-folder location into a place whose files are checked with HTTP HEADs, and reports
// the registrations in force. WebStore::place parses the location, applies the root bounds and
// finds the registration that serves it; the WebPlace it makes keeps the parsed location and that
// registration's client, or null. Look-ups, status and opens all go through head, which maps the
// name to a URL before asking the client. place and describe both pass process_until_ to the
// registry, so they agree on which process registrations count.
class WebPlace final : public Place {
  public:
    WebPlace(std::string text, WebLocation location, std::shared_ptr<WebClient> client,
             bool refused)
        : Place(std::move(text)), location_(std::move(location)), client_(std::move(client)),
          refused_(refused) {}

    bool refused() const override { return refused_; }

    Answer look_up(const std::string &name, FileInfo *info, PlaceMemory *) const override {
        FileVersion version;
        std::string url;
        Answer answer = head(name, &url, &version);
        if (answer.found()) {
            *info = file_info(url, version);
        }
        return answer;
    }

    Answer open(const std::string &name, std::unique_ptr<RandomAccessFile> *file, FileInfo *info,
                PlaceMemory *) const override {
        FileVersion version;
        std::string url;
        Answer answer = head(name, &url, &version);
        if (answer.found()) {
            // version goes in by pointer, so *info is filled only after the open, from what
            // version holds by then.
            answer = open_web_file(client_, url, &version, file);
        }
        if (answer.found() && info != nullptr) {
            *info = file_info(url, version);
        }
        return answer;
    }

    Answer status(const std::string &name, PlaceMemory *) const override {
        FileVersion version;
        std::string url;
        return head(name, &url, &version);
    }

    Answer list(bool, std::unique_ptr<Listing> *) const override {
        Answer refusal{Outcome::Failed, "is a web folder, which cannot be listed"};
        refusal.of_place = true;
        return refusal;
    }

  private:
    // What a HEAD of name's URL (*url set) answers.
    Answer head(const std::string &name, std::string *url, FileVersion *version) const {
        // place leaves client_ null for a refused location as well as for an unregistered one, so
        // neither can send a request.
        if (!client_) {
            return {Outcome::Offline, "no web folder is registered for '" + location_.text() + "'"};
        }
        std::string path;
        if (!web_url_path(location_, name, &path)) {
            return {Outcome::Missing, {}}; // the folder itself, no file
        }
        *url = location_.origin() + path;
        return client_->head(*url, version, client_->deadline());
    }

    static FileInfo file_info(const std::string &url, const FileVersion &version) {
        FileInfo info;
        info.type = FileInfo::Type::File;
        info.size = version.size;
        info.mtime = version.mtime;
        info.has_mode = false;
        // Names such as "a//b" and "a/b" map to one URL and so share this number. std::hash
        // promises equal results only within one run of the program, so the number must not be
        // stored.
        info.inode = std::hash<std::string>()(url); // one URL, one file
        return info;
    }

    WebLocation location_;
    std::shared_ptr<WebClient> client_; // null when no registration serves the place
    bool refused_;
};

} // namespace

bool WebStore::serves(std::string_view location) const {
    return is_web_location(location);
}

void WebStore::describe(std::vector<DescribedStore> *stores) const {
    const std::vector<WebRegistration> in_force = WebRegistry::in_force(
        connection_, process_web_registry(), process_until_.load(std::memory_order_acquire));
    for (const WebRegistration &registration : in_force) {
        const WebServer &server = *registration.server;
        std::string location = registration.location.text();
        std::string json = "{\"location\":";
        append_json_string(&json, location);
        // A registration that asks for the callback shows "callback" even while no credential
        // source is set.
        json.append(",\"credentials\":\"")
            .append(server.callback || server.credentials ? "callback" : "none")
            .append("\",\"connect_timeout_ms\":")
            .append(std::to_string(server.connect_timeout_ms))
            .append(",\"request_timeout_ms\":")
            .append(std::to_string(server.request_timeout_ms))
            .append(",\"retries\":")
            .append(std::to_string(server.retries));
        if (!server.ca_file.empty()) {
            json.append(",\"ca_file\":");
            append_json_string(&json, server.ca_file);
        }
        json.append(",\"whole_file_max_bytes\":")
            .append(std::to_string(server.whole_file_max_bytes))
            .append("}");
        stores->emplace_back(std::move(location), std::move(json));
    }
}

std::shared_ptr<const Place> WebStore::place(std::string location, const RootBounds &bounds,
                                             bool) const {
    WebLocation parsed;
    // A directory that breaks the rules never reaches here: BFILE_DIRECTORY's rows that
    // do count as not mapped.
    const bool valid = parse_web_location(location, &parsed) == nullptr;
    const bool refused = !valid || !kind_within_bounds(bounds, location);
    std::shared_ptr<WebClient> client;
    if (!refused) {
        // The acquire load pairs with the release store in keep_process_registrations; until that
        // is called the limit is the largest 64-bit value, which shuts out no registration.
        const WebRegistration registration =
            WebRegistry::serving_in(connection_, process_web_registry(),
                                    process_until_.load(std::memory_order_acquire), parsed);
        if (registration.server) {
            client = clients_.client_for(registration.server);
        }
    }
    return std::make_shared<WebPlace>(std::move(location), std::move(parsed), std::move(client),
                                      refused);
}

} // namespace bfile
