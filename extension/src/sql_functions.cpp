// sql_functions.cpp - the SQL functions BFILE_NAME, BFILE_FULLPATH,
// BFILE_CREATE_DIRECTORY, BFILE_REPLACE_DIRECTORY, BFILE_SIZE, BFILE_OPEN, BFILE_READ and
// BFILE_CLOSE, and the table of every SQL function of the extension.
//
// Error texts name the function and the cause ("BFILE_READ: offset must not be
// negative"). No exception leaves a function: running out of memory raises SQLite's
// out-of-memory error.
#include "sql_functions.h"
#include "system_calls.h"

#include "names.h"
#include "policy_functions.h"
#include "sql_support.h"
#include "value.h"
#include "version.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace bfile {

namespace {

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
    if (mappings_locked(&state.policy())) {
        raise(ctx, function, "mappings are locked on this connection");
        return;
    }
    RootBounds bounds = current_bounds(&state.policy());
    if (!bounds.empty() && Directory(std::string(dir), std::move(bounds)).refused()) {
        raise_refused(ctx, function, alias);
        return;
    }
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
    bool found = false;
    if (file.status == ResolvedFile::Mapped) {
        found = stat_regular_beneath(*file.directory, file.name, &info);
        if (!found && errno != ENOENT) {
            raise_file_error(ctx, "BFILE_SIZE", "cannot look the file up", errno);
            return;
        }
    }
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
        // Only a file that is not there is missing: any other failure is an error.
        if (!fd && errno != ENOENT) {
            raise_file_error(ctx, kName, "cannot open the file", errno);
            return;
        }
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

// Raises "BFILE_READ: cannot read the file: " and what errno tells.
[[gnu::cold, gnu::noinline]] void raise_failed_read(sqlite3_context *ctx) {
    raise_file_error(ctx, "BFILE_READ", "cannot read the file", errno);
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
    if (!read_range_args(ctx, kName, argv[1], argv[2], &amount, &offset)) {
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

const SqlFunction kFunctions[] = {
    {"BFILE_NAME", 2, kPure, guarded<bfile_name>},
    {"BFILE_FULLPATH", 1, kFileSystem, guarded<bfile_fullpath>},
    {"BFILE_CREATE_DIRECTORY", 2, kFileSystem, guarded<bfile_create_directory>},
    {"BFILE_REPLACE_DIRECTORY", 2, kFileSystem, guarded<bfile_replace_directory>},
    {"BFILE_SIZE", 1, kFileSystem, guarded<bfile_size>},
    {"BFILE_OPEN", 1, kFileSystem, guarded<bfile_open>},
    {"BFILE_READ", 3, kFileSystem, guarded<bfile_read>},
    {"BFILE_CLOSE", 1, kFileSystem, guarded<bfile_close>},
    {"BFILE_LOCK_ROOTS", -1, kFileSystem, guarded<bfile_lock_roots>},
    {"BFILE_LOCK_MAPPINGS", 0, kFileSystem, guarded<bfile_lock_mappings>},
    {"BFILE_POLICY", 0, kFileSystem, guarded<bfile_policy>},
    {"BFILE_VERSION", 0, kPure, guarded<bfile_version>},
};

} // namespace

const SqlFunction *sql_functions(std::size_t *count) {
    *count = sizeof kFunctions / sizeof kFunctions[0];
    return kFunctions;
}

void release_function_state(void *user_data) {
    std::unique_ptr<std::shared_ptr<ConnectionState>> owned(
        static_cast<std::shared_ptr<ConnectionState> *>(user_data));
}

} // namespace bfile
