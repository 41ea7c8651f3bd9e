// standin.cpp - a stand-in for libbfile_ext.so with which the program tests play a faulty
// extension.
//
// It is the real extension (it links bfile_core) behind a C surface and entry points of
// its own, which deviate from the real ones as the environment variable
// BFILE_STANDIN_FAULT says: a comma-separated list of faults, each NAME or NAME=ARG; a
// fault with an argument may be given more than once. With no fault it behaves exactly
// like the real extension. An unknown or malformed fault makes the load fail with a
// message that names it.
//
// Faults of the load:
//   init_fails             either entry point fails with "the stand-in extension refuses
//                          to load" (so sqlite3_load_extension fails)
// Faults of the C interface:
//   keep_out_on_error      a call that gives SQLITE_ERROR leaves its out-value as it was
//   open_refuses_missing   sqlite3_bfile_open gives SQLITE_ERROR for a missing file
//   missing_as_null=CALL   CALL (is_open, size or read) treats a missing file as a null
//                          handle, so it gives SQLITE_OK with 0
//   far_count=N            sqlite3_bfile_read past the end of a file reports a count of N
//   count_extra=N          sqlite3_bfile_read reports N more bytes than it read, when it
//                          read any; it writes no byte more into the caller's buffer
//   interrupt=CALL         the CALLth call of sqlite3_column_bfile in the process that gives
//                          SQLITE_OK interrupts the statement's connection afterwards, so
//                          that the statement's next step fails with SQLITE_INTERRUPT
// Faults of reading, through sqlite3_bfile_read and BFILE_READ alike (on open files):
//   wrong_byte=OFFSET      the byte at OFFSET of the file reads back changed
//   read_max=N             a read gives at most N bytes (N at least 1)
//   past_end=N             reads see N zero bytes after the end of the file
// Faults of the SQL functions:
//   drop=NAME              the SQL function NAME (such as BFILE_READ) is not registered
//   size_null_for_null     BFILE_SIZE gives NULL for NULL
//   size_zero_for_missing  BFILE_SIZE gives 0 for a file that does not exist
//   open_zero=CALL         the CALLth call of BFILE_OPEN in the process (from 1) gives 0
//                          and opens nothing
//   open_error=CALL        the CALLth call of BFILE_OPEN raises an SQL error
//   read_error=SEQ@OFFSET  BFILE_READ raises an SQL error for the bHdl of sequence SEQ
//                          (the SEQth file that BFILE_OPEN opened on the connection) when
//                          asked for OFFSET or more
//   close_error=SEQ        BFILE_CLOSE raises an SQL error for the bHdl of sequence SEQ,
//                          after really closing it
//   fourth_row             the first call of BFILE_NAME makes a temporary trigger that adds
//                          the row ('Fenn', '+865550100124', 'China Beijing',
//                          BFILE_NAME('IMG','Kavo.jpg')) to main.address_book right after
//                          a row named 'Dovl' is inserted
//
// With BFILE_STANDIN_LOG=PATH the stand-in appends a line to PATH for every call of
// BFILE_READ ("read SEQ AMOUNT OFFSET") and BFILE_CLOSE ("close SEQ") that it sees, so that
// a test can tell which handles were read and closed.
//
// The SQL wrappers cannot read the result that a real function sets on their context. When
// a fault needs that result, the wrapper evaluates the real function through a nested
// statement on the same connection instead, under a hidden name ("standin_real_" and the
// function's name) that it registers on first use.
#include "core.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The deviations chosen by BFILE_STANDIN_FAULT.
struct Faults {
    std::string error; // why the fault list cannot be used; empty when it can
    bool init_fails = false;
    bool keep_out_on_error = false;
    bool open_refuses_missing = false;
    std::set<std::string> missing_as_null;
    bool far_count_set = false;
    int far_count = 0;
    int count_extra = 0;
    std::set<long long> interrupt_calls;
    std::set<sqlite3_int64> wrong_bytes;
    int read_max = 0;
    int past_end = 0;
    std::set<std::string> dropped;
    bool size_null_for_null = false;
    bool size_zero_for_missing = false;
    std::set<long long> open_zero_calls;
    std::set<long long> open_error_calls;
    std::vector<std::pair<unsigned, sqlite3_int64>> read_errors; // sequence, first offset
    std::set<unsigned> close_errors;
    bool fourth_row = false;

