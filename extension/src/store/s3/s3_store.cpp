// s3_store.cpp - object-store places (see s3_store.h).
#include "store/s3/s3_store.h"

#include "base/json_text.h"
#include "confine/locked_roots.h"
#include "store/s3/s3_file.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace bfile {

namespace {

using Clock = std::chrono::steady_clock;

// The most HEAD answers a place keeps; it forgets them all when a new one would pass it.
constexpr std::size_t kMaxHeadAnswers = 1024;

// One directory of a bucket. look_up, open and status go through head, which may answer from
// kept_; open_to_read asks the server directly and neither reads nor fills kept_. Without a
// client, these and list answer Offline before anything is sent.
class S3Place final : public Place {
  public:
    S3Place(std::string text, S3Location location, std::shared_ptr<S3Client> client, bool refused,
            bool keep_answers, int page_keys)
        : Place(std::move(text)), location_(std::move(location)), client_(std::move(client)),
          refused_(refused), keep_answers_(keep_answers), page_keys_(page_keys) {}

    bool refused() const override { return refused_; }

    const char *name_problem(const std::string &name) const override {
        std::string key;
        // object_key also fails for a name that maps to an empty key; that is no fault of the
        // name, so nullptr is given and the later calls answer Missing.
        if (!object_key(location_, name, &key) && !key_is_empty(name)) {
            return "the object key is longer than 1,024 bytes";
        }
        return nullptr;
    }

    Answer look_up(const std::string &name, FileInfo *info, PlaceMemory *) const override {
        FileVersion object;
        std::string key;
        Answer answer = head(name, &key, &object);
        if (answer.found()) {
            *info = file_info(key, object);
        }
        return answer;
    }

    Answer open(const std::string &name, std::unique_ptr<RandomAccessFile> *file, FileInfo *info,
                PlaceMemory *) const override {
        FileVersion object;
        std::string key;
        Answer answer = head(name, &key, &object);
        if (answer.found()) {
            // file_info has to read key and object before they are moved into the file below.
            // Unlike in look_up, info may be null here.
            if (info != nullptr) {
                *info = file_info(key, object);
            }
            *file = s3_file(client_, location_.bucket, std::move(key), std::move(object));
        }
        return answer;
    }

    // One GET answers the open and brings the first bytes: no HEAD before it.
    Answer open_to_read(const std::string &name, std::unique_ptr<RandomAccessFile> *file,
                        FileInfo *info, bool whole, PlaceMemory *) const override {
        if (!client_) {
            return unregistered();
        }
        // The mapping is done here because head, which does it for the other calls, is not used.
        // key is passed on without a move, since file_info still needs it after the open.
        std::string key;
        if (!object_key(location_, name, &key)) {
            return no_key(name);
        }
        FileVersion object;
        Answer answer = open_object_reading(client_, location_.bucket, key, whole, file, &object);
        if (answer.found() && info != nullptr) {
            *info = file_info(key, object);
        }
        return answer;
    }

    // Drops the version, but head may keep it: in a place that keeps answers, a look_up of the
    // same name soon after needs no second request.
    Answer status(const std::string &name, PlaceMemory *) const override {
        FileVersion object;
        std::string key;
        return head(name, &key, &object);
    }

    Answer list(bool recursive, std::unique_ptr<Listing> *listing) const override {
        if (!client_) {
            return unregistered();
        }
        *listing = s3_listing(client_, location_, recursive, page_keys_,
                              static_cast<std::size_t>(client_->endpoint().max_list_entries));
        return Answer();
    }

  private:
    struct Kept {
        Answer answer;
        FileVersion info;
        Clock::time_point when;
    };

    // A name of "." components alone names the place itself, never an object.
    static bool key_is_empty(const std::string &name) {
        // An empty name counts as well, since no character other than '.' and '/' is found in it.
        return name.find_first_not_of("./") == std::string::npos;
    }

    // What a name that maps to no key answers: "." alone names no object.
    static Answer no_key(const std::string &name) {
        // Called only after object_key has failed, so the name's characters are enough to tell the
        // two outcomes apart.
        if (key_is_empty(name)) {
            return Answer{Outcome::Missing, {}};
        }
        return Answer{Outcome::Failed, "the object key is longer than 1,024 bytes"};
    }

    Answer unregistered() const {
        return Answer{Outcome::Offline,
                      "no object store is registered for '" + location_.text() + "'"};
    }

