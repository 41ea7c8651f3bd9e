// toolkit_functions.cpp - BFILE_STATUS, BFILE_EXISTS, BFILE_MTIME, BFILE_ALIAS,
// BFILE_FILENAME, BFILE_CONTENT, BFILE_SHA256, BFILE_MIME and BFILE_CLOSE_ALL (see
// toolkit_functions.h).
//
// The functions that read a file give NULL for NULL, an alias that is not mapped and a
// file that is not there (confined_open.h's ENOENT), and raise an error naming the cause
// for any other failure to open or read it, so a file that may not be read is never taken
// for a missing one.
#include "toolkit_functions.h"

#include "content_hash.h"
#include "file_status.h"
#include "sql_support.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace bfile {

namespace {

// What looking up the file of a BFILE argument found.
enum class Lookup {
    Found,    // a regular file; its status was given
    NotThere, // the alias is not mapped, or no regular file has the name
    Settled,  // the argument was NULL (NULL was given) or an error was raised
};

// Looks up the file that a BFILE argument names without opening it for reading, giving
// its status in *info when found. A name that is not there, or that this process may not
// look up (a directory on the way that it may not search), is not there for it; any other
// failure (no descriptors or memory left, an I/O error) raises an error naming its cause.
Lookup look_up_arg(sqlite3_context *ctx, const char *function, sqlite3_value *value,
                   struct stat *info) {
    ResolvedFile file = resolve_arg(ctx, function, value);
    switch (file.status) {
    case ResolvedFile::Null:
        sqlite3_result_null(ctx);
        return Lookup::Settled;
    case ResolvedFile::Failed:
        return Lookup::Settled;
    case ResolvedFile::Unmapped:
        return Lookup::NotThere;
    case ResolvedFile::Mapped:
        break;
    }
    if (stat_regular_beneath(*file.directory, file.name, info)) {
        return Lookup::Found;
    }
    if (errno != ENOENT && errno != EACCES && errno != EPERM) {
        raise_file_error(ctx, function, "cannot look the file up", errno);
        return Lookup::Settled;
    }
    return Lookup::NotThere;
}

// Opens the file that a BFILE argument names for reading, giving its status in *info (if
// not null); the open file knows the size it had then. Gives the open file, or none when
// the call's result is settled: NULL given for NULL, an unmapped alias and a file that is
// not there, or an error raised.
std::optional<ReadAheadFile> open_arg(sqlite3_context *ctx, const char *function,
                                      sqlite3_value *value, struct stat *info = nullptr) {
    ResolvedFile file = resolve_arg(ctx, function, value);
    if (file.status == ResolvedFile::Failed) {
        return std::nullopt;
    }
    if (file.status == ResolvedFile::Mapped) {
        struct stat opened;
        UniqueFd fd = open_regular_beneath(*file.directory, file.name, &opened);
        if (fd) {
            if (info != nullptr) {
                *info = opened;
            }
            return ReadAheadFile(std::move(fd), static_cast<std::int64_t>(opened.st_size));
        }
        if (errno != ENOENT) {
            raise_file_error(ctx, function, "cannot open the file", errno);
            return std::nullopt;
        }
    }
    sqlite3_result_null(ctx);
    return std::nullopt;
}

// BFILE_STATUS(b): 'ok', 'missing', 'unreadable', 'unmapped', 'offline' or 'refused';
// NULL for NULL.
void bfile_status(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_STATUS";
    BfileRef ref;
    if (!bfile_value(ctx, kName, argv[0], &ref)) {
        return;
    }
    ResolvedAlias found = state_of(ctx).resolve(ref.alias);
    FileStatus status = FileStatus::Unmapped;
    switch (found.status) {
    case ResolvedAlias::Failed:
        raise(ctx, kName, found.error);
        return;
    case ResolvedAlias::Unmapped:
        status = FileStatus::Unmapped;
        break;
    case ResolvedAlias::Refused:
        status = FileStatus::Refused;
        break;
    case ResolvedAlias::Mapped:
        if (!find_file_status(*found.directory, std::string(ref.name), &status)) {
            raise_file_error(ctx, kName, "cannot open the file", errno);
            return;
        }
        break;
    }
    sqlite3_result_text(ctx, status_name(status), -1, SQLITE_STATIC);
}

// BFILE_EXISTS(b): 1 when the file is there as a regular file, else 0; NULL for NULL.
void bfile_exists(sqlite3_context *ctx, int, sqlite3_value **argv) {
    struct stat info;
    switch (look_up_arg(ctx, "BFILE_EXISTS", argv[0], &info)) {
    case Lookup::Found:
        sqlite3_result_int(ctx, 1);
        break;
    case Lookup::NotThere:
        sqlite3_result_int(ctx, 0);
        break;
    case Lookup::Settled:
        break;
    }
}

// BFILE_MTIME(b): the file's time of last change in seconds since the epoch; NULL for NULL
// and for a file that is not there.
void bfile_mtime(sqlite3_context *ctx, int, sqlite3_value **argv) {
    struct stat info;
    switch (look_up_arg(ctx, "BFILE_MTIME", argv[0], &info)) {
    case Lookup::Found:
        sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(info.st_mtim.tv_sec));
        break;
    case Lookup::NotThere:
        sqlite3_result_null(ctx);
        break;
    case Lookup::Settled:
        break;
    }
}