    // Whether reads give other bytes than the file holds.
    bool alter_reads() const { return !wrong_bytes.empty() || read_max > 0 || past_end > 0; }
};

// Reads a whole number from min to max out of text. Gives false when text is not one.
bool parse_number(const std::string &text, long long min, long long max, long long *number) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return false;
    }
    *number = value;
    return true;
}

// Adds one fault, NAME or NAME=ARG, to faults. Gives false when it is not known or its
// argument is not what it takes.
bool add_fault(const std::string &name, const std::string &arg, bool has_arg, Faults *faults) {
    const long long kCount = 1 << 20; // bound of counts and offsets: no overflow in sums
    long long number = 0;
    if (!has_arg) {
        bool *flag = name == "init_fails"              ? &faults->init_fails
                     : name == "keep_out_on_error"     ? &faults->keep_out_on_error
                     : name == "open_refuses_missing"  ? &faults->open_refuses_missing
                     : name == "size_null_for_null"    ? &faults->size_null_for_null
                     : name == "size_zero_for_missing" ? &faults->size_zero_for_missing
                     : name == "fourth_row"            ? &faults->fourth_row
                                                       : nullptr;
        if (flag != nullptr) {
            *flag = true;
        }
        return flag != nullptr;
    }
    if (name == "missing_as_null") {
        faults->missing_as_null.insert(arg);
        return arg == "is_open" || arg == "size" || arg == "read";
    }
    if (name == "drop") {
        faults->dropped.insert(arg);
        return !arg.empty();
    }
    if (name == "read_error") {
        std::size_t at = arg.find('@');
        long long offset = 0;
        if (at == std::string::npos || !parse_number(arg.substr(0, at), 1, UINT32_MAX, &number) ||
            !parse_number(arg.substr(at + 1), 0, INT64_MAX, &offset)) {
            return false;
        }
        faults->read_errors.emplace_back(static_cast<unsigned>(number), offset);
        return true;
    }
    if (name == "wrong_byte" && parse_number(arg, 0, INT64_MAX, &number)) {
        faults->wrong_bytes.insert(number);
        return true;
    }
    std::set<long long> *calls = name == "open_zero"    ? &faults->open_zero_calls
                                 : name == "open_error" ? &faults->open_error_calls
                                 : name == "interrupt"  ? &faults->interrupt_calls
                                                        : nullptr;
    if (calls != nullptr && parse_number(arg, 1, INT64_MAX, &number)) {
        calls->insert(number);
        return true;
    }
    if (name == "close_error" && parse_number(arg, 1, UINT32_MAX, &number)) {
        faults->close_errors.insert(static_cast<unsigned>(number));
        return true;
    }
    int *count = name == "far_count"     ? &faults->far_count
                 : name == "count_extra" ? &faults->count_extra
                 : name == "read_max"    ? &faults->read_max
                 : name == "past_end"    ? &faults->past_end
                                         : nullptr;
    long long min = name == "far_count" ? -kCount : name == "read_max" ? 1 : 0;
    if (count == nullptr || !parse_number(arg, min, kCount, &number)) {
        return false;
    }
    *count = static_cast<int>(number);
    faults->far_count_set = faults->far_count_set || name == "far_count";
    return true;
}

// Parses a fault list such as "read_error=1@80,close_error=2".
Faults parse_faults(const char *list) {
    Faults faults;
    std::string rest = list != nullptr ? list : "";
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string fault = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        std::size_t equals = fault.find('=');
        bool has_arg = equals != std::string::npos;
        std::string name = fault.substr(0, equals);
        std::string arg = has_arg ? fault.substr(equals + 1) : "";
        if (!add_fault(name, arg, has_arg, &faults)) {
            faults.error = "unknown stand-in fault: " + fault;
            break;
        }
    }
    return faults;
}

// The faults of this process, read once from BFILE_STANDIN_FAULT.
const Faults &faults() {
    static const Faults chosen = parse_faults(std::getenv("BFILE_STANDIN_FAULT"));
    return chosen;
}

