// fuzz_sql_functions.cpp - fuzz target: the extension's SQL functions called with any
// arguments, in any order, on one connection.
//
// Input: lines, each one call "NAME|arg|arg|...". NAME is one of the extension's
// functions (any case), BFILE_LIST, UNMAP, which deletes an alias from BFILE_DIRECTORY,
// or MAP, which writes a row of BFILE_DIRECTORY with plain SQL as a hostile database could
// hold it (any alias, any directory); any other name picks one of them by its first byte.
// The arguments are bound to "SELECT NAME(?,...)" in turn (for BFILE_LIST, to a query that
// walks all of its rows), so a wrong count of arguments is tried as well. An argument is:
//   (empty)  NULL            #123  an integer      ~1.5  a real
//   %6869    a blob (hex)    @2    the result of the call on line 2 (from 0, wrapping)
//   anything else: a text, where \0 \n \| \\ stand for NUL, line feed, '|' and '\'.
// An input whose first byte is odd runs with the connection's roots locked to temp/
// first. Calls must never crash or leak; under the lock, and otherwise while the input has
// not mapped a directory of its own, every byte that BFILE_READ or BFILE_CONTENT gives
// must come from a file inside temp/.
#include "core.h"
#include "sandbox.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMostCalls = 64;
constexpr std::size_t kMostArguments = 4;
constexpr int kLengthLimit = 1 << 20;
// The most rows of BFILE_LIST a call walks: a directory of the input's own may be "/".
constexpr int kMostListed = 200;

// The calls an input can name: every SQL function of the extension's registry, once each,
// then BFILE_LIST and the two statements of the target's own.
const std::vector<const char *> &calls() {
    static const std::vector<const char *> names = [] {
        std::size_t count = 0;
        const bfile::SqlFunction *functions = bfile::sql_functions(&count);
        std::vector<const char *> list;
        for (std::size_t i = 0; i < count; ++i) {
            const char *name = functions[i].name;
            if (std::none_of(list.begin(), list.end(),
                             [&](const char *seen) { return std::strcmp(seen, name) == 0; }))
                list.push_back(name);
        }
        list.insert(list.end(), {"BFILE_LIST", "UNMAP", "MAP"});
        return list;
    }();
    return names;
}

// The results of the calls so far, each owned (sqlite3_value_dup) until the input ends.
class Results {
  public:
    Results() = default;
    Results(const Results &) = delete;
    Results &operator=(const Results &) = delete;
    ~Results() {
        for (sqlite3_value *value : values_)
            sqlite3_value_free(value);
    }
    void keep(sqlite3_value *value) { values_.push_back(sqlite3_value_dup(value)); }
    // The result of call k, wrapping; null (binds as NULL) when there is none yet.
    sqlite3_value *at(unsigned long k) const {
        return values_.empty() ? nullptr : values_[k % values_.size()];
    }

  private:
    std::vector<sqlite3_value *> values_;
};

std::string unescape(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        out.push_back(next == '0' ? '\0' : next == 'n' ? '\n' : next);
    }
    return out;
}

std::string hex_bytes(const std::string &hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

void bind_argument(sqlite3_stmt *stmt, int index, const std::string &arg, const Results &results) {
    if (arg.empty()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    const std::string rest = arg.substr(1);
    switch (arg[0]) {
    case '#':
        sqlite3_bind_int64(stmt, index, std::strtoll(rest.c_str(), nullptr, 0));
        return;
    case '~':
        sqlite3_bind_double(stmt, index, std::strtod(rest.c_str(), nullptr));
        return;
    case '@': {
        sqlite3_value *value = results.at(std::strtoul(rest.c_str(), nullptr, 10));
        if (value != nullptr)
            sqlite3_bind_value(stmt, index, value);
        else
            sqlite3_bind_null(stmt, index);
        return;
    }
    case '%': {
        const std::string blob = hex_bytes(rest);
        sqlite3_bind_blob(stmt, index, blob.data(), static_cast<int>(blob.size()),
                          SQLITE_TRANSIENT);
        return;
    }
    default: {
        const std::string text = unescape(arg);
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return;
    }
    }
}

std::vector<std::string> split_call(const std::string &line) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            parts.back() += line.substr(i, 2);
            ++i;
        } else if (line[i] == '|') {
            parts.emplace_back();
        } else {
            parts.back().push_back(line[i]);
        }
    }
    return parts;
}

