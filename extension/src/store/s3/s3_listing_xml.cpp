// s3_listing_xml.cpp - a ListObjectsV2 page and the code of an error answer, read with
// expat.
//
// One walk over the document serves both answers: it keeps the path of element names from
// the root, takes the text of the elements a reader asks for (bounded), and stops at the
// first thing a reader refuses. No document type is accepted, so no entity of any kind
// (external, or one that expands to billions) is ever declared.
#include "store/s3/s3_listing_xml.h"

#include "base/uri_encoding.h"
#include "store/http/server_time.h"
#include "store/s3/s3_location.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>

namespace bfile {

namespace {

using Path = std::vector<std::string>;

// The longest text taken from one element: far beyond any key a server accepts.
constexpr std::size_t kMaxTextBytes = std::size_t{64} * 1024;
// The deepest nesting walked: a listing needs three levels.
constexpr std::size_t kMaxDepth = 32;
// XML_Parse takes an int length, so a long document goes in pieces.
constexpr std::size_t kPieceBytes = 1U << 20U;
// Between a namespace and a local name; no XML name holds it.
constexpr char kNamespaceSeparator = '|';

// What one kind of answer takes from the elements of a document. Each call gives nullptr,
// or why the document is refused (a static text).
class ElementReader {
  public:
    ElementReader() = default;
    ElementReader(const ElementReader &) = delete;
    ElementReader &operator=(const ElementReader &) = delete;
    virtual ~ElementReader() = default;

    // At the start of the element at the end of path (local names, the root first); sets
    // *wants_text when the element's own text is to be taken.
    virtual const char *start(const Path &path, bool *wants_text) = 0;
    // At its end, with its text when it was wanted.
    virtual const char *end(const Path &path, std::string_view text) = 0;
};

// The name of an element without its namespace.
std::string_view local_name(const XML_Char *name) {
    const std::string_view full(name);
    const std::size_t separator = full.rfind(kNamespaceSeparator);
    return separator == std::string_view::npos ? full : full.substr(separator + 1);
}

// One parse of a document, handing its elements to a reader.
class XmlWalk {
  public:
    explicit XmlWalk(ElementReader &reader) : reader_(reader) {}

    // Gives nullptr, or why xml is refused. Throws std::bad_alloc.
    const char *run(std::string_view xml) {
        const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreateNS(nullptr, kNamespaceSeparator), XML_ParserFree);
        if (!parser) {
            throw std::bad_alloc();
        }
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, on_start, on_end);
        XML_SetCharacterDataHandler(parser_, on_text);
        // Stopped at the start of a document type, expat reads none of its declarations.
        XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        bool parsed = true;
        do {
            const std::size_t piece = std::min(xml.size(), kPieceBytes);
            const XML_Bool last = piece == xml.size() ? XML_TRUE : XML_FALSE;
            parsed = XML_Parse(parser_, xml.data(), static_cast<int>(piece), last) == XML_STATUS_OK;
            xml.remove_prefix(piece);
        } while (parsed && !xml.empty());
        if (out_of_memory_ || XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY) {
            throw std::bad_alloc();
        }
        if (problem_ != nullptr) {
            return problem_;
        }
        return parsed ? nullptr : "the answer is not well-formed XML";
    }

  private:
    // Runs step on the walk behind data unless it has stopped; a refusal or a failed
    // allocation stops it, as no exception may pass through expat.
    template <typename Step> static void guarded(void *data, Step step) {
        XmlWalk &walk = *static_cast<XmlWalk *>(data);
        if (walk.problem_ != nullptr || walk.out_of_memory_) {
            return;
        }
        try {
            walk.problem_ = step(walk);
        } catch (const std::bad_alloc &) {
            walk.out_of_memory_ = true;
        }
        if (walk.problem_ != nullptr || walk.out_of_memory_) {
            XML_StopParser(walk.parser_, XML_FALSE);
        }
    }

    static void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **) {
        guarded(data, [name](XmlWalk &walk) -> const char * {
            if (walk.path_.size() >= kMaxDepth) {
                return "the answer nests its elements too deeply";
            }
            walk.path_.emplace_back(local_name(name));
            bool wants_text = false;
            const char *problem = walk.reader_.start(walk.path_, &wants_text);
            if (wants_text) {
                walk.text_.clear();
                walk.text_depth_ = walk.path_.size();
            }
            return problem;
        });
    }

    static void XMLCALL on_end(void *data, const XML_Char *) {
        guarded(data, [](XmlWalk &walk) {
            const bool own_text = walk.text_depth_ == walk.path_.size();
            if (own_text) {
                walk.text_depth_ = 0;
            }
            const char *problem = walk.reader_.end(
                walk.path_, own_text ? std::string_view(walk.text_) : std::string_view());
            walk.path_.pop_back();
            return problem;
        });
    }

    static void XMLCALL on_text(void *data, const XML_Char *text, int length) {
        guarded(data, [text, length](XmlWalk &walk) -> const char * {
            if (walk.text_depth_ != walk.path_.size()) {
                return nullptr;
            }
            const auto size = static_cast<std::size_t>(length);
            if (size > kMaxTextBytes - walk.text_.size()) {
                return "the answer holds a text longer than 64 KiB";
            }
            walk.text_.append(text, size);
            return nullptr;
        });
    }

    static void XMLCALL on_doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *,
                                   int) {
        guarded(data, [](XmlWalk &) { return "the answer declares a document type"; });
    }

    ElementReader &reader_;
    XML_Parser parser_ = nullptr;
    Path path_;
    std::string text_;
    std::size_t text_depth_ = 0; // the depth of the element whose text is taken, or 0
    const char *problem_ = nullptr;
    bool out_of_memory_ = false;
};

