// sql_functions.cpp - the SQL functions BFILE_NAME, BFILE_FULLPATH,
// BFILE_CREATE_DIRECTORY, BFILE_REPLACE_DIRECTORY, BFILE_SIZE, BFILE_OPEN, BFILE_READ and
// BFILE_CLOSE.
//
// Error texts name the function and the cause ("BFILE_READ: offset must not be
// negative"). No exception leaves a function: running out of memory raises SQLite's
// out-of-memory error.
#include "sql_functions.h"

#include "confined_open.h"
#include "connection_state.h"
#include "names.h"
#include "value.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace bfile {

namespace {

using StateRef = std::shared_ptr<ConnectionState>;

ConnectionState &state_of(sqlite3_context *ctx) {
    return **static_cast<StateRef *>(sqlite3_user_data(ctx));
}

// Raises "NAME: cause".
void raise(sqlite3_context *ctx, const char *function, std::string_view cause) {
    std::string text(function);
    text.append(": ").append(cause);
    sqlite3_result_error(ctx, text.c_str(), static_cast<int>(text.size()));
}

// Gives the text of a TEXT argument, or raises "NAME: WHAT must be text" and gives false.
bool text_arg(sqlite3_context *ctx, const char *function, const char *what, sqlite3_value *value,
              std::string_view *text) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        raise(ctx, function, std::string(what) + " must be text");
        return false;
    }
    auto chars = reinterpret_cast<const char *>(sqlite3_value_text(value));
    if (chars == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return false;
    }
    *text = std::string_view(chars, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    return true;
}

// The slow path of integer_arg: a value that is not a bound integer.
[[gnu::cold, gnu::noinline]] bool converted_integer_arg(sqlite3_context *ctx, const char *function,
                                                        const char *what, sqlite3_value *value,
                                                        sqlite3_int64 *number) {
    if (sqlite3_value_numeric_type(value) != SQLITE_INTEGER) {
        raise(ctx, function, std::string(what) + " must be an integer");
        return false;
    }
    *number = sqlite3_value_int64(value);
    return true;
}

// Gives an integer argument, or raises "NAME: WHAT must be an integer" and gives false.
inline bool integer_arg(sqlite3_context *ctx, const char *function, const char *what,
                        sqlite3_value *value, sqlite3_int64 *number) {
    // Bound integers, the usual case, skip the numeric conversion that text would need.
    if (sqlite3_value_type(value) == SQLITE_INTEGER) {
        *number = sqlite3_value_int64(value);
        return true;
    }
    return converted_integer_arg(ctx, function, what, value, number);
}

// The file that a BFILE argument names, its alias resolved.
struct ResolvedFile {
    enum Status { Null, Unmapped, Mapped, Failed } status = Failed;
    std::shared_ptr<const Directory> directory; // for Mapped
    std::string name;
};

// Decodes a BFILE argument and resolves its alias. Failed means an error was raised.
ResolvedFile resolve_arg(sqlite3_context *ctx, const char *function, sqlite3_value *value) {
    ResolvedFile file;
    BfileRef ref;
    const char *problem = nullptr;
    switch (decode_bfile(value, &ref, &problem)) {
    case Decoded::Null:
        file.status = ResolvedFile::Null;
        return file;
    case Decoded::NotBfile:
        raise(ctx, function, "argument is not a BFILE value");
        return file;
    case Decoded::BadName:
        raise(ctx, function, std::string("stored BFILE value is not valid: ") + problem);
        return file;
    case Decoded::Bfile:
        break;
    }
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    ResolvedAlias found = state_of(ctx).aliases().lookup(db, ref.alias);
    switch (found.status) {
    case DirectoryLookup::Failed:
        raise(ctx, function, found.error);
        return file;
    case DirectoryLookup::Unmapped:
        file.status = ResolvedFile::Unmapped;
        return file;
    case DirectoryLookup::Mapped:
        break;
    }
    file.status = ResolvedFile::Mapped;
    file.directory = std::move(found.directory);
    file.name.assign(ref.name);
    return file;
}

// BFILE_NAME(alias, file): the BFILE value naming file under alias; NULL if either is.
void bfile_name(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_NAME";
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    BfileRef ref;
    if (!text_arg(ctx, kName, "alias", argv[0], &ref.alias) ||
        !text_arg(ctx, kName, "file name", argv[1], &ref.name)) {
        return;
    }
    const char *problem = alias_problem(ref.alias);
    if (problem == nullptr) {
        problem = file_name_problem(ref.name);
    }
    if (problem != nullptr) {
        raise(ctx, kName, problem);
        return;
    }
    std::string stored = encode_bfile(ref);
    sqlite3_result_blob64(ctx, stored.data(), stored.size(), SQLITE_TRANSIENT);
}

