// magic_database.cpp - the choice of magic database and its loading (see
// magic_database.h).
#include "content/magic_database.h"

#include <magic.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace bfile {

namespace {

// The process's choice, made by any thread.
struct ProcessChoice {
    std::mutex mutex;
    MagicPath path; // under mutex
    std::atomic<unsigned> generation{0};
};

// Never destroyed, so that a connection still used while the process exits finds it.
ProcessChoice &process_choice() {
    alignas(ProcessChoice) static unsigned char storage[sizeof(ProcessChoice)];
    static ProcessChoice *const instance = new (storage) ProcessChoice;
    return *instance;
}

} // namespace

void MagicClose::operator()(magic_set *cookie) const {
    magic_close(cookie);
}

std::string magic_failure(magic_set *cookie, const char *what) {
    const char *message = magic_error(cookie);
    std::string text(what);
    if (message != nullptr) {
        text.append(": ").append(message);
    } else if (magic_errno(cookie) != 0) {
        text.append(": ").append(std::strerror(magic_errno(cookie)));
    }
    return text;
}

MagicCookie load_magic_database(const MagicPath &path, std::string *error) {
    // MAGIC_ERROR: a failure is reported as one, not as a description of the file.
    MagicCookie cookie(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR));
    if (!cookie) {
        // With flags as fixed as these, libmagic fails to start only for want of memory.
        throw std::bad_alloc();
    }
    if (magic_load(cookie.get(), path ? path->c_str() : nullptr) != 0) {
        *error = magic_failure(cookie.get(), "cannot load the magic database");
        return nullptr;
    }
    return cookie;
}

bool choose_process_magic_database(const MagicPath &path, std::string *error) {
    if (path && !load_magic_database(path, error)) {
        return false;
    }
    MagicPath chosen = path;
    ProcessChoice &process = process_choice();
    const std::lock_guard<std::mutex> lock(process.mutex);
    process.path = std::move(chosen);
    process.generation.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

unsigned process_magic_generation() {
    return process_choice().generation.load(std::memory_order_acquire);
}

ProcessMagic process_magic_database() {
    ProcessChoice &process = process_choice();
    const std::lock_guard<std::mutex> lock(process.mutex);
    return ProcessMagic{process.path, process.generation.load(std::memory_order_relaxed)};
}

} // namespace bfile
