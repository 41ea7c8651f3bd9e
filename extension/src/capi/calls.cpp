// calls.cpp - the C interface of bfile.h, inside the namespace bfile::api.
//
// Every call checks its arguments first, writes its out-values whenever their pointer is
// not null, treats a null handle as an empty file, and lets no exception out: running out
// of memory gives SQLITE_NOMEM. What each answer of a store gives is in
// connection/call_results.h. A call on a handle keeps on it why it failed, for
// sqlite3_bfile_errmsg, and forgets it when it succeeds.
#include "capi/api.h"

#include "base/guard.h"
#include "base/quoted_text.h"
#include "base/value.h"
#include "capi/bfile_handle.h"
#include "capi/callback_credentials.h"
#include "connection/call_results.h"
#include "connection/connection_state.h"
#include "content/magic_database.h"
#include "sql/load.h"
#include "sql/schema_use.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bfile::api {

namespace {

// Holds a connection's mutex for a scope. The SQL functions use the connection's state
// while a statement steps, under this mutex; a C call that uses the same state from
// another thread, on a connection shared by threads, must hold it too. Without a mutex
// (SQLite built or opened single-thread or multi-thread) it does nothing.
class ConnectionLock {
  public:
    explicit ConnectionLock(sqlite3 *db) : mutex_(sqlite3_db_mutex(db)) {
        sqlite3_mutex_enter(mutex_);
    }
    ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
    ConnectionLock(const ConnectionLock &) = delete;
    ConnectionLock &operator=(const ConnectionLock &) = delete;

  private:
    sqlite3_mutex *mutex_;
};

// Resolves alias on the statement's connection: through the connection's cache when the
// extension is loaded into it, else with a statement of its own.
ResolvedAlias resolve_alias(sqlite3 *db, std::string_view alias) {
    if (std::shared_ptr<ConnectionState> state = find_state(db)) {
        return state->resolve(alias);
    }
    // Without the connection's cache each handle would hold a directory descriptor of its
    // own from now on: it opens the directory when it needs it instead.
    return resolve_alias_uncached(db, alias, current_bounds(nullptr), false);
}

// The texts of sqlite3_bfile_errmsg that no handle keeps.
constexpr char kNullHandle[] = "sqlite3_bfile_errmsg: the handle is null (the handle of an SQL "
                               "NULL), which keeps no reason";
constexpr char kNoMemory[] = "out of memory";

// Gives SQLITE_OK for a call on file (not null) that asked no store, forgetting why an
// earlier call failed.
int succeed(sqlite3_bfile *file) {
    file->failed = false;
    file->reason.clear();
    return SQLITE_OK;
}

// Keeps on file (not null) that the call failed, and why: "CALL: why". Memory that runs
// out here leaves the reason empty, which sqlite3_bfile_errmsg then tells; the call's
// result code stays what the call decided.
void keep_reason(sqlite3_bfile *file, const char *call, std::string_view why) noexcept {
    file->failed = true;
    file->reason.clear();
    guarded_call([&] {
        file->reason.append(call).append(": ").append(why.empty() ? "unexpected internal error"
                                                                  : why);
        return SQLITE_OK;
    });
}

// Runs body(&why), a call on file (not null) that gives a result code and, for
// SQLITE_ERROR, says why in *why; keeps the reason on file when the call fails and forgets
// it when the call succeeds. Gives body's result code, or SQLITE_NOMEM for memory that ran
// out in body.
template <typename Body> int on_handle(sqlite3_bfile *file, const char *call, Body &&body) {
    std::string why;
    const int rc = guarded_call([&] { return body(&why); });
    if (rc == SQLITE_OK) {
        return succeed(file);
    }
    if (rc == SQLITE_NOMEM) {
        file->failed = true;
        file->reason.clear(); // errmsg: out of memory
    } else {
        keep_reason(file, call, why);
    }
    return rc;
}

// Gives SQLITE_ERROR for an argument that call refuses, keeping why on file when there is
// one.
int refuse(sqlite3_bfile *file, const char *call, const char *why) {
    if (file != nullptr) {
        keep_reason(file, call, why);
    }
    return SQLITE_ERROR;
}

// The result code of a call of kind for an answer about file: SQLITE_OK for its value and
// for a file that is not there, SQLITE_ERROR for an error, with its text in *why.
int code_of(CallKind kind, const Answer &answer, const sqlite3_bfile &file, std::string *why) {
    if (verdict(kind, answer.outcome) != Verdict::Error) {
        return SQLITE_OK;
    }
    // A look-up of a file in a directory that is gone may answer as for a missing file (the
    // local store tells them apart only in a status): the reason says which it is.
    Answer state;
    if (answer.outcome == Outcome::Missing && file.place) {
        state = file.place->status(file.name, nullptr);
    }
    const Answer &told = state.outcome == Outcome::Offline ? state : answer;
    *why = error_text(kind, told, file.alias, quoted_file(file.alias, file.name));
    return SQLITE_ERROR;
}

// Gives the size of the handle's file in *size: from the open file, else by looking it up.
Answer file_size(sqlite3_bfile *file, sqlite3_int64 *size) {
    *size = 0;
    if (file->file) {
        std::int64_t now = 0;
        if (!file->file->current_size(&now)) {
            return file->file->failure();
        }
        *size = now;
        return Answer();
    }
    if (!file->place) {
        return Answer{Outcome::Unmapped, {}};
    }
    FileInfo info;
    // A handle keeps no subdirectory open: it may outlive the alias cache's entry, past
    // which none may be followed.
    Answer answer = file->place->look_up(file->name, &info, nullptr);
    if (answer.found()) {
        *size = info.size;
    }
    return answer;
}

} // namespace

