// s3_kind.cpp - S3 buckets as a kind of store (see s3_kind.h).
#include "store/s3/s3_kind.h"

#include "store/s3/s3_location.h"
#include "store/s3/s3_settings.h"

#include <new>
#include <utility>

namespace bfile {

namespace {

// A root "s3://BUCKET/PREFIX/": a location lies beneath it when the same bucket's prefix
// starts with the root's on a '/' boundary.
class S3Root final : public KindRoot {
  public:
    explicit S3Root(S3Location location)
        : location_(std::move(location)), text_(location_.text()) {}

    const std::string &text() const override { return text_; }

    bool holds(std::string_view location) const override {
        S3Location parsed;
        return parse_s3_location(location, &parsed) == nullptr &&
               s3_location_beneath(parsed, location_);
    }

  private:
    S3Location location_;
    std::string text_;
};

// The registrations of a scope and the store that reads them: a connection's own, whose
// store reads the process's too, or the process's.
class S3Scope final : public KindScope {
  public:
    explicit S3Scope(bool connection) : store_(connection ? &registry_ : nullptr) {}

    const Store &store() const override { return store_; }
    S3Store &s3_store() { return store_; }
    S3Registry &registry() { return registry_; }

    bool register_store(std::string_view location, std::string_view settings, bool take_secrets,
                        std::string *error) override {
        return register_s3_store(registry_, location, settings, take_secrets, error);
    }

    bool set_credentials(std::string_view location,
                         std::shared_ptr<CredentialSource> source) override {
        S3Location parsed;
        return parse_s3_location(location, &parsed) == nullptr &&
               registry_.set_credentials(parsed, std::move(source));
    }

    void keep_process_registrations() override { store_.keep_process_registrations(); }

    void describe(std::vector<DescribedStore> *stores) const override { store_.describe(stores); }

  private:
    S3Registry registry_;
    S3Store store_;
};

// Never destroyed: a connection may still close while the process exits.
S3Scope &process_s3_scope() {
    alignas(S3Scope) static unsigned char storage[sizeof(S3Scope)];
    static S3Scope *const instance = new (storage) S3Scope(false);
    return *instance;
}

class S3Kind final : public StoreKind {
  public:
    bool claims(std::string_view location) const override { return is_s3_location(location); }

    const char *location_problem(std::string_view location) const override {
        S3Location parsed;
        return parse_s3_location(location, &parsed);
    }

    const char *registered_form() const override { return "s3://BUCKET/[PREFIX/]"; }

    const char *make_root(std::string_view text,
                          std::shared_ptr<const KindRoot> *root) const override {
        S3Location parsed;
        if (const char *problem = parse_s3_location(text, &parsed)) {
            return problem;
        }
        *root = std::make_shared<S3Root>(std::move(parsed));
        return nullptr;
    }

    KindScope &process_scope() const override { return process_s3_scope(); }

    std::unique_ptr<KindScope> connection_scope() const override {
        return std::make_unique<S3Scope>(true);
    }

    std::uint64_t generation() const override { return s3_registry_generation(); }
};

} // namespace

S3Registry &process_s3_registry() {
    return process_s3_scope().registry();
}

const StoreKind &s3_kind() {
    alignas(S3Kind) static unsigned char storage[sizeof(S3Kind)];
    static const S3Kind *const instance = new (storage) S3Kind;
    return *instance;
}

S3Store &s3_store_of(KindScope &scope) {
    return static_cast<S3Scope &>(scope).s3_store();
}

} // namespace bfile