const char *function_named(const std::string &name) {
    for (const char *function : calls())
        if (strcasecmp(function, name.c_str()) == 0)
            return function;
    const unsigned char first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
    return calls()[first % calls().size()];
}

// The statement of a call. A read also gives its offset as SQLite converts it (0 for the
// whole content), so that its bytes can be checked.
std::string call_sql(const char *function, std::size_t arg_count) {
    if (std::strcmp(function, "UNMAP") == 0)
        return "DELETE FROM BFILE_DIRECTORY WHERE alias = ?";
    if (std::strcmp(function, "MAP") == 0)
        return "INSERT OR REPLACE INTO BFILE_DIRECTORY(alias, directory) VALUES(?1, ?2)";
    std::string call = std::string(function) + "(";
    for (std::size_t i = 0; i < arg_count; ++i)
        call += i == 0 ? "?1" : ", ?" + std::to_string(i + 1);
    call += ")";
    if (std::strcmp(function, "BFILE_LIST") == 0)
        return "SELECT group_concat(name || ':' || type || ':' || ifnull(size, '') || ':' || "
               "ifnull(hex(bfile), ''), '/') FROM (SELECT * FROM " +
               call + " LIMIT " + std::to_string(kMostListed) + ")";
    std::string sql = "SELECT " + call;
    const bool reads =
        std::strcmp(function, "BFILE_READ") == 0 || std::strcmp(function, "BFILE_CONTENT") == 0;
    if (reads && arg_count == 3)
        sql += ", ?3";
    else if (reads && arg_count == 1)
        sql += ", 0";
    return sql;
}

bool maps_a_directory(const char *function) {
    return std::strstr(function, "DIRECTORY") != nullptr || std::strcmp(function, "MAP") == 0 ||
           std::strcmp(function, "BFILE_LOCK_ROOTS") == 0;
}

// Checks the bytes of a read result against the files inside the alias's directory.
void check_read(sqlite3_stmt *read) {
    if (sqlite3_column_type(read, 0) != SQLITE_BLOB)
        return;
    const void *bytes = sqlite3_column_blob(read, 0);
    const int n = sqlite3_column_bytes(read, 0);
    if (!fuzz::is_photo_data(bytes, static_cast<std::size_t>(n), sqlite3_column_int64(read, 1)))
        fuzz::fail("a read gave bytes that no file inside the alias directory holds there");
}

// Runs one call and keeps its result (NULL when it gave no row). Under locked roots no
// mapping leads outside temp/, so every read is checked.
void run_call(sqlite3 *db, const std::string &line, Results &results, bool &own_mapping,
              bool locked) {
    std::vector<std::string> parts = split_call(line);
    const char *function = function_named(parts[0]);
    const std::size_t arg_count = std::min<std::size_t>(parts.size() - 1, kMostArguments);
    own_mapping = own_mapping || maps_a_directory(function);
    // A hash reads all of a file, and a directory of the input's own may hold one without
    // end (/proc/kcore): every other call is bounded by the length limit or LIMIT.
    if (own_mapping && std::strcmp(function, "BFILE_SHA256") == 0) {
        results.keep(nullptr);
        return;
    }

    sqlite3_stmt *stmt = nullptr;
    const std::string sql = call_sql(function, arg_count);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        results.keep(nullptr);
        return;
    }
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
        const std::size_t part = static_cast<std::size_t>(i);
        bind_argument(stmt, i, part < parts.size() ? parts[part] : std::string(), results);
    }
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        if (sqlite3_column_count(stmt) == 2 && (locked || !own_mapping))
            check_read(stmt);
        results.keep(sqlite3_column_value(stmt, 0));
    } else {
        results.keep(nullptr);
    }
    sqlite3_finalize(stmt);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::enter_sandbox();
    sqlite3 *db = fuzz::open_connection();
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kLengthLimit);
    const bool locked = size > 0 && (data[0] & 1) != 0;
    if (locked) {
        const char *const roots[] = {"temp"};
        if (bfile::api::lock_roots(db, 1, roots) != SQLITE_OK)
            fuzz::fail("cannot lock the roots to temp/");
    }
    Results results;
    bool own_mapping = false;
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    for (std::size_t calls = 0; start <= input.size() && calls < kMostCalls; ++calls) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        run_call(db, input.substr(start, end - start), results, own_mapping, locked);
        start = end + 1;
    }
    sqlite3_close(db);
    return 0;
}