int column_bfile(sqlite3_stmt *stmt, int col, sqlite3_bfile **out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (stmt == nullptr || out == nullptr || col < 0 || col >= sqlite3_data_count(stmt)) {
        return SQLITE_ERROR;
    }
    return guarded_call([&] {
        ConnectionLock lock(sqlite3_db_handle(stmt));
        BfileRef ref;
        switch (decode_bfile(sqlite3_column_value(stmt, col), &ref)) {
        case Decoded::Null:
            return SQLITE_OK;
        case Decoded::NotBfile:
        case Decoded::BadName:
            return SQLITE_ERROR;
        case Decoded::Bfile:
            break;
        }
        ResolvedAlias found = resolve_alias(sqlite3_db_handle(stmt), ref.alias);
        if (verdict(CallKind::CHandle, found.answer.outcome) == Verdict::Error ||
            (found.place && found.place->name_problem(std::string(ref.name)) != nullptr)) {
            return SQLITE_ERROR;
        }
        auto file = std::make_unique<sqlite3_bfile>();
        file->alias.assign(ref.alias);
        file->name.assign(ref.name);
        file->place = std::move(found.place);
        *out = file.release();
        return SQLITE_OK;
    });
}

int file_exists(sqlite3_bfile *file, int *exists) {
    static const char kCall[] = "sqlite3_bfile_file_exists";
    if (exists == nullptr) {
        return refuse(file, kCall, "pExists is null");
    }
    *exists = 0;
    if (file == nullptr) {
        return SQLITE_OK;
    }
    return on_handle(file, kCall, [&](std::string *why) {
        sqlite3_int64 size;
        const Answer answer = file->file ? Answer() : file_size(file, &size);
        *exists = answer.found() ? 1 : 0;
        return code_of(CallKind::CExists, answer, *file, why);
    });
}

int open(sqlite3_bfile *file) {
    if (file == nullptr) {
        return SQLITE_OK;
    }
    if (file->file || !file->place) {
        return succeed(file);
    }
    return on_handle(file, "sqlite3_bfile_open", [&](std::string *why) {
        std::unique_ptr<RandomAccessFile> opened;
        const Answer answer = file->place->open(file->name, &opened, nullptr, nullptr);
        if (answer.found()) {
            file->file.emplace(std::move(opened));
        }
        return code_of(CallKind::COpen, answer, *file, why);
    });
}

int is_open(sqlite3_bfile *file, int *open_flag) {
    static const char kCall[] = "sqlite3_bfile_is_open";
    if (open_flag == nullptr) {
        return refuse(file, kCall, "pIsOpen is null");
    }
    *open_flag = file != nullptr && file->file ? 1 : 0;
    if (file == nullptr) {
        return SQLITE_OK;
    }
    if (file->file) {
        return succeed(file);
    }
    return on_handle(file, kCall, [&](std::string *why) {
        sqlite3_int64 size;
        return code_of(CallKind::CSize, file_size(file, &size), *file, why);
    });
}

