// callback_credentials.cpp - keys from a host's callback (see callback_credentials.h).
#include "capi/callback_credentials.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <optional>

namespace bfile::api {

namespace {

// Takes a string that the callback allocated with sqlite3_malloc, wiping and freeing it.
std::string take(char *text) {
    // A string that the callback left unset becomes empty, which credentials() refuses for the key
    // id and the secret but accepts for the token.
    if (text == nullptr) {
        return std::string();
    }
    std::string taken(text);
    std::memset(text, 0, taken.size());
    sqlite3_free(text);
    return taken;
}

class CallbackCredentials final : public CredentialSource {
  public:
    CallbackCredentials(CredentialCallback callback, void *arg, void (*destroy)(void *))
        : callback_(callback), arg_(arg), destroy_(destroy) {}
    // Runs when the last shared_ptr to the source goes, so arg stays usable for as long as a
    // client can still ask for keys.
    ~CallbackCredentials() override {
        if (destroy_ != nullptr) {
            destroy_(arg_);
        }
    }
    CallbackCredentials(const CallbackCredentials &) = delete;
    CallbackCredentials &operator=(const CallbackCredentials &) = delete;

    // Several connections' clients may share one registration's source.
    Answer credentials(bool refresh, Credentials *credentials) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!kept_ || refresh) {
            kept_.reset();
            char *key_id = nullptr;
            char *secret = nullptr;
            char *token = nullptr;
            const int rc = callback_(arg_, refresh ? 1 : 0, &key_id, &secret, &token);
            Credentials given{take(key_id), take(secret), take(token)};
            if (rc != SQLITE_OK) {
                return Answer{Outcome::Denied, "the credentials callback gave no keys"};
            }
            // Each kind judges what it needs of them (a key and its secret, or a token);
            // what serves none is asked for again at the next request.
            if (!(given.key_id.empty() || given.secret.empty()) || !given.token.empty()) {
                kept_ = given;
            }
            *credentials = std::move(given);
            return Answer();
        }
        *credentials = *kept_;
        return Answer();
    }

    const char *kind() const override { return "callback"; }

  private:
    CredentialCallback callback_;
    void *arg_;
    void (*destroy_)(void *);
    std::mutex mutex_;
    std::optional<Credentials> kept_;
};

} // namespace

std::shared_ptr<CredentialSource> callback_credentials(CredentialCallback callback, void *arg,
                                                       void (*destroy)(void *)) {
    try {
        return std::make_shared<CallbackCredentials>(callback, arg, destroy);
    } catch (const std::bad_alloc &) {
        // The allocation failed before a source existed, so no destructor will hand arg to
        // destroy; doing it here keeps it to exactly one call.
        if (destroy != nullptr) {
            destroy(arg);
        }
        throw;
    }
}

} // namespace bfile::api
