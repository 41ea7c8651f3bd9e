// policy.cpp - the process-wide policy and the policy in force (see policy.h).
#include "confine/policy.h"

#include "base/json_text.h"
#include "confine/beneath.h"

#include <new>

namespace bfile {

namespace {

// Appends the paths of roots as a JSON array of strings, or null for no roots.
void append_json_roots(std::string *out, const RootSet *roots) {
    // No roots at all gives null, which a reader can tell from the empty list that
    // describe_writable_roots writes when writing is off.
    if (roots == nullptr) {
        out->append("null");
        return;
    }
    out->push_back('[');
    for (std::size_t i = 0; i < roots->size(); ++i) {
        if (i > 0) {
            out->push_back(',');
        }
        append_json_string(out, (*roots)[i].path);
    }
    out->push_back(']');
}

std::atomic<unsigned> generation{0};

} // namespace

bool Policy::lock_roots(const std::vector<std::string_view> &paths, std::string *error,
                        const KindRootMaker *kinds) {
    // A connection passes null here to get the process's roots alone: its own current roots are
    // already applied by RootLock::lock when it narrows them.
    const RootBounds enclosing =
        scope_ == Scope::Connection ? current_bounds(nullptr) : RootBounds();
    if (!roots_.lock(paths, enclosing, error, kinds)) {
        return false;
    }
    // Moved only after the new roots are in place, so a thread that loads the new number also sees
    // them. A refused lock returns earlier and leaves the number alone.
    generation.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool Policy::set_writable_roots(const std::vector<std::string_view> &paths, std::string *error) {
    if (writing_off() || process_policy().writing_off()) {
        *error = "writing was turned off for good";
        return false;
    }
    // Checked after the refusal above, so a second call with no paths fails too. The flag leaves
    // any roots in writable_ as they were, so readers must test writing_off() before the roots.
    if (paths.empty()) {
        writing_off_.store(true, std::memory_order_release);
        return true;
    }
    // What a writable root must lie beneath: the locked roots in force, and for a
    // connection the process's writable roots.
    const Policy *connection = scope_ == Scope::Connection ? this : nullptr;
    RootBounds enclosing = current_bounds(connection);
    if (connection != nullptr) {
        if (auto process_writable = process_policy().writable_roots().current()) {
            // This pass gives the more specific error. A path that is beneath the roots but cannot
            // be opened goes on to lock_within, which gets the same set among enclosing.
            for (std::string_view path : paths) {
                if (place_directory(*process_writable, path).kind == Placement::Outside) {
                    *error = "root '" + std::string(path) +
                             "' is not beneath the process's writable roots";
                    return false;
                }
            }
            enclosing.push_back(std::move(process_writable));
        }
    }
    return writable_.lock_within(paths, enclosing, "the writable roots", error);
}

unsigned policy_generation() {
    return generation.load(std::memory_order_acquire);
}

Policy &process_policy() {
    // Placement new into static storage registers no destructor at exit, while the static
    // pointer's initialization makes the construction happen once, even with several threads
    // calling.
    alignas(Policy) static unsigned char storage[sizeof(Policy)];
    static Policy *const instance = new (storage) Policy(Policy::Scope::Process);
    return *instance;
}

RootBounds current_bounds(const Policy *connection) {
    RootBounds bounds;
    // A scope with nothing locked adds no set, so an empty result means unrestricted. Each shared
    // pointer keeps its set's descriptors open even if the scope is narrowed meanwhile.
    if (auto roots = process_policy().roots().current()) {
        bounds.push_back(std::move(roots));
    }
    if (connection != nullptr) {
        if (auto roots = connection->roots().current()) {
            bounds.push_back(std::move(roots));
        }
    }
    return bounds;
}

bool mappings_locked(const Policy *connection) {
    return process_policy().mappings_locked() ||
           (connection != nullptr && connection->mappings_locked());
}

std::string describe_policy(const Policy *connection, std::string_view more) {
    std::shared_ptr<const RootSet> process_roots = process_policy().roots().current();
    std::shared_ptr<const RootSet> roots;
    if (connection != nullptr) {
        roots = connection->roots().current();
    }
    // With /srv locked by the process and nothing by the connection, both members list /srv; once
    // the connection locks /srv/photos, "roots" lists that alone.
    if (!roots) {
        roots = process_roots;
    }
    std::string json = "{\"roots\":";
    append_json_roots(&json, roots.get());
    json.append(",\"process_roots\":");
    append_json_roots(&json, process_roots.get());
    json.append(",\"confinement\":\"").append(confinement_name(confinement_in_use()));
    json.append("\",\"mappings\":\"").append(mappings_locked(connection) ? "locked" : "open");
    // Appended unescaped, so more must already be valid JSON members with a leading comma.
    json.append("\"").append(more).append("}");
    return json;
}

std::string describe_writable_roots(const Policy *connection) {
    std::string json = ",\"writable_roots\":";
    const Policy &process = process_policy();
    // Comes before the roots, which may still be set after writing was turned off and would
    // otherwise be listed as writable.
    if (process.writing_off() || (connection != nullptr && connection->writing_off())) {
        return json.append("[]");
    }
    std::shared_ptr<const RootSet> roots;
    if (connection != nullptr) {
        roots = connection->writable_roots().current();
    }
    if (!roots) {
        roots = process.writable_roots().current();
    }
    append_json_roots(&json, roots.get());
    return json;
}

} // namespace bfile