int size(sqlite3_bfile *file, sqlite3_int64 *size) {
    static const char kCall[] = "sqlite3_bfile_size";
    if (size == nullptr) {
        return refuse(file, kCall, "pSize is null");
    }
    *size = 0;
    if (file == nullptr) {
        return SQLITE_OK;
    }
    return on_handle(file, kCall, [&](std::string *why) {
        return code_of(CallKind::CSize, file_size(file, size), *file, why);
    });
}

int read(sqlite3_bfile *file, void *buf, int wanted, sqlite3_int64 offset, int *count) {
    static const char kCall[] = "sqlite3_bfile_read";
    if (count != nullptr) {
        *count = 0;
    }
    if (buf == nullptr || count == nullptr) {
        return refuse(file, kCall, buf == nullptr ? "pBuf is null" : "pnRead is null");
    }
    if (wanted < 1 || offset < 0) {
        return refuse(file, kCall,
                      wanted < 1 ? "nWanted must be at least 1" : "iOffset must not be negative");
    }
    if (file == nullptr) {
        return offset == 0 ? SQLITE_OK : SQLITE_ERROR; // an empty file
    }
    return on_handle(file, kCall, [&](std::string *why) {
        if (!file->file) {
            // Missing, or not opened: sqlite3_bfile_open leaves a missing file unopened.
            *why = quoted_file(file->alias, file->name) +
                   " is not open (sqlite3_bfile_open opens it; a missing file stays unopened)";
            return SQLITE_ERROR;
        }
        const std::int64_t got = file->file->read(buf, static_cast<std::size_t>(wanted), offset);
        if (got < 0) {
            return code_of(CallKind::CRead, file->file->failure(), *file, why);
        }
        if (got > 0) {
            *count = static_cast<int>(got);
            return SQLITE_OK;
        }
        // Nothing came back: the end of the file is fine, a place past it is not.
        std::int64_t now = 0;
        if (!file->file->current_size(&now)) {
            return code_of(CallKind::CRead, file->file->failure(), *file, why);
        }
        if (offset > now) {
            *why = "iOffset " + std::to_string(offset) + " is past the end of " +
                   quoted_file(file->alias, file->name) + " (" + std::to_string(now) + " bytes)";
            return SQLITE_ERROR;
        }
        return SQLITE_OK;
    });
}

int close(sqlite3_bfile *file) {
    if (file != nullptr) {
        file->file.reset();
        succeed(file);
    }
    return SQLITE_OK;
}

int final(sqlite3_bfile *file) {
    std::unique_ptr<sqlite3_bfile> owned(file);
    return SQLITE_OK;
}

const char *errmsg(sqlite3_bfile *file) {
    if (file == nullptr) {
        return kNullHandle;
    }
    if (!file->failed) {
        return nullptr;
    }
    return file->reason.empty() ? kNoMemory : file->reason.c_str();
}

namespace {

// Takes count roots (at least min_count) and has change apply them to the policy of db, or
// of the process where db is null. SQLITE_ERROR for a count or a root that is not one, or
// when change refuses them.
template <typename Change>
int change_roots(sqlite3 *db, int count, const char *const *roots, int min_count, Change change) {
    if (count < min_count || (count > 0 && roots == nullptr)) {
        return SQLITE_ERROR;
    }
    return guarded_call([&] {
        std::vector<std::string_view> paths;
        for (int i = 0; i < count; ++i) {
            if (roots[i] == nullptr) {
                return SQLITE_ERROR;
            }
            paths.emplace_back(roots[i]);
        }
        std::string error; // the result code tells all that the C interface tells
        if (db == nullptr) {
            return change(process_policy(), paths, &error) ? SQLITE_OK : SQLITE_ERROR;
        }
        ConnectionLock lock(db);
        std::shared_ptr<ConnectionState> state = kept_state(db);
        if (!state) {
            return SQLITE_ERROR;
        }
        return change(state->policy(), paths, &error) ? SQLITE_OK : SQLITE_ERROR;
    });
}

} // namespace

int lock_roots(sqlite3 *db, int count, const char *const *roots) {
    return change_roots(db, count, roots, 1,
                        [](Policy &policy, const auto &paths, std::string *error) {
                            return policy.lock_roots(paths, error, &kind_roots());
                        });
}

