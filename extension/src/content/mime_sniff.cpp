// mime_sniff.cpp - media types through libmagic (see mime_sniff.h).
#include "content/mime_sniff.h"

#include <magic.h>

#include <memory>
#include <utility>

namespace bfile {

// A sniffer with its own choice loads path_ once; otherwise it follows the process's choice and
// reloads when the count differs.
bool MimeSniffer::load(std::string *error) {
    if (chosen_) {
        if (!cookie_) {
            cookie_ = load_magic_database(path_, error);
        }
        return cookie_ != nullptr;
    }
    if (cookie_ && generation_ == process_magic_generation()) {
        return true;
    }
    // Path and count are copied under one lock: if the choice moves from count 4 to 5 during the
    // load, generation_ becomes 4 and the next sniff loads again.
    const ProcessMagic process = process_magic_database();
    MagicCookie cookie = load_magic_database(process.path, error);
    if (!cookie) {
        return false;
    }
    cookie_ = std::move(cookie);
    generation_ = process.generation;
    return true;
}

bool MimeSniffer::choose(const MagicPath &path, std::string *error) {
    MagicCookie cookie;
    if (path) {
        cookie = load_magic_database(path, error);
        if (!cookie) {
            return false;
        }
    }
    // This copy can throw, so it comes before any member changes.
    MagicPath chosen = path;
    path_ = std::move(chosen);
    chosen_ = true;
    // Null for the system's default, which makes load() open it at the next sniff.
    cookie_ = std::move(cookie);
    return true;
}

MimeSniffer::Outcome MimeSniffer::sniff(ReadAheadFile &file, std::string *text) {
    if (!load(text)) {
        return Outcome::MagicFailed;
    }
    auto head = std::make_unique<char[]>(kMimeSniffBytes);
    const std::int64_t got = file.read_direct(head.get(), kMimeSniffBytes, 0);
    if (got < 0) {
        return Outcome::ReadFailed;
    }
    const char *type = magic_buffer(cookie_.get(), head.get(), static_cast<std::size_t>(got));
    if (type == nullptr) {
        *text = magic_failure(cookie_.get(), "cannot tell the media type");
        return Outcome::MagicFailed;
    }
    // libmagic owns the string and may overwrite it at the cookie's next use, hence the copy.
    text->assign(type);
    return Outcome::Typed;
}

} // namespace bfile