// Appends one line to the call log named by BFILE_STANDIN_LOG, if any.
void log_call(const char *format, ...) {
    const char *path = std::getenv("BFILE_STANDIN_LOG");
    if (path == nullptr) {
        return;
    }
    std::FILE *log = std::fopen(path, "a");
    if (log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
    std::fclose(log);
}

// Changes, as the read faults say, the got bytes that a real read of a file of file_size
// bytes (-1: not known) put in buf from offset; buf has room for room bytes. Gives the
// number of bytes the read now gives.
int alter_read(unsigned char *buf, int got, int room, sqlite3_int64 offset,
               sqlite3_int64 file_size) {
    const Faults &f = faults();
    sqlite3_int64 end = offset + got;
    if (f.past_end > 0 && file_size >= 0 && end >= file_size && end < file_size + f.past_end &&
        got < room) {
        int extra =
            static_cast<int>(std::min<sqlite3_int64>(room - got, file_size + f.past_end - end));
        std::memset(buf + got, 0, static_cast<std::size_t>(extra));
        got += extra;
    }
    if (f.read_max > 0 && got > f.read_max) {
        got = f.read_max;
    }
    for (sqlite3_int64 at : f.wrong_bytes) {
        if (at >= offset && at < offset + got) {
            buf[at - offset] ^= 0x01;
        }
    }
    return got;
}

// ---- The C interface ----

// Whether file is a handle (not null) on a file that does not exist.
bool is_missing(sqlite3_bfile *file) {
    int exists = 0;
    return file != nullptr && bfile::api::file_exists(file, &exists) == SQLITE_OK && exists == 0;
}

// Runs call(out) as the real call, except that with keep_out_on_error the out-value is
// written only when the call gives SQLITE_OK.
template <typename T, typename Call> int write_out(T *out, Call call) {
    if (out == nullptr || !faults().keep_out_on_error) {
        return call(out);
    }
    T value = *out;
    int rc = call(&value);
    if (rc == SQLITE_OK) {
        *out = value;
    }
    return rc;
}

// The handle that the call named call works on: null in place of a missing file when
// missing_as_null names the call.
sqlite3_bfile *target(sqlite3_bfile *file, const char *call) {
    return faults().missing_as_null.count(call) != 0 && is_missing(file) ? nullptr : file;
}

// sqlite3_bfile_read with the faults of reading and of the read count.
int faulty_read(sqlite3_bfile *file, void *buf, int wanted, sqlite3_int64 offset, int *count) {
    const Faults &f = faults();
    file = target(file, "read");
    int rc = bfile::api::read(file, buf, wanted, offset, count);
    int open_flag = 0;
    sqlite3_int64 size = 0;
    if (file == nullptr || buf == nullptr || count == nullptr || wanted < 1 || offset < 0 ||
        bfile::api::is_open(file, &open_flag) != SQLITE_OK || open_flag != 1 ||
        bfile::api::size(file, &size) != SQLITE_OK) {
        return rc;
    }
    bool in_past_end = f.past_end > 0 && offset > size && offset <= size + f.past_end;
    if (rc == SQLITE_OK || in_past_end) {
        int got = rc == SQLITE_OK ? *count : 0;
        *count = alter_read(static_cast<unsigned char *>(buf), got, wanted, offset, size);
        if (*count > 0) {
            *count += f.count_extra;
        }
        return SQLITE_OK;
    }
    if (f.far_count_set && offset > size) {
        *count = f.far_count;
    }
    return rc;
}

} // namespace

STANDIN_EXPORT int sqlite3_column_bfile(sqlite3_stmt *pStmt, int iCol, sqlite3_bfile **ppBfile) {
    static long long handles_made = 0;
    int rc = write_out(
        ppBfile, [&](sqlite3_bfile **out) { return bfile::api::column_bfile(pStmt, iCol, out); });
    if (rc == SQLITE_OK && faults().interrupt_calls.count(++handles_made) != 0) {
        sqlite3_interrupt(sqlite3_db_handle(pStmt));
    }
    return rc;
}

STANDIN_EXPORT int sqlite3_bfile_file_exists(sqlite3_bfile *pBfile, int *pExists) {
    return write_out(pExists, [&](int *out) { return bfile::api::file_exists(pBfile, out); });
}

STANDIN_EXPORT int sqlite3_bfile_open(sqlite3_bfile *pBfile) {
    if (faults().open_refuses_missing && is_missing(pBfile)) {
        return SQLITE_ERROR;
    }
    return bfile::api::open(pBfile);
}

STANDIN_EXPORT int sqlite3_bfile_is_open(sqlite3_bfile *pBfile, int *pIsOpen) {
    return write_out(pIsOpen,
                     [&](int *out) { return bfile::api::is_open(target(pBfile, "is_open"), out); });
}

STANDIN_EXPORT int sqlite3_bfile_size(sqlite3_bfile *pBfile, sqlite3_int64 *pSize) {
    return write_out(
        pSize, [&](sqlite3_int64 *out) { return bfile::api::size(target(pBfile, "size"), out); });
}

