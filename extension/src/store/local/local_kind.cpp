// local_kind.cpp - local directories as a kind of store (see local_kind.h).
#include "store/local/local_kind.h"

#include "store/local/local_store.h"

#include <new>

namespace bfile {

namespace {

// Every scope of the local kind is the same: the local store, and nothing registered.
class LocalScope final : public KindScope {
  public:
    const Store &store() const override { return local_store(); }

    bool register_store(std::string_view, std::string_view, bool, std::string *error) override {
        *error = "a local directory takes no registration";
        return false;
    }

    bool set_credentials(std::string_view, std::shared_ptr<CredentialSource>) override {
        return false;
    }

    void keep_process_registrations() override {}

    void describe(std::vector<DescribedStore> *) const override {}
};

class LocalKind final : public StoreKind {
  public:
    bool claims(std::string_view) const override { return true; }

    // Any path names a directory; whether it is one is told when it is opened.
    const char *location_problem(std::string_view) const override { return nullptr; }

    const char *registered_form() const override { return nullptr; }

    // A local root is a directory that confine/ opens and keeps: no root of a kind.
    const char *make_root(std::string_view, std::shared_ptr<const KindRoot> *root) const override {
        root->reset();
        return nullptr;
    }

    KindScope &process_scope() const override {
        alignas(LocalScope) static unsigned char storage[sizeof(LocalScope)];
        static LocalScope *const instance = new (storage) LocalScope;
        return *instance;
    }

    std::unique_ptr<KindScope> connection_scope() const override {
        return std::make_unique<LocalScope>();
    }

    std::uint64_t generation() const override { return 0; }
};

} // namespace

const StoreKind &local_kind() {
    alignas(LocalKind) static unsigned char storage[sizeof(LocalKind)];
    static const LocalKind *const instance = new (storage) LocalKind;
    return *instance;
}

} // namespace bfile
