// state_change_guard.cpp - functions that change the connection's state refuse where a
// CHECK constraint may be calling them (see state_change_guard.h).
#include "sql/state_change_guard.h"

#include "base/statement.h"
#include "sql/sql_support.h"

#include <cstddef>

namespace bfile {

namespace {

// One token of a statement's text.
struct Token {
    enum Kind {
        End,   // no token left
        Name,  // a bare word (a number too), or text in quotes ("...", [...], `...` or
               // '...', as SQLite takes any of them for a name): text is what lies
               // between the quotes
        Dot,   // '.'
        Other, // any other character
    } kind = End;
    std::string_view text;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The characters of a bare word: as SQLite's, letters, digits, '_', '$' and every byte of
// a character beyond ASCII.
bool is_word_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || c == '_' || c == '$' || byte >= 0x80;
}

// Splits SQL text into tokens, skipping whitespace and comments.
class Lexer {
  public:
    explicit Lexer(std::string_view sql) : sql_(sql) {}

    Token next() {
        skip_space_and_comments();
        if (at_ == sql_.size()) {
            return {};
        }
        const char c = sql_[at_];
        if (c == '"' || c == '\'' || c == '`' || c == '[') {
            return quoted(c == '[' ? ']' : c);
        }
        const std::size_t start = at_++;
        if (is_word_char(c)) {
            while (at_ < sql_.size() && is_word_char(sql_[at_])) {
                ++at_;
            }
            return {Token::Name, sql_.substr(start, at_ - start)};
        }
        return {c == '.' ? Token::Dot : Token::Other, sql_.substr(start, 1)};
    }

  private:
    bool at(std::string_view text) const { return sql_.substr(at_, text.size()) == text; }

    void skip_space_and_comments() {
        while (at_ < sql_.size()) {
            if (is_space(sql_[at_])) {
                ++at_;
            } else if (at("--")) {
                skip_past("\n");
            } else if (at("/*")) {
                at_ += 2;
                skip_past("*/");
            } else {
                return;
            }
        }
    }

    // Moves past the next end, or to the end of the text when there is none.
    void skip_past(std::string_view end) {
        const std::size_t found = sql_.find(end, at_);
        at_ = found == std::string_view::npos ? sql_.size() : found + end.size();
    }

    // A name in quotes that close with close, a doubled one standing for itself (an
    // unclosed name runs to the end of the text).
    Token quoted(char close) {
        const std::size_t start = ++at_;
        while (at_ < sql_.size()) {
            if (sql_[at_] != close) {
                ++at_;
            } else if (close != ']' && at_ + 1 < sql_.size() && sql_[at_ + 1] == close) {
                at_ += 2;
            } else {
                break;
            }
        }
        const std::size_t end = at_;
        if (at_ < sql_.size()) {
            ++at_;
        }
        return {Token::Name, sql_.substr(start, end - start)};
    }

    std::string_view sql_;
    std::size_t at_ = 0;
};

bool same_letters(std::string_view text, std::string_view word) {
    return text.size() == word.size() &&
           sqlite3_strnicmp(text.data(), word.data(), static_cast<int>(word.size())) == 0;
}

// The pragmas that check a database.
bool is_check_pragma(std::string_view name) {
    return same_letters(name, "integrity_check") || same_letters(name, "quick_check");
}

// Tells whether name is the table-valued form of a pragma that checks a database.
bool is_check_table(std::string_view name) {
    constexpr std::string_view kPrefix = "pragma_";
    return name.size() > kPrefix.size() && same_letters(name.substr(0, kPrefix.size()), kPrefix) &&
           is_check_pragma(name.substr(kPrefix.size()));
}

// Tells whether the rest of a PRAGMA statement, after the keyword, names a pragma that
// checks a database: NAME or SCHEMA.NAME.
bool names_check_pragma(Lexer &lexer) {
    Token name = lexer.next();
    if (lexer.next().kind == Token::Dot) {
        name = lexer.next();
    }
    return name.kind == Token::Name && is_check_pragma(name.text);
}

constexpr char kRefusal[] =
    "not allowed while a statement that writes or checks a database is running (this "
    "SQLite version cannot tell a CHECK constraint from a direct call)";

} // namespace

bool checks_database(std::string_view sql) {
    Lexer lexer(sql);
    Token token = lexer.next();
    if (token.kind == Token::Name && same_letters(token.text, "pragma")) {
        return names_check_pragma(lexer);
    }
    for (; token.kind != Token::End; token = lexer.next()) {
        if (token.kind == Token::Name && is_check_table(token.text)) {
            return true;
        }
    }
    return false;
}

bool may_run_check(sqlite3 *db, int version) {
    if (version >= kDirectOnlyInChecks) {
        return false;
    }
    return statement_running(db, [](sqlite3_stmt *stmt) {
        const char *sql = sqlite3_sql(stmt);
        return sqlite3_stmt_readonly(stmt) == 0 || sql == nullptr || checks_database(sql);
    });
}

bool state_change_allowed(sqlite3_context *ctx, const char *function) {
    if (!may_run_check(sqlite3_context_db_handle(ctx), sqlite3_libversion_number())) {
        return true;
    }
    raise(ctx, function, kRefusal);
    return false;
}

} // namespace bfile
