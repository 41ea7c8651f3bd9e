// mime_sniff.cpp - media types through libmagic (see mime_sniff.h).
#include "content/mime_sniff.h"

#include <magic.h>

#include <cstring>
#include <new>
#include <utility>

namespace bfile {

namespace {

// libmagic's message about its last failure on cookie.
std::string magic_failure(magic_t cookie, const char *what) {
    const char *message = magic_error(cookie);
    std::string text(what);
    if (message != nullptr) {
        text.append(": ").append(message);
    } else if (magic_errno(cookie) != 0) {
        text.append(": ").append(std::strerror(magic_errno(cookie)));
    }
    return text;
}

} // namespace

void MimeSniffer::Close::operator()(magic_set *cookie) const {
    magic_close(cookie);
}

bool MimeSniffer::load(std::string *error) {
    if (cookie_) {
        return true;
    }
    // MAGIC_ERROR: a failure is reported as one, not as a description of the file.
    std::unique_ptr<magic_set, Close> cookie(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR));
    if (!cookie) {
        // With flags as fixed as these, libmagic fails to start only for want of memory.
        throw std::bad_alloc();
    }
    if (magic_load(cookie.get(), nullptr) != 0) {
        *error = magic_failure(cookie.get(), "cannot load the magic database");
        return false;
    }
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
    text->assign(type);
    return Outcome::Typed;
}

} // namespace bfile
