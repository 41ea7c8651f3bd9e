// stores.cpp - the stores of every kind together (see stores.h), and the names of the kinds
// of entries (store.h).
#include "store/stores.h"

#include "base/names.h"
#include "store/kinds.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace bfile {

namespace {

struct Added {
    std::mutex mutex;
    std::vector<std::shared_ptr<const Store>> stores; // oldest first
    std::atomic<bool> any{false};                     // spares the mutex while none is added
};

// Never destroyed: a connection may still close while the process exits.
Added &added() {
    alignas(Added) static unsigned char storage[sizeof(Added)];
    static Added *const instance = new (storage) Added;
    return *instance;
}

// The index in store_kinds() of the kind that claims location: the first that does, the
// local kind (the last) where no other does.
std::size_t kind_of(std::string_view location) {
    const std::vector<const StoreKind *> &kinds = store_kinds();
    std::size_t kind = 0;
    while (!kinds[kind]->claims(location) && kind + 1 < kinds.size()) {
        ++kind;
    }
    return kind;
}

// Tells whether kind (an index in store_kinds()) is the local kind's.
bool is_local_kind(std::size_t kind) {
    return kind + 1 == store_kinds().size();
}

// Adds the forms of a kind's registered_form() (joined by " or ") to *forms.
void add_forms(std::string_view joined, std::vector<std::string_view> *forms) {
    constexpr std::string_view kOr = " or ";
    for (std::size_t at = joined.find(kOr); at != std::string_view::npos; at = joined.find(kOr)) {
        forms->push_back(joined.substr(0, at));
        joined.remove_prefix(at + kOr.size());
    }
    forms->push_back(joined);
}

// forms as a list in words: "A", "A or B", "A, B or C".
std::string listed(const std::vector<std::string_view> &forms) {
    std::string text;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        text.append(i == 0 ? "" : i + 1 == forms.size() ? " or " : ", ").append(forms[i]);
    }
    return text;
}

// The kinds' roots, made by the first kind that claims a root's text.
class KindRoots final : public KindRootMaker {
  public:
    bool make(std::string_view text, std::shared_ptr<const KindRoot> *root,
              const char **problem) const override {
        *problem = store_kinds()[kind_of(text)]->make_root(text, root);
        return *problem != nullptr || *root != nullptr;
    }
};

} // namespace

StoreScopes::StoreScopes() {
    for (const StoreKind *kind : store_kinds()) {
        owned_.push_back(kind->connection_scope());
        scopes_.push_back(owned_.back().get());
    }
}

StoreScopes::StoreScopes(ProcessScopes) {
    for (const StoreKind *kind : store_kinds()) {
        scopes_.push_back(&kind->process_scope());
    }
}

bool StoreScopes::register_store(std::string_view location, std::string_view settings,
                                 bool take_secrets, std::string *error) {
    const std::vector<const StoreKind *> &kinds = store_kinds();
    std::vector<std::string_view> forms;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const char *form = kinds[i]->registered_form();
        if (form == nullptr) {
            continue;
        }
        if (kinds[i]->claims(location)) {
            return scopes_[i]->register_store(location, settings, take_secrets, error);
        }
        add_forms(form, &forms);
    }
    *error = "the location must be " + listed(forms);
    return false;
}

bool StoreScopes::set_credentials(std::string_view location,
                                  std::shared_ptr<CredentialSource> source) {
    return scopes_[kind_of(location)]->set_credentials(location, std::move(source));
}

void StoreScopes::keep_process_registrations() {
    for (KindScope *scope : scopes_) {
        scope->keep_process_registrations();
    }
}

std::string StoreScopes::describe() const {
    std::vector<DescribedStore> stores;
    for (const KindScope *scope : scopes_) {
        scope->describe(&stores);
    }
    std::stable_sort(
        stores.begin(), stores.end(),
        [](const DescribedStore &a, const DescribedStore &b) { return a.first < b.first; });
    std::string json = ",\"stores\":[";
    for (std::size_t i = 0; i < stores.size(); ++i) {
        json.append(i == 0 ? "" : ",").append(stores[i].second);
    }
    return json.append("]");
}

KindScope &StoreScopes::scope_of(const StoreKind &kind) {
    const std::vector<const StoreKind *> &kinds = store_kinds();
    const auto found = std::find(kinds.begin(), kinds.end(), &kind);
    return *scopes_[static_cast<std::size_t>(found - kinds.begin())];
}

StoreScopes &process_stores() {
    alignas(StoreScopes) static unsigned char storage[sizeof(StoreScopes)];
    static StoreScopes *const instance = new (storage) StoreScopes(StoreScopes::ProcessScopes());
    return *instance;
}

const Store &store_for(std::string_view location, const StoreScopes *connection) {
    const std::size_t kind = kind_of(location);
    if (connection != nullptr && !is_local_kind(kind)) {
        return connection->scopes_[kind]->store();
    }
    Added &stores = added();
    if (stores.any.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(stores.mutex);
        for (auto store = stores.stores.rbegin(); store != stores.stores.rend(); ++store) {
            if ((*store)->serves(location)) {
                return **store; // kept for the life of the process
            }
        }
    }
    return store_kinds()[kind]->process_scope().store();
}

const char *location_problem(std::string_view dir) {
    if (const char *problem = directory_problem(dir)) {
        return problem;
    }
    return store_kinds()[kind_of(dir)]->location_problem(dir);
}

const KindRootMaker &kind_roots() {
    alignas(KindRoots) static unsigned char storage[sizeof(KindRoots)];
    static const KindRoots *const instance = new (storage) KindRoots;
    return *instance;
}

std::uint64_t stores_generation() {
    std::uint64_t generation = 0;
    for (const StoreKind *kind : store_kinds()) {
        generation += kind->generation();
    }
    return generation;
}

void add_store(std::shared_ptr<const Store> store) {
    Added &stores = added();
    std::lock_guard<std::mutex> guard(stores.mutex);
    stores.stores.push_back(std::move(store));
    stores.any.store(true, std::memory_order_release);
}

const char *type_name(FileInfo::Type type) {
    switch (type) {
    case FileInfo::Type::File:
        return "file";
    case FileInfo::Type::Directory:
        return "directory";
    case FileInfo::Type::Link:
        return "link";
    case FileInfo::Type::Other:
        return "other";
    }
    return "other";
}

} // namespace bfile
