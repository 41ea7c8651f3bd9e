// web_kind.cpp - web folders as a kind of store (see web_kind.h).
#include "store/web/web_kind.h"

#include "store/web/web_location.h"
#include "store/web/web_registry.h"
#include "store/web/web_settings.h"
#include "store/web/web_store.h"

#include <new>
#include <utility>

namespace bfile {

namespace {

// A root "http(s)://HOST[:PORT]/PREFIX/": a location lies beneath it by scheme, host, port
// and prefix on a '/' boundary.
class WebRoot final : public KindRoot {
  public:
    explicit WebRoot(WebLocation location)
        : location_(std::move(location)), text_(location_.text()) {}

    const std::string &text() const override { return text_; }

    bool holds(std::string_view location) const override {
        WebLocation parsed;
        return parse_web_location(location, &parsed) == nullptr &&
               web_location_beneath(parsed, location_);
    }

  private:
    // Must stay declared before text_: the constructor moves its argument into this member and
    // then makes text_ from the member.
    WebLocation location_;
    std::string text_;
};

// The registrations of a scope and the store that reads them: a connection's own, whose
// store reads the process's too, or the process's.
class WebScope final : public KindScope {
  public:
    // The store of a connection gets the address of its own registry; the process's scope passes
    // null, as it has no connection's registrations to add.
    explicit WebScope(bool connection) : store_(connection ? &registry_ : nullptr) {}

    const Store &store() const override { return store_; }
    WebRegistry &registry() { return registry_; }

    bool register_store(std::string_view location, std::string_view settings, bool take_secrets,
                        std::string *error) override {
        WebLocation parsed;
        auto server = std::make_shared<WebServer>();
        // The settings are read only once the location has parsed, and whichever step fails has
        // written *error. Nothing reaches the registry before both succeed, so a refused
        // registration leaves the earlier ones as they were.
        if (!parse_web_registration(location, &parsed, error) ||
            !read_web_settings(settings, take_secrets, server.get(), error)) {
            return false;
        }
        registry_.add(parsed, std::move(server));
        return true;
    }

    // False both for a location that does not parse and for one that the registry does not know.
    bool set_credentials(std::string_view location,
                         std::shared_ptr<CredentialSource> source) override {
        WebLocation parsed;
        return parse_web_location(location, &parsed) == nullptr &&
               registry_.set_credentials(parsed, std::move(source));
    }

    void keep_process_registrations() override { store_.keep_process_registrations(); }

    void describe(std::vector<DescribedStore> *stores) const override { store_.describe(stores); }

  private:
    // Declared before store_, so that it is destroyed after it: a connection's store_ holds its
    // address.
    WebRegistry registry_;
    WebStore store_;
};

// Never destroyed: a connection may still close while the process exits.
WebScope &process_web_scope() {
    // Placement new into static storage means that no destructor is run at exit. The
    // initialisation of a local static runs once even when several threads arrive together, so
    // they all get the same scope.
    alignas(WebScope) static unsigned char storage[sizeof(WebScope)];
    static WebScope *const instance = new (storage) WebScope(false);
    return *instance;
}

class WebKind final : public StoreKind {
  public:
    bool claims(std::string_view location) const override { return is_web_location(location); }

    const char *location_problem(std::string_view location) const override {
        WebLocation parsed;
        return parse_web_location(location, &parsed);
    }

    const char *registered_form() const override { return kWebLocationForms.data(); }

    // *root is written only on success; on failure the text of the broken rule is returned and
    // *root keeps its value.
    const char *make_root(std::string_view text,
                          std::shared_ptr<const KindRoot> *root) const override {
        WebLocation parsed;
        if (const char *problem = parse_web_location(text, &parsed)) {
            return problem;
        }
        *root = std::make_shared<WebRoot>(std::move(parsed));
        return nullptr;
    }

    KindScope &process_scope() const override { return process_web_scope(); }

    // Each call makes a scope with an empty registry of its own, which the caller owns.
    std::unique_ptr<KindScope> connection_scope() const override {
        return std::make_unique<WebScope>(true);
    }

    std::uint64_t generation() const override { return web_registry_generation(); }
};

} // namespace

// Goes through the process's scope, so registrations made by way of the kind and lookups made here
// meet in one registry.
WebRegistry &process_web_registry() {
    return process_web_scope().registry();
}

// Built once in static storage and never destroyed, like the process's scope, so the reference
// stays valid during exit.
const StoreKind &web_kind() {
    alignas(WebKind) static unsigned char storage[sizeof(WebKind)];
    static const WebKind *const instance = new (storage) WebKind;
    return *instance;
}

} // namespace bfile