STANDIN_EXPORT int sqlite3_bfile_read(sqlite3_bfile *pBfile, void *pBuf, int nWanted,
                                      sqlite3_int64 iOffset, int *pnRead) {
    return write_out(pnRead,
                     [&](int *out) { return faulty_read(pBfile, pBuf, nWanted, iOffset, out); });
}

STANDIN_EXPORT int sqlite3_bfile_close(sqlite3_bfile *pBfile) {
    return bfile::api::close(pBfile);
}

STANDIN_EXPORT int sqlite3_bfile_final(sqlite3_bfile *pBfile) {
    return bfile::api::final(pBfile);
}

STANDIN_EXPORT const char *sqlite3_bfile_errmsg(sqlite3_bfile *pBfile) {
    return bfile::api::errmsg(pBfile);
}

STANDIN_EXPORT int sqlite3_bfile_lock_roots(sqlite3 *db, int nRoot, const char *const *azRoot) {
    return bfile::api::lock_roots(db, nRoot, azRoot);
}

STANDIN_EXPORT int sqlite3_bfile_lock_mappings(sqlite3 *db) {
    return bfile::api::lock_mappings(db);
}

STANDIN_EXPORT int sqlite3_bfile_writable_roots(sqlite3 *db, int nRoot, const char *const *azRoot) {
    return bfile::api::writable_roots(db, nRoot, azRoot);
}

STANDIN_EXPORT int sqlite3_bfile_set_magic_database(sqlite3 *db, const char *zPath) {
    return bfile::api::set_magic_database(db, zPath);
}

STANDIN_EXPORT int sqlite3_bfile_allow_in_schema(sqlite3 *db) {
    return bfile::api::allow_in_schema(db);
}

STANDIN_EXPORT int sqlite3_bfile_register_store(sqlite3 *db, const char *zLocation,
                                                const char *zSettings, char **pzErrMsg) {
    return bfile::api::register_store(db, zLocation, zSettings, pzErrMsg);
}

STANDIN_EXPORT int sqlite3_bfile_store_credentials(sqlite3 *db, const char *zLocation,
                                                   bfile::api::CredentialCallback xCredentials,
                                                   void *pArg, void (*xDestroy)(void *)) {
    return bfile::api::store_credentials(db, zLocation, xCredentials, pArg, xDestroy);
}

STANDIN_EXPORT const char *sqlite3_bfile_libversion(void) {
    return bfile::api::libversion();
}