    // What a HEAD of name's key answers (*key set), or what it answered less than
    // kHeadAnswerAge ago.
    Answer head(const std::string &name, std::string *key, FileVersion *info) const {
        if (!client_) {
            return unregistered();
        }
        if (!object_key(location_, name, key)) {
            return no_key(name);
        }
        // Taken before the request and stored with the answer, so the age includes the time the
        // request took: an answer that needed 0.4 s is used for about 0.6 s more.
        const Clock::time_point now = Clock::now();
        if (keep_answers_) {
            // The lock is released before the request below, so a slow server does not hold up
            // other threads at mutex_. Two threads that miss the same key may each send a HEAD,
            // and the later one to finish overwrites the entry.
            std::lock_guard<std::mutex> guard(mutex_);
            auto kept = kept_.find(*key);
            // An entry past its age is left in the map; the next answer worth keeping for that key
            // replaces it.
            if (kept != kept_.end() && now - kept->second.when < kHeadAnswerAge) {
                *info = kept->second.info;
                return kept->second.answer;
            }
        }
        Answer answer = client_->head(location_.bucket, *key, info, client_->deadline());
        // Found and Missing tell something about the object and are kept. Other outcomes are not,
        // so the next call asks the server again.
        if (keep_answers_ && (answer.found() || answer.outcome == Outcome::Missing)) {
            std::lock_guard<std::mutex> guard(mutex_);
            // Clearing before the insertion keeps the map at 1024 entries or fewer. Forgetting
            // costs only repeated requests.
            if (kept_.size() >= kMaxHeadAnswers) {
                kept_.clear();
            }
            kept_[*key] = Kept{answer, *info, now};
        }
        return answer;
    }

    // The inode is made from the key and not from the name, so "a/b" and "a/./b", which map to one
    // key, show as the same file.
    FileInfo file_info(const std::string &key, const FileVersion &object) const {
        FileInfo info;
        info.type = FileInfo::Type::File;
        info.size = object.size;
        info.mtime = object.mtime;
        info.has_mode = false;
        // One key of one bucket is one object.
        info.inode = std::hash<std::string>()(location_.bucket + '/' + key);
        return info;
    }

    S3Location location_;
    std::shared_ptr<S3Client> client_; // null when no registration serves the place
    // When true, client_ is null too, as place looks for a registration only for locations it does
    // not refuse.
    bool refused_;
    bool keep_answers_;
    int page_keys_;
    // Guards kept_ alone; the other members are not changed after construction. Both are mutable
    // because the const methods of Place fill the map.
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, Kept> kept_;
};

} // namespace

bool S3Store::serves(std::string_view location) const {
    return is_s3_location(location);
}

void S3Store::describe(std::vector<DescribedStore> *stores) const {
    // process_until_ limits the process's registrations here just as in place, so the list shows
    // what new places would use.
    const std::vector<S3Registration> in_force = S3Registry::in_force(
        connection_, process_s3_registry(), process_until_.load(std::memory_order_acquire));
    for (const S3Registration &registration : in_force) {
        const S3Endpoint &endpoint = *registration.server;
        std::string json = "{\"location\":";
        std::string location = registration.location.text();
        append_json_string(&json, location);
        json.append(",\"endpoint\":");
        append_json_string(&json, endpoint.endpoint);
        json.append(",\"region\":");
        append_json_string(&json, endpoint.region);
        // An endpoint without credentials is shown as "none". The kind is appended without
        // escaping, so kind() must give a plain word free of quotes and backslashes.
        json.append(",\"credentials\":\"")
            .append(endpoint.credentials ? endpoint.credentials->kind() : "none")
            .append("\"");
        json.append(",\"max_list_entries\":").append(std::to_string(endpoint.max_list_entries));
        json.append(",\"max_object_size\":").append(std::to_string(endpoint.max_object_size));
        json.append("}");
        stores->emplace_back(std::move(location), std::move(json));
    }
}

// Gives a place in every case: one that is refused or that no registration serves simply has no
// client. The registration is chosen once, here, so a place that already exists keeps its client
// when the location is registered anew.
std::shared_ptr<const Place> S3Store::place(std::string location, const RootBounds &bounds,
                                            bool keep_open) const {
    S3Location parsed;
    // A directory that breaks the rules never reaches here: BFILE_DIRECTORY's rows that
    // do count as not mapped.
    const bool valid = parse_s3_location(location, &parsed) == nullptr;
    // The order matters: the bounds are consulted only for a location that parsed.
    const bool refused = !valid || !kind_within_bounds(bounds, location);
    std::shared_ptr<S3Client> client;
    if (!refused) {
        // process_until_ starts at the largest 64-bit value, which lets every sequence through. If
        // keep_process_registrations ran when the generation was 7, a process registration
        // numbered 8 is passed over.
        const S3Registration registration =
            S3Registry::serving_in(connection_, process_s3_registry(),
                                   process_until_.load(std::memory_order_acquire), parsed);
        if (registration.server) {
            client = clients_.client_for(registration.server);
        }
    }
    return std::make_shared<S3Place>(std::move(location), std::move(parsed), std::move(client),
                                     refused, keep_open, list_page_keys_);
}

} // namespace bfile