// BFILE_FULLPATH(b): the directory and the file name joined with one '/'; NULL for NULL
// and for an alias that is not mapped.
void bfile_fullpath(sqlite3_context *ctx, int, sqlite3_value **argv) {
    ResolvedFile file = resolve_arg(ctx, "BFILE_FULLPATH", argv[0]);
    if (file.status == ResolvedFile::Mapped) {
        std::string path = join_path(file.directory->path(), file.name);
        sqlite3_result_text64(ctx, path.data(), path.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (file.status != ResolvedFile::Failed) {
        sqlite3_result_null(ctx);
    }
}

// The body of BFILE_CREATE_DIRECTORY and BFILE_REPLACE_DIRECTORY: gives NULL.
void map_alias(sqlite3_context *ctx, sqlite3_value **argv, const char *function, bool replace) {
    std::string_view alias, dir;
    if (!text_arg(ctx, function, "alias", argv[0], &alias) ||
        !text_arg(ctx, function, "directory", argv[1], &dir)) {
        return;
    }
    const char *problem = alias_problem(alias);
    if (problem == nullptr) {
        problem = directory_problem(dir);
    }
    if (problem != nullptr) {
        raise(ctx, function, problem);
        return;
    }
    ConnectionState &state = state_of(ctx);
    std::string error;
    int rc = map_directory(sqlite3_context_db_handle(ctx), alias, dir, replace, &error);
    state.aliases().clear();
    if (rc != SQLITE_OK) {
        raise(ctx, function, error);
        return;
    }
    sqlite3_result_null(ctx);
}

// BFILE_CREATE_DIRECTORY(alias, dir): maps an alias that is not mapped yet.
void bfile_create_directory(sqlite3_context *ctx, int, sqlite3_value **argv) {
    map_alias(ctx, argv, "BFILE_CREATE_DIRECTORY", false);
}

// BFILE_REPLACE_DIRECTORY(alias, dir): maps or re-maps an alias.
void bfile_replace_directory(sqlite3_context *ctx, int, sqlite3_value **argv) {
    map_alias(ctx, argv, "BFILE_REPLACE_DIRECTORY", true);
}

// BFILE_SIZE(b): the size in bytes; -1 for NULL, an unmapped alias and a missing file.
void bfile_size(sqlite3_context *ctx, int, sqlite3_value **argv) {
    ResolvedFile file = resolve_arg(ctx, "BFILE_SIZE", argv[0]);
    if (file.status == ResolvedFile::Failed) {
        return;
    }
    struct stat info;
    bool found = file.status == ResolvedFile::Mapped &&
                 stat_regular_beneath(*file.directory, file.name, &info);
    sqlite3_result_int64(ctx, found ? static_cast<sqlite3_int64>(info.st_size) : -1);
}

// BFILE_OPEN(b): a bHdl for the open file; 0 for NULL, an unmapped alias and a missing
// file.
void bfile_open(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_OPEN";
    ResolvedFile file = resolve_arg(ctx, kName, argv[0]);
    if (file.status == ResolvedFile::Failed) {
        return;
    }
    UniqueFd fd;
    if (file.status == ResolvedFile::Mapped) {
        fd = open_regular_beneath(*file.directory, file.name);
    }
    // Only a file that would take a place in the table meets the limit: a missing file
    // still gives 0.
    HandleTable &handles = state_of(ctx).handles();
    if (fd && handles.full()) {
        raise(ctx, kName,
              "too many open files on this connection (at most " + std::to_string(kMaxOpenFiles) +
                  "; close one with BFILE_CLOSE)");
        return;
    }
    sqlite3_result_int64(ctx, fd ? handles.add(ReadAheadFile(std::move(fd))) : 0);
}

// Gives the file of the bHdl argument open in state, or raises an error and gives null.
ReadAheadFile *file_arg(sqlite3_context *ctx, ConnectionState &state, const char *function,
                        sqlite3_value *value) {
    sqlite3_int64 bhdl;
    if (!integer_arg(ctx, function, "handle", value, &bhdl)) {
        return nullptr;
    }
    ReadAheadFile *file = state.handles().find(bhdl);
    if (file == nullptr) {
        raise(ctx, function, "no open file has this handle on this connection");
    }
    return file;
}

// Raises "BFILE_READ: cause", out of the way of a read that goes well.
[[gnu::cold, gnu::noinline]] void raise_read_error(sqlite3_context *ctx, const char *cause) {
    raise(ctx, "BFILE_READ", cause);
}

// Raises "BFILE_READ: cannot read the file: " and what errno tells.
[[gnu::cold, gnu::noinline]] void raise_failed_read(sqlite3_context *ctx) {
    raise(ctx, "BFILE_READ", std::string("cannot read the file: ") + std::strerror(errno));
}

// Reads a large chunk straight into a block allocated through SQLite, which the result
// shows as it is.
void read_large(sqlite3_context *ctx, ReadAheadFile *file, sqlite3_int64 amount,
                sqlite3_int64 offset) {
    ReadAheadFile::Chunk chunk;
    if (!file->read_shared_large(static_cast<std::size_t>(amount), offset, &chunk)) {
        raise_failed_read(ctx);
    } else if (chunk.count == 0) {
        sqlite3_result_zeroblob(ctx, 0);
    } else {
        sqlite3_result_blob64(ctx, chunk.data, chunk.count, SharedBlock::release_shared);
    }
}

// BFILE_READ(bHdl, amount, offset): a blob of at most amount bytes from offset on; empty
// at or past the end. amount is capped at the connection's length limit.
void bfile_read(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_READ";
    sqlite3_int64 amount, offset;
    if (!integer_arg(ctx, kName, "amount", argv[1], &amount) ||
        !integer_arg(ctx, kName, "offset", argv[2], &offset)) {
        return;
    }
    if (amount < 1) {
        raise_read_error(ctx, "amount must be at least 1");
        return;
    }
    if (offset < 0) {
        raise_read_error(ctx, "offset must not be negative");
        return;
    }
    ConnectionState &state = state_of(ctx);
    ReadAheadFile *file = file_arg(ctx, state, kName, argv[0]);
    if (file == nullptr) {
        return;
    }
    sqlite3_int64 limit = sqlite3_limit(state.db(), SQLITE_LIMIT_LENGTH, -1);
    if (amount > limit) {
        amount = limit;
    }
    if (static_cast<sqlite3_uint64>(amount) >= kReadAheadBytes) {
        read_large(ctx, file, amount, offset);
        return;
    }
    ReadAheadFile::Chunk chunk;
    if (!file->read_buffered(static_cast<std::size_t>(amount), offset, &chunk)) {
        raise_failed_read(ctx);
    } else if (chunk.count == 0) {
        sqlite3_result_zeroblob(ctx, 0);
    } else {
        // The result shows the read-ahead bytes themselves: no copy, no allocation.
        sqlite3_result_blob(ctx, file->share_chunk(chunk), static_cast<int>(chunk.count),
                            ReadAheadFile::release_shared);
    }
}

// BFILE_CLOSE(bHdl): closes the file; gives NULL.
void bfile_close(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_CLOSE";
    sqlite3_int64 bhdl;
    if (!integer_arg(ctx, kName, "handle", argv[0], &bhdl)) {
        return;
    }
    if (!state_of(ctx).handles().remove(bhdl)) {
        raise(ctx, kName, "no open file has this handle on this connection");
        return;
    }
    sqlite3_result_null(ctx);
}

// Wraps a function so that no exception reaches SQLite.
template <SqlFunc Body> void guarded(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    try {
        Body(ctx, argc, argv);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(ctx);
    } catch (const std::exception &error) {
        sqlite3_result_error(ctx, error.what(), -1);
    } catch (...) {
        sqlite3_result_error(ctx, "BFILE: unexpected internal error", -1);
    }
}

constexpr int kFileSystem = SQLITE_UTF8 | SQLITE_DIRECTONLY;
constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

const SqlFunction kFunctions[] = {
    {"BFILE_NAME", 2, kPure, guarded<bfile_name>},
    {"BFILE_FULLPATH", 1, kFileSystem, guarded<bfile_fullpath>},
    {"BFILE_CREATE_DIRECTORY", 2, kFileSystem, guarded<bfile_create_directory>},
    {"BFILE_REPLACE_DIRECTORY", 2, kFileSystem, guarded<bfile_replace_directory>},
    {"BFILE_SIZE", 1, kFileSystem, guarded<bfile_size>},
    {"BFILE_OPEN", 1, kFileSystem, guarded<bfile_open>},
    {"BFILE_READ", 3, kFileSystem, guarded<bfile_read>},
    {"BFILE_CLOSE", 1, kFileSystem, guarded<bfile_close>},
};

} // namespace

const SqlFunction *sql_functions(std::size_t *count) {
    *count = sizeof kFunctions / sizeof kFunctions[0];
    return kFunctions;
}

void release_function_state(void *user_data) {
    std::unique_ptr<StateRef> owned(static_cast<StateRef *>(user_data));
}

} // namespace bfile