namespace {

// ---- The SQL functions ----

// The real functions behind the wrappers, as bfile::load offered them.
bfile::SqlFunction real_name, real_size, real_open, real_read, real_close;

// Sizes of the files that BFILE_OPEN opened, by bHdl, when past_end needs them.
std::map<sqlite3_int64, sqlite3_int64> open_sizes;

// Calls of BFILE_OPEN so far.
long long open_calls = 0;

struct StatementFinalizer {
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct ValueFree {
    void operator()(sqlite3_value *value) const { sqlite3_value_free(value); }
};
using Value = std::unique_ptr<sqlite3_value, ValueFree>;

// Prepares the nested call of real on db, registering real under its hidden name first
// when db does not have it yet. The hidden function shares the user data of the wrapper
// running in ctx (the connection's state, owned by the wrapper's registration, which
// lives as long as the connection).
Statement prepare_real_call(sqlite3_context *ctx, const bfile::SqlFunction &real) {
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    std::string hidden = std::string("standin_real_") + real.name;
    std::string sql = "SELECT " + hidden + "(";
    for (int i = 0; i < real.arg_count; ++i) {
        sql += i == 0 ? "?" : ", ?";
    }
    sql += ")";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK &&
        sqlite3_create_function_v2(db, hidden.c_str(), real.arg_count, bfile::flags_of(real.kind),
                                   sqlite3_user_data(ctx), real.func, nullptr, nullptr,
                                   nullptr) == SQLITE_OK) {
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    }
    return Statement(stmt);
}

// Evaluates real on argv through a nested statement and gives a copy of its result. On
// failure ctx gets the error (the real function's own message) and the result is null.
Value call_real(sqlite3_context *ctx, const bfile::SqlFunction &real, sqlite3_value **argv) {
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    Statement stmt = prepare_real_call(ctx, real);
    bool ok = stmt != nullptr;
    for (int i = 0; ok && i < real.arg_count; ++i) {
        ok = sqlite3_bind_value(stmt.get(), i + 1, argv[i]) == SQLITE_OK;
    }
    ok = ok && sqlite3_step(stmt.get()) == SQLITE_ROW;
    Value result(ok ? sqlite3_value_dup(sqlite3_column_value(stmt.get(), 0)) : nullptr);
    if (!ok) {
        sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    } else if (result == nullptr) {
        sqlite3_result_error_nomem(ctx);
    }
    return result;
}

// BFILE_NAME; with fourth_row, the first call sets up the trigger of the fourth row.
void name_wrapper(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    static bool trigger_made = false;
    if (faults().fourth_row && !trigger_made) {
        trigger_made = true;
        char *err = nullptr;
        int rc = sqlite3_exec(sqlite3_context_db_handle(ctx),
                              "CREATE TEMP TRIGGER standin_fourth_row AFTER INSERT ON "
                              "main.address_book WHEN new.name = 'Dovl' BEGIN "
                              "INSERT INTO address_book VALUES('Fenn', '+865550100124', "
                              "'China Beijing', BFILE_NAME('IMG','Kavo.jpg')); END",
                              nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            sqlite3_result_error(ctx, err != nullptr ? err : "cannot make the trigger", -1);
            sqlite3_free(err);
            return;
        }
    }
    real_name.func(ctx, argc, argv);
}

// BFILE_SIZE, with size_null_for_null and size_zero_for_missing.
void size_wrapper(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    const Faults &f = faults();
    bool is_null = sqlite3_value_type(argv[0]) == SQLITE_NULL;
    if (f.size_null_for_null && is_null) {
        sqlite3_result_null(ctx);
    } else if (f.size_zero_for_missing && !is_null) {
        Value size = call_real(ctx, real_size, argv);
        if (size != nullptr && sqlite3_value_int64(size.get()) == -1) {
            sqlite3_result_int64(ctx, 0);
        } else if (size != nullptr) {
            sqlite3_result_value(ctx, size.get());
        }
    } else {
        real_size.func(ctx, argc, argv);
    }
}

// BFILE_OPEN, with open_zero and open_error; notes the file's size for past_end.
void open_wrapper(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    const Faults &f = faults();
    ++open_calls;
    if (f.open_error_calls.count(open_calls) != 0) {
        sqlite3_result_error(ctx, "BFILE_OPEN: the stand-in was told to fail", -1);
    } else if (f.open_zero_calls.count(open_calls) != 0) {
        sqlite3_result_int64(ctx, 0);
    } else if (f.past_end > 0) {
        Value bhdl = call_real(ctx, real_open, argv);
        if (bhdl == nullptr) {
            return;
        }
        if (sqlite3_value_int64(bhdl.get()) != 0) {
            Value size = call_real(ctx, real_size, argv);
            if (size == nullptr) {
                return;
            }
            open_sizes[sqlite3_value_int64(bhdl.get())] = sqlite3_value_int64(size.get());
        }
        sqlite3_result_value(ctx, bhdl.get());
    } else {
        real_open.func(ctx, argc, argv);
    }
}

// Gives the chunk that the real BFILE_READ gave, changed as the read faults say.
void give_altered_chunk(sqlite3_context *ctx, sqlite3_value **argv) {
    Value chunk = call_real(ctx, real_read, argv);
    if (chunk == nullptr) {
        return;
    }
    int type = sqlite3_value_type(chunk.get());
    if (type != SQLITE_BLOB && type != SQLITE_NULL) {
        sqlite3_result_value(ctx, chunk.get());
        return;
    }
    int got = type == SQLITE_BLOB ? sqlite3_value_bytes(chunk.get()) : 0;
    sqlite3_int64 amount = sqlite3_value_int64(argv[1]);
    sqlite3_int64 offset = sqlite3_value_int64(argv[2]);
    auto known = open_sizes.find(sqlite3_value_int64(argv[0]));
    sqlite3_int64 size = known != open_sizes.end() ? known->second : -1;
    int room = static_cast<int>(std::min<sqlite3_int64>(amount, got + faults().past_end));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max({room, got, 1})));
    if (got > 0) {
        std::memcpy(bytes.data(), sqlite3_value_blob(chunk.get()), static_cast<std::size_t>(got));
    }
    int count = alter_read(bytes.data(), got, room, offset, size);
    if (count == 0) {
        sqlite3_result_value(ctx, chunk.get());
    } else {
        sqlite3_result_blob(ctx, bytes.data(), count, SQLITE_TRANSIENT);
    }
}