// The elements of a listing that are read; all others are passed over.
enum class Field : unsigned { Other, Contents, Key, Size, LastModified, Prefix, Truncated, Token };

constexpr unsigned bit(Field field) {
    return 1U << static_cast<unsigned>(field);
}

// What every Contents must give.
constexpr unsigned kObjectFields = bit(Field::Key) | bit(Field::Size) | bit(Field::LastModified);

struct FieldRow {
    std::string_view parent; // empty: a child of the root
    std::string_view name;
    Field field;
};

constexpr std::array<FieldRow, 7> kListFields{{
    {"", "Contents", Field::Contents},
    {"", "IsTruncated", Field::Truncated},
    {"", "NextContinuationToken", Field::Token},
    {"Contents", "Key", Field::Key},
    {"Contents", "Size", Field::Size},
    {"Contents", "LastModified", Field::LastModified},
    {"CommonPrefixes", "Prefix", Field::Prefix},
}};

// Which field the element at the end of path is: only at its place beneath the root.
Field field_of(const Path &path) {
    if (path.size() != 2 && path.size() != 3) {
        return Field::Other;
    }
    const std::string_view parent = path.size() == 3 ? std::string_view(path[1]) : "";
    for (const FieldRow &row : kListFields) {
        if (row.parent == parent && row.name == path.back()) {
            return row.field;
        }
    }
    return Field::Other;
}

// A non-negative decimal int64, digits alone.
bool parse_size(std::string_view text, std::int64_t *size) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const int digit = c - '0';
        if (value > (kMax - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    *size = value;
    return !text.empty();
}

class ListReader final : public ElementReader {
  public:
    ListReader(bool url_encoded, ListPage *page) : url_encoded_(url_encoded), page_(*page) {}

    const char *start(const Path &path, bool *wants_text) override {
        if (path.size() == 1) {
            return path[0] == "ListBucketResult" ? nullptr : "the answer is not a ListBucketResult";
        }
        const Field field = field_of(path);
        open_.push_back(field); // what end() finds again without comparing names
        if (field == Field::Contents) {
            page_.objects.emplace_back();
            seen_ &= ~kObjectFields;
        } else if (field != Field::Other) {
            if (field != Field::Prefix && (seen_ & bit(field)) != 0) {
                return "the answer gives an element twice";
            }
            seen_ |= bit(field);
            *wants_text = true;
        }
        return nullptr;
    }

    const char *end(const Path &path, std::string_view text) override {
        if (path.size() == 1) {
            return nullptr;
        }
        const Field field = open_.back();
        open_.pop_back();
        switch (field) {
        case Field::Contents:
            return (seen_ & kObjectFields) == kObjectFields
                       ? nullptr
                       : "a listed object lacks its Key, Size or LastModified";
        case Field::Key:
            return take_name(text, &page_.objects.back().key);
        case Field::Size:
            return parse_size(text, &page_.objects.back().size)
                       ? nullptr
                       : "a listed object's Size is not a number of bytes";
        case Field::LastModified:
            return parse_iso8601_utc(text, &page_.objects.back().mtime)
                       ? nullptr
                       : "a listed object's LastModified is not a time";
        case Field::Prefix:
            page_.prefixes.emplace_back();
            return take_name(text, &page_.prefixes.back());
        case Field::Truncated:
            page_.truncated = text == "true";
            return page_.truncated || text == "false" ? nullptr
                                                      : "IsTruncated is neither true nor false";
        case Field::Token:
            page_.next_token = text;
            return nullptr;
        default:
            return nullptr;
        }
    }

  private:
    const char *take_name(std::string_view text, std::string *name) const {
        if (!url_encoded_) {
            *name = text;
            return nullptr;
        }
        return uri_decode(text, name) ? nullptr : "a key or prefix holds a bad percent-escape";
    }

    bool url_encoded_;
    ListPage &page_;
    unsigned seen_ = 0;
    std::vector<Field> open_; // the field of each open element beneath the root
};

class ErrorReader final : public ElementReader {
  public:
    const char *start(const Path &path, bool *wants_text) override {
        *wants_text = is_code(path);
        return nullptr;
    }

    const char *end(const Path &path, std::string_view text) override {
        if (is_code(path)) {
            code_ = text;
        }
        return nullptr;
    }

    std::string &code() { return code_; }

  private:
    static bool is_code(const Path &path) {
        return path.size() == 2 && path[0] == "Error" && path[1] == "Code";
    }

    std::string code_;
};

} // namespace

const char *parse_list_page(std::string_view xml, bool url_encoded, ListPage *page) {
    ListPage read;
    ListReader reader(url_encoded, &read);
    if (const char *problem = XmlWalk(reader).run(xml)) {
        return problem;
    }
    if (read.truncated && read.next_token.empty()) {
        return "a truncated page gives no NextContinuationToken";
    }
    *page = std::move(read);
    return nullptr;
}

std::string error_code(std::string_view xml) {
    ErrorReader reader;
    if (XmlWalk(reader).run(xml) != nullptr) {
        return "";
    }
    return std::move(reader.code());
}

} // namespace bfile
