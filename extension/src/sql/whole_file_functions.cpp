// whole_file_functions.cpp - BFILE_CONTENT, BFILE_SHA256 and BFILE_MIME: a file's content
// at once.
//
// Each gives NULL for NULL, an alias that is not mapped and a file that is not there, and
// raises an error naming the cause for any other failure to open or read it, so a file
// that may not be read is never taken for a missing one. Each gives SQLite's interrupt
// error once the file is open and the statement was interrupted (sqlite3_interrupt, where
// the SQLite in use tells it: interruption.h); BFILE_SHA256 looks again as it hashes, on
// any SQLite (InterruptWatch). BFILE_CONTENT refuses a file past the length limit before it
// reads any of it, and BFILE_MIME reads no more than its first bytes.
#include "sql/functions.h"
#include "sql/guarded_function.h"

#include "content/content_hash.h"
#include "sql/interruption.h"
#include "sql/sql_support.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace bfile {

namespace {

// Gives SQLite's interrupt error as ctx's result when the statement was interrupted, and
// tells whether it was.
bool stopped(sqlite3_context *ctx) {
    if (!interrupted(sqlite3_context_db_handle(ctx))) {
        return false;
    }
    sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
    return true;
}

// Opens the file that a BFILE argument names, to be read from its start (or whole, as
// reading says), giving its alias and name in *named (pointing into value) and what it was
// when it opened in *info (if not null); the open file
// knows the size it had then. Gives none when the call's result is settled: NULL given for
// NULL, an unmapped alias and a file that is not there, an error raised, or the statement
// interrupted.
std::optional<ReadAheadFile> open_whole(sqlite3_context *ctx, const char *function,
                                        sqlite3_value *value, BfileRef *named,
                                        FileInfo *info = nullptr,
                                        Reading reading = Reading::FromStart) {
    std::unique_ptr<RandomAccessFile> file;
    FileInfo opened;
    switch (open_arg(ctx, function, value, &file, named, &opened, reading)) {
    case Asked::Value:
        break;
    case Asked::Null:
    case Asked::NotThere:
        sqlite3_result_null(ctx);
        return std::nullopt;
    case Asked::Settled:
        return std::nullopt;
    }
    if (stopped(ctx)) {
        return std::nullopt;
    }
    if (info != nullptr) {
        *info = opened;
    }
    return ReadAheadFile(std::move(file), opened.size);
}

} // namespace

// BFILE_CONTENT(b) and BFILE_CONTENT(b, amount, offset): the file's bytes, whole or at most
// amount from offset on, as one blob; an empty blob for an empty file and past the end.
//
// The blob is one block allocated through SQLite (so its heap limits hold) of the size that
// the file had when it was opened, and read into with one read straight from the file
// (read_shared_large), never past that size: a file that grows meanwhile gives what fitted
// and one that shrinks what was left. The block starts on a cache line, where the kernel
// copies markedly faster than at the 8-byte alignment of sqlite3_malloc64.
void bfile_content(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    static const char kName[] = "BFILE_CONTENT";
    sqlite3_int64 amount = 0;
    sqlite3_int64 offset = 0;
    const bool part = argc == 3;
    if (part && !read_range_args(ctx, kName, argv[1], argv[2], &amount, &offset)) {
        return;
    }
    FileInfo info;
    BfileRef named;
    std::optional<ReadAheadFile> file =
        open_whole(ctx, kName, argv[0], &named, &info, part ? Reading::FromStart : Reading::Whole);
    if (!file) {
        return;
    }
    const sqlite3_int64 size = info.size;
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
        raise_failed_read(ctx, kName, *file, named);
    } else if (chunk.count == 0) {
        sqlite3_result_zeroblob(ctx, 0); // the file shrank since it was opened
    } else {
        sqlite3_result_blob64(ctx, chunk.data, chunk.count, SharedBlock::release_shared);
    }
}

// BFILE_SHA256(b): the SHA-256 of the file's content as 64 lower-case hex digits, of the
// bytes up to the size the file had when it was opened, as BFILE_CONTENT reads them: a file
// that keeps growing is hashed to an end.
void bfile_sha256(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_SHA256";
    FileInfo info;
    BfileRef named;
    std::optional<ReadAheadFile> file = open_whole(ctx, kName, argv[0], &named, &info);
    if (!file) {
        return;
    }
    InterruptWatch watch(sqlite3_context_db_handle(ctx));
    const auto stop = [&watch](std::int64_t done) { return watch.interrupted(done); };
    std::string hex;
    switch (sha256_hex(*file, info.size, stop, &hex)) {
    case HashOutcome::Done:
        sqlite3_result_text64(ctx, hex.data(), hex.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case HashOutcome::ReadFailed:
        raise_failed_read(ctx, kName, *file, named);
        break;
    case HashOutcome::DigestFailed:
        raise(ctx, kName, "libcrypto cannot compute the hash");
        break;
    case HashOutcome::Stopped:
        sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
        break;
    }
}

// BFILE_MIME(b): the media type told from the file's first bytes.
void bfile_mime(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_MIME";
    BfileRef named;
    std::optional<ReadAheadFile> file = open_whole(ctx, kName, argv[0], &named);
    if (!file) {
        return;
    }
    std::string text;
    switch (state_of(ctx).mime().sniff(*file, &text)) {
    case MimeSniffer::Outcome::Typed:
        sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case MimeSniffer::Outcome::ReadFailed:
        raise_failed_read(ctx, kName, *file, named);
        break;
    case MimeSniffer::Outcome::MagicFailed:
        raise(ctx, kName, text);
        break;
    }
}

// The guarded entry points that the registry registers.
template void guarded_function<bfile_content>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_sha256>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_mime>(sqlite3_context *, int, sqlite3_value **);

} // namespace bfile