int writable_roots(sqlite3 *db, int count, const char *const *roots) {
    return change_roots(db, count, roots, 0,
                        [](Policy &policy, const auto &paths, std::string *error) {
                            return policy.set_writable_roots(paths, error);
                        });
}

int lock_mappings(sqlite3 *db) {
    return guarded_call([&] {
        if (db == nullptr) {
            process_policy().lock_mappings();
            return SQLITE_OK;
        }
        ConnectionLock lock(db);
        std::shared_ptr<ConnectionState> state = kept_state(db);
        if (!state) {
            return SQLITE_ERROR;
        }
        state->policy().lock_mappings();
        state->stores().keep_process_registrations();
        return SQLITE_OK;
    });
}

int set_magic_database(sqlite3 *db, const char *path) {
    return guarded_call([&] {
        MagicPath chosen;
        if (path != nullptr) {
            chosen.emplace(path);
        }
        std::string error; // the result code tells all that the C interface tells
        if (db == nullptr) {
            return choose_process_magic_database(chosen, &error) ? SQLITE_OK : SQLITE_ERROR;
        }
        ConnectionLock lock(db);
        std::shared_ptr<ConnectionState> state = kept_state(db);
        if (!state) {
            return SQLITE_ERROR;
        }
        return state->mime().choose(chosen, &error) ? SQLITE_OK : SQLITE_ERROR;
    });
}

int allow_in_schema(sqlite3 *db) {
    if (db == nullptr) {
        return SQLITE_MISUSE;
    }
    ConnectionLock lock(db);
    return bfile::allow_in_schema(db);
}

namespace {

// Runs change on the registrations of db (null: of the process), under db's mutex, where
// they may still change; false with *error when mappings are locked there or the
// extension cannot keep state on db, else what change gave.
template <typename Change> bool change_registry(sqlite3 *db, std::string *error, Change change) {
    if (db == nullptr) {
        if (mappings_locked(nullptr)) {
            *error = "mappings are locked on this process";
            return false;
        }
        return change(process_stores());
    }
    ConnectionLock lock(db);
    std::shared_ptr<ConnectionState> state = kept_state(db);
    if (!state) {
        *error = "the extension cannot keep state on this connection";
        return false;
    }
    if (mappings_locked(&state->policy())) {
        *error = "mappings are locked on this connection";
        return false;
    }
    return change(state->stores());
}

// Hands error to the caller as sqlite3_bfile_register_store does; gives SQLITE_ERROR.
int fail_with(const std::string &error, char **message) {
    if (message != nullptr) {
        *message = sqlite3_mprintf("sqlite3_bfile_register_store: %s", error.c_str());
        if (*message == nullptr) {
            return SQLITE_NOMEM;
        }
    }
    return SQLITE_ERROR;
}

} // namespace

int register_store(sqlite3 *db, const char *location, const char *settings, char **message) {
    if (message != nullptr) {
        *message = nullptr;
    }
    return guarded_call([&] {
        if (location == nullptr || settings == nullptr) {
            return fail_with("the location and the settings must not be null", message);
        }
        std::string error;
        const bool done = change_registry(db, &error, [&](StoreScopes &stores) {
            return stores.register_store(location, settings, true, &error);
        });
        return done ? SQLITE_OK : fail_with(error, message);
    });
}

int store_credentials(sqlite3 *db, const char *location, CredentialCallback callback, void *arg,
                      void (*destroy)(void *)) {
    return guarded_call([&] {
        // Made first, so that every failure below hands arg to destroy as the source goes.
        std::shared_ptr<CredentialSource> source =
            callback != nullptr ? callback_credentials(callback, arg, destroy) : nullptr;
        if (!source) {
            if (destroy != nullptr) {
                destroy(arg);
            }
            return SQLITE_ERROR;
        }
        if (location == nullptr) {
            return SQLITE_ERROR;
        }
        std::string error; // the result code tells all that this call tells
        const bool done = change_registry(db, &error, [&](StoreScopes &stores) {
            return stores.set_credentials(location, std::move(source));
        });
        return done ? SQLITE_OK : SQLITE_ERROR;
    });
}

const char *libversion() {
    return BFILE_VERSION;
}

} // namespace bfile::api
