// lookup_functions.cpp - BFILE_SIZE, BFILE_STATUS, BFILE_EXISTS and BFILE_MTIME: what is
// known of a file without reading it.
#include "sql/functions.h"
#include "sql/guarded_function.h"

#include "sql/sql_support.h"

namespace bfile {

namespace {

// Looks up the file that a BFILE argument names for a call of kind, without opening it for
// reading, giving its details in *info when found.
Asked look_up_arg(sqlite3_context *ctx, const char *function, CallKind kind, sqlite3_value *value,
                  FileInfo *info) {
    return ask_arg(ctx, function, kind, value,
                   [&](const Place &place, const std::string &name, PlaceMemory *memory) {
                       return place.look_up(name, info, memory);
                   });
}

} // namespace

// BFILE_SIZE(b): the size in bytes; -1 for NULL, an unmapped alias and a missing file.
void bfile_size(sqlite3_context *ctx, int, sqlite3_value **argv) {
    FileInfo info;
    switch (look_up_arg(ctx, "BFILE_SIZE", CallKind::LookUpSize, argv[0], &info)) {
    case Asked::Value:
        sqlite3_result_int64(ctx, info.size);
        break;
    case Asked::Null:
    case Asked::NotThere:
        sqlite3_result_int64(ctx, -1);
        break;
    case Asked::Settled:
        break;
    }
}

// BFILE_STATUS(b): 'ok', 'missing', 'unreadable', 'unmapped', 'offline' or 'refused';
// NULL for NULL.
void bfile_status(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const char kName[] = "BFILE_STATUS";
    ResolvedFile file = resolve_arg(ctx, kName, CallKind::Status, argv[0]);
    if (file.asked == Asked::Null) {
        sqlite3_result_null(ctx);
        return;
    }
    if (file.asked != Asked::Value) {
        return;
    }
    Answer answer =
        file.place
            ? ask_through_cache(ctx, file,
                                [](const Place &place, const std::string &name,
                                   PlaceMemory *memory) { return place.status(name, memory); })
            : std::move(file.answer);
    if (verdict(CallKind::Status, answer.outcome) != Verdict::Value) {
        raise_answer(ctx, kName, CallKind::Status, answer, file.named);
        return;
    }
    sqlite3_result_text(ctx, status_word(answer.outcome), -1, SQLITE_STATIC);
}

// BFILE_EXISTS(b): 1 when the file is there as a regular file, else 0; NULL for NULL.
void bfile_exists(sqlite3_context *ctx, int, sqlite3_value **argv) {
    FileInfo info;
    switch (look_up_arg(ctx, "BFILE_EXISTS", CallKind::LookUpPresence, argv[0], &info)) {
    case Asked::Value:
        sqlite3_result_int(ctx, 1);
        break;
    case Asked::Null:
        sqlite3_result_null(ctx);
        break;
    case Asked::NotThere:
        sqlite3_result_int(ctx, 0);
        break;
    case Asked::Settled:
        break;
    }
}

// BFILE_MTIME(b): the file's time of last change in seconds since the epoch; NULL for NULL
// and for a file that is not there.
void bfile_mtime(sqlite3_context *ctx, int, sqlite3_value **argv) {
    FileInfo info;
    switch (look_up_arg(ctx, "BFILE_MTIME", CallKind::LookUpPresence, argv[0], &info)) {
    case Asked::Value:
        sqlite3_result_int64(ctx, info.mtime);
        break;
    case Asked::Null:
    case Asked::NotThere:
        sqlite3_result_null(ctx);
        break;
    case Asked::Settled:
        break;
    }
}

// The guarded entry points that the registry registers.
template void guarded_function<bfile_size>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_status>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_exists>(sqlite3_context *, int, sqlite3_value **);
template void guarded_function<bfile_mtime>(sqlite3_context *, int, sqlite3_value **);

} // namespace bfile
