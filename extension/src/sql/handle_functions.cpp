// handle_functions.cpp - BFILE_OPEN, BFILE_READ, BFILE_CLOSE and BFILE_CLOSE_ALL: files held
// open by bHdl between statements, and their reads.
#include "sql/functions.h"
#include "sql/guarded_function.h"

#include "sql/sql_support.h"

#include <cstddef>
#include <memory>
#include <string>

namespace bfile {

namespace {

constexpr char kNoSuchHandle[] = "no open file has this handle on this connection";

// Gives the file of the bHdl argument open in state, its bHdl in *bhdl, or raises an error
// and gives null.
ReadAheadFile *file_arg(sqlite3_context *ctx, ConnectionState &state, const char *function,
                        sqlite3_value *value, sqlite3_int64 *bhdl) {
    if (!integer_arg(ctx, function, "handle", value, bhdl)) {
        return nullptr;
    }
    ReadAheadFile *file = state.handles().find(*bhdl);
    if (file == nullptr) {
        raise(ctx, function, kNoSuchHandle);
    }
    return file;
}

// Raises the error of a failed read of the file of bhdl, naming it.
void raise_failed_read_of(sqlite3_context *ctx, const HandleTable &handles,
                          const ReadAheadFile &file, sqlite3_int64 bhdl) {
    raise_failed_read(ctx, "BFILE_READ", file, handles.named(bhdl));
}

// Reads a large chunk straight into a block allocated through SQLite, which the result
// shows as it is.
void read_large(sqlite3_context *ctx, const HandleTable &handles, ReadAheadFile *file,
                sqlite3_int64 bhdl, sqlite3_int64 amount, sqlite3_int64 offset) {
    ReadAheadFile::Chunk chunk;
    if (!file->read_shared_large(static_cast<std::size_t>(amount), offset, &chunk)) {
        raise_failed_read_of(ctx, handles, *file, bhdl);
    } else if (chunk.count == 0) {
        sqlite3_result_zeroblob(ctx, 0);
    } else {
        sqlite3_result_blob64(ctx, chunk.data, chunk.count, SharedBlock::release_shared);
    }
}

} // namespace

// BFILE_OPEN(b): a bHdl for the open file; 0 for NULL, an unmapped alias and a missing
// file.
void bfile_open(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_OPEN";
    std::unique_ptr<RandomAccessFile> file;
    BfileRef named;
    switch (open_arg(ctx, kName, argv[0], &file, &named)) {
    case Asked::Value:
        break;
    case Asked::Null:
    case Asked::NotThere:
        sqlite3_result_int64(ctx, 0);
        return;
    case Asked::Settled:
        return;
    }
    // Only a file that would take a place in the table meets the limit: a missing file
    // still gives 0.
    HandleTable &handles = state_of(ctx).handles();
    if (handles.full()) {
        raise(ctx, kName,
              "too many open files on this connection (at most " + std::to_string(kMaxOpenFiles) +
                  "; close one with BFILE_CLOSE)");
        return;
    }
    sqlite3_result_int64(ctx, handles.add(ReadAheadFile(std::move(file)), named));
}

// BFILE_READ(bHdl, amount, offset): a blob of at most amount bytes from offset on; empty
// at or past the end. amount is capped at the connection's length limit.
void bfile_read(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_READ";
    sqlite3_int64 amount = 0;
    sqlite3_int64 offset = 0;
    if (!read_range_args(ctx, kName, argv[1], argv[2], &amount, &offset)) {
        return;
    }
    ConnectionState &state = state_of(ctx);
    sqlite3_int64 bhdl = 0;
    ReadAheadFile *file = file_arg(ctx, state, kName, argv[0], &bhdl);
    if (file == nullptr) {
        return;
    }
    sqlite3_int64 limit = sqlite3_limit(state.db(), SQLITE_LIMIT_LENGTH, -1);
    if (amount > limit) {
        amount = limit;
    }
    if (static_cast<sqlite3_uint64>(amount) >= kReadAheadBytes) {
        read_large(ctx, state.handles(), file, bhdl, amount, offset);
        return;
    }
    ReadAheadFile::Chunk chunk;
    if (!file->read_buffered(static_cast<std::size_t>(amount), offset, &chunk)) {
        raise_failed_read_of(ctx, state.handles(), *file, bhdl);
    } else if (chunk.count == 0) {
        sqlite3_result_zeroblob(ctx, 0);
    } else {
        // The result shows the read-ahead bytes themselves: no copy, no allocation.
        const SharedBytes shown = file->share_chunk(chunk);
        sqlite3_result_blob(ctx, shown.data, static_cast<int>(chunk.count), shown.release);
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
        raise(ctx, kName, kNoSuchHandle);
        return;
    }
    sqlite3_result_null(ctx);
}

// BFILE_CLOSE_ALL(): closes every open bHdl of the connection; gives how many it closed.
void bfile_close_all(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(state_of(ctx).handles().remove_all()));
}

// The guarded entry points that the registry registers.
template void guarded_function<bfile_open>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_read>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_close>(sqlite3_context *, int, sqlite3_value **);

} // namespace bfile