// BFILE_READ: logged; with read_error and the read faults.
void read_wrapper(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    const Faults &f = faults();
    sqlite3_int64 bhdl = sqlite3_value_int64(argv[0]);
    sqlite3_int64 offset = sqlite3_value_int64(argv[2]);
    unsigned sequence = bfile::handle_sequence(sqlite3_context_db_handle(ctx), bhdl);
    log_call("read %u %lld %lld", sequence, static_cast<long long>(sqlite3_value_int64(argv[1])),
             static_cast<long long>(offset));
    for (const auto &read_error : f.read_errors) {
        if (read_error.first == sequence && offset >= read_error.second) {
            sqlite3_result_error(ctx, "BFILE_READ: the stand-in was told to fail", -1);
            return;
        }
    }
    if (f.alter_reads()) {
        give_altered_chunk(ctx, argv);
    } else {
        real_read.func(ctx, argc, argv);
    }
}

// BFILE_CLOSE: logged; with close_error.
void close_wrapper(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    unsigned sequence =
        bfile::handle_sequence(sqlite3_context_db_handle(ctx), sqlite3_value_int64(argv[0]));
    log_call("close %u", sequence);
    real_close.func(ctx, argc, argv);
    if (faults().close_errors.count(sequence) != 0) {
        sqlite3_result_error(ctx, "BFILE_CLOSE: the stand-in was told to fail", -1);
    }
}

// Runs wrapper, turning an exception that would escape into SQLite into its out-of-memory
// error (the wrappers throw nothing else).
template <bfile::SqlFunc wrapper>
void guarded(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    try {
        wrapper(ctx, argc, argv);
    } catch (...) {
        sqlite3_result_error_nomem(ctx);
    }
}

// Chooses what bfile::load registers under each name: nothing for a dropped function, a
// wrapper for the functions that have faults, the real function for the others.
bfile::SqlFunc choose(const bfile::SqlFunction &function) {
    static const struct {
        const char *name;
        bfile::SqlFunction *real;
        bfile::SqlFunc wrapper;
    } wrappers[] = {
        {"BFILE_NAME", &real_name, guarded<name_wrapper>},
        {"BFILE_SIZE", &real_size, guarded<size_wrapper>},
        {"BFILE_OPEN", &real_open, guarded<open_wrapper>},
        {"BFILE_READ", &real_read, guarded<read_wrapper>},
        {"BFILE_CLOSE", &real_close, guarded<close_wrapper>},
    };
    bfile::SqlFunc chosen = function.func;
    for (const auto &wrapper : wrappers) {
        if (strcasecmp(function.name, wrapper.name) == 0) {
            *wrapper.real = function;
            chosen = wrapper.wrapper;
        }
    }
    for (const std::string &dropped : faults().dropped) {
        if (strcasecmp(function.name, dropped.c_str()) == 0) {
            chosen = nullptr;
        }
    }
    return chosen;
}

} // namespace

namespace {

// Loads the stand-in into db as the real entry points do, allow_in_schema telling which one
// is called, unless the fault list is malformed or init_fails is among it.
int load_with_faults(sqlite3 *db, char **pzErrMsg, bool allow_in_schema) {
    try {
        faults(); // parsed here, so that the C calls never meet a failed parse
    } catch (const std::bad_alloc &) {
        return SQLITE_NOMEM;
    }
    const Faults &f = faults();
    const char *error = !f.error.empty() ? f.error.c_str()
                        : f.init_fails   ? "the stand-in extension refuses to load"
                                         : nullptr;
    if (error != nullptr) {
        if (pzErrMsg != nullptr) {
            *pzErrMsg = sqlite3_mprintf("%s", error);
        }
        return SQLITE_ERROR;
    }
    return bfile::load(db, pzErrMsg, choose, allow_in_schema);
}

} // namespace

STANDIN_EXPORT int sqlite3_bfileext_init(sqlite3 *db, char **pzErrMsg,
                                         const struct sqlite3_api_routines *) {
    return load_with_faults(db, pzErrMsg, false);
}

STANDIN_EXPORT int sqlite3_bfileext_schema_init(sqlite3 *db, char **pzErrMsg,
                                                const struct sqlite3_api_routines *) {
    return load_with_faults(db, pzErrMsg, true);
}