// The body of BFILE_ALIAS and BFILE_FILENAME: the alias, or the file name, of a BFILE
// value as text; NULL for NULL.
void value_part(sqlite3_context *ctx, sqlite3_value *value, const char *function, bool alias) {
    BfileRef ref;
    if (!bfile_value(ctx, function, value, &ref)) {
        return;
    }
    const std::string_view part = alias ? ref.alias : ref.name;
    sqlite3_result_text64(ctx, part.data(), part.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void bfile_alias(sqlite3_context *ctx, int, sqlite3_value **argv) {
    value_part(ctx, argv[0], "BFILE_ALIAS", true);
}

void bfile_filename(sqlite3_context *ctx, int, sqlite3_value **argv) {
    value_part(ctx, argv[0], "BFILE_FILENAME", false);
}

// BFILE_CONTENT(b) and BFILE_CONTENT(b, amount, offset): the file's bytes, whole or at most
// amount from offset on, as one blob; an empty blob for an empty file and past the end.
//
// The blob is one block allocated through SQLite (so its heap limits hold) of the size that
// fstat gave when the file was opened, and read into with one pread straight from the file
// (read_shared_large), never past that size: a file that grows meanwhile gives what fitted
// and one that shrinks what was left. The block starts on a cache line, where the kernel
// copies markedly faster than at the 8-byte alignment of sqlite3_malloc64.
void bfile_content(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    static const char kName[] = "BFILE_CONTENT";
    sqlite3_int64 amount = 0, offset = 0;
    const bool part = argc == 3;
    if (part && !read_range_args(ctx, kName, argv[1], argv[2], &amount, &offset)) {
        return;
    }
    struct stat info {};
    std::optional<ReadAheadFile> file = open_arg(ctx, kName, argv[0], &info);
    if (!file) {
        return;
    }
    const sqlite3_int64 size = static_cast<sqlite3_int64>(info.st_size);
    const sqlite3_int64 left = size > offset ? size - offset : 0;
    const sqlite3_int64 wanted = part && amount < left ? amount : left;
    const sqlite3_int64 limit =
        sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
    if (wanted > limit) {
        raise(ctx, kName,
              std::to_string(wanted) + " bytes are more than the length limit of " +
                  std::to_string(limit) +
                  " bytes; read the file in chunks with BFILE_OPEN and BFILE_READ");
        return;
    }
    if (wanted == 0) {
        sqlite3_result_zeroblob(ctx, 0);
        return;
    }
    ReadAheadFile::Chunk chunk;
    if (!file->read_shared_large(static_cast<std::size_t>(wanted), offset, &chunk)) {
        raise_file_error(ctx, kName, "cannot read the file", errno);
    } else if (chunk.count == 0) {
        sqlite3_result_zeroblob(ctx, 0); // the file shrank since it was opened
    } else {
        sqlite3_result_blob64(ctx, chunk.data, chunk.count, SharedBlock::release_shared);
    }
}

// BFILE_SHA256(b): the SHA-256 of the file's content as 64 lower-case hex digits.
void bfile_sha256(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_SHA256";
    std::optional<ReadAheadFile> file = open_arg(ctx, kName, argv[0]);
    if (!file) {
        return;
    }
    std::string hex;
    switch (sha256_hex(*file, &hex)) {
    case HashOutcome::Done:
        sqlite3_result_text64(ctx, hex.data(), hex.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case HashOutcome::ReadFailed:
        raise_file_error(ctx, kName, "cannot read the file", errno);
        break;
    case HashOutcome::DigestFailed:
        raise(ctx, kName, "libcrypto cannot compute the hash");
        break;
    }
}

// BFILE_MIME(b): the media type told from the file's first bytes.
void bfile_mime(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_MIME";
    std::optional<ReadAheadFile> file = open_arg(ctx, kName, argv[0]);
    if (!file) {
        return;
    }
    std::string text;
    switch (state_of(ctx).mime().sniff(*file, &text)) {
    case MimeSniffer::Outcome::Typed:
        sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case MimeSniffer::Outcome::ReadFailed:
        raise_file_error(ctx, kName, "cannot read the file", errno);
        break;
    case MimeSniffer::Outcome::MagicFailed:
        raise(ctx, kName, text);
        break;
    }
}

// BFILE_CLOSE_ALL(): closes every open bHdl of the connection; gives how many it closed.
void bfile_close_all(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(state_of(ctx).handles().remove_all()));
}

const SqlFunction kFunctions[] = {
    {"BFILE_STATUS", 1, kFileSystem, guarded<bfile_status>},
    {"BFILE_EXISTS", 1, kFileSystem, guarded<bfile_exists>},
    {"BFILE_MTIME", 1, kFileSystem, guarded<bfile_mtime>},
    {"BFILE_ALIAS", 1, kPure, guarded<bfile_alias>},
    {"BFILE_FILENAME", 1, kPure, guarded<bfile_filename>},
    {"BFILE_CONTENT", 1, kFileSystem, guarded<bfile_content>},
    {"BFILE_CONTENT", 3, kFileSystem, guarded<bfile_content>},
    {"BFILE_SHA256", 1, kFileSystem, guarded<bfile_sha256>},
    {"BFILE_MIME", 1, kFileSystem, guarded<bfile_mime>},
    {"BFILE_CLOSE_ALL", 0, kFileSystem, guarded<bfile_close_all>},
};

} // namespace

const SqlFunction *toolkit_functions(std::size_t *count) {
    *count = sizeof kFunctions / sizeof kFunctions[0];
    return kFunctions;
}

} // namespace bfile
