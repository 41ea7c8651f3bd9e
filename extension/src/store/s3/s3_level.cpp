// s3_level.cpp - one level of an object-store listing (see s3_level.h).
#include "store/s3/s3_level.h"

#include "base/quoted_text.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace bfile {

namespace {

// Gives why the names of items (name(item) each) do not come strictly one after another
// and after *before (null: nothing before them); "" when they do.
template <typename Items, typename Name>
std::string out_of_order(const Items &items, const std::string *before, Name name) {
    for (const auto &item : items) {
        const std::string &now = name(item);
        if (before != nullptr && now <= *before) {
            return now == *before ? "the store listed " + quoted(now) + " twice"
                                  : "the store listed " + quoted(now) + " after " + quoted(*before);
        }
        // Points into items instead of copying, so name must return a reference: the callers'
        // lambdas spell out that return type, as returning a copy would leave before dangling.
        before = &now;
    }
    return {};
}

// Why a level that passed the store's limit ends: "it holds more than 5 entries, ...".
std::string limit_passed(const char *verb, std::size_t limit, const char *counted) {
    return std::string(verb) + " more than " + std::to_string(limit) + " " + counted +
           ", the store's max_list_entries";
}

} // namespace

// beneath is part of the prefix asked for but not of location_, so entry names stay relative to
// the place the whole listing started from.
ObjectLevel::ObjectLevel(const S3Location &location, const std::string &beneath,
                         std::size_t max_entries)
    : location_(location), prefix_(location.prefix + beneath), max_entries_(max_entries) {}

// The refusals and the entry count come before any member changes, so a refused page leaves the
// level as it was.
bool ObjectLevel::take(ListPage &page, std::string *why) {
    *why = refusal(page);
    if (!why->empty()) {
        return false;
    }
    std::vector<Listing::Entry> entries = entries_of(page);
    // entries_ counts all entries ever held, given or not, and never passes max_entries_, so the
    // subtraction cannot wrap. With a limit of 5 and 3 taken, a page of 3 is refused (3 > 2).
    if (entries.size() > max_entries_ - entries_) {
        *why = limit_passed("it holds", max_entries_, "entries");
        return false;
    }
    for (Listing::Entry &entry : entries) {
        hold(std::move(entry));
    }
    ++pages_;
    if (!page.objects.empty()) {
        // Keys and common prefixes are two separately sorted lists, so the page's greatest string
        // is the larger of their two last ones. Listed strings that give no entry count too.
        last_ = std::max(last_, page.objects.back().key);
    }
    if (!page.prefixes.empty()) {
        last_ = std::max(last_, page.prefixes.back());
    }
    set_bound();
    more_ = page.truncated;
    if (more_) {
        // The hash must be taken before the next line moves the token away.
        tokens_.insert(std::hash<std::string>()(page.next_token));
        token_ = std::move(page.next_token);
    }
    return true;
}

std::string ObjectLevel::refusal(const ListPage &page) const {
    for (const ListedObject &object : page.objects) {
        if (object.key.size() > kMaxObjectKeyBytes) {
            return "the store listed a key longer than 1,024 bytes";
        }
        // Beneath "p/", the key "p/a/b" is refused. A key outside the prefix passes here and is
        // left out by entries_of().
        if (object.key.size() > prefix_.size() &&
            object.key.compare(0, prefix_.size(), prefix_) == 0 &&
            object.key.find('/', prefix_.size()) != std::string::npos) {
            return "the store listed " + quoted(object.key) + ", beneath a '/', as a file here";
        }
    }
    for (const std::string &common : page.prefixes) {
        if (common.size() > kMaxObjectKeyBytes) {
            return "the store listed a prefix longer than 1,024 bytes";
        }
    }
    // Each list is checked against the end of the earlier pages, not against the other list, as a
    // page may interleave the two.
    const std::string *before = last_.empty() ? nullptr : &last_;
    std::string problem = out_of_order(
        page.objects, before, [](const ListedObject &o) -> const std::string & { return o.key; });
    if (problem.empty()) {
        problem = out_of_order(page.prefixes, before,
                               [](const std::string &p) -> const std::string & { return p; });
    }
    if (!problem.empty() || !page.truncated) {
        return problem;
    }
    // Counts this page as well: with a limit of 3, a third page is taken only when it is the last.
    if (pages_ + 1 >= max_entries_) {
        return limit_passed("it takes", max_entries_, "pages");
    }
    if (tokens_.count(std::hash<std::string>()(page.next_token)) != 0) {
        return "the store gave the continuation token " + quoted(page.next_token) +
               " before: its pages go round";
    }
    return {};
}

std::vector<Listing::Entry> ObjectLevel::entries_of(const ListPage &page) const {
    std::vector<Listing::Entry> entries;
    for (const ListedObject &object : page.objects) {
        // The key of the prefix itself is a folder marker, not a file within it.
        if (object.key.size() > prefix_.size() &&
            object.key.compare(0, prefix_.size(), prefix_) == 0) {
            entries.push_back(make_entry(object.key, FileInfo::Type::File));
            entries.back().info.size = object.size;
            entries.back().info.mtime = object.mtime;
        }
    }
    for (const std::string &common : page.prefixes) {
        // Beneath "p/", "p/a/" passes, while "p//" (no name) and "p/a/b/" (too deep) are passed
        // over without failing the page.
        if (common.size() > prefix_.size() + 1 && common.back() == '/' &&
            common.compare(0, prefix_.size(), prefix_) == 0 &&
            common.find('/', prefix_.size()) == common.size() - 1) {
            entries.push_back(
                make_entry(common.substr(0, common.size() - 1), FileInfo::Type::Directory));
            entries.back().info.has_mtime = false;
        }
    }
    return entries;
}

// By name, and in the order they came for the same name (a key "a" before the common
// prefix "a/"): a heap ordered so gives the least first.
bool ObjectLevel::after(const Held &a, const Held &b) {
    return a.entry.name != b.entry.name ? a.entry.name > b.entry.name : a.arrival > b.arrival;
}

void ObjectLevel::hold(Listing::Entry entry) {
    // Arrival numbers rise across pages, and entries_of() puts a page's keys before its prefixes,
    // which settles ties.
    held_.push_back(Held{std::move(entry), entries_++});
    std::push_heap(held_.begin(), held_.end(), after);
}

// Finds the shortest start D of last_ for which D + "/" can still come. Longer ones extend D and
// so sort after it, which makes D the least. With location prefix "p/" and last_ "p/sub.d", the
// '.' is below '/', so bound_ is "sub" and "sub.d" has to wait.
void ObjectLevel::set_bound() {
    bounded_ = false;
    for (std::size_t i = prefix_.size() + 1; i < last_.size(); ++i) {
        // Unsigned, since a UTF-8 byte of 0x80 or more would be negative in a signed char and seem
        // to lie below '/'.
        if (static_cast<unsigned char>(last_[i]) < '/') {
            const std::size_t start = location_.prefix.size();
            bound_.assign(last_, start, i - start);
            bounded_ = true;
            return;
        }
    }
}

bool ObjectLevel::give(Listing::Entry *entry) {
    // The comparison is strict: a file named just like the bound may go, as it precedes a
    // directory of the same name anyway. After the last page the bound no longer counts and the
    // heap drains.
    if (held_.empty() || (more_ && bounded_ && bound_ < held_.front().entry.name)) {
        return false;
    }
    // Moves the least entry to the back, where it can be moved out; it needs the same ordering as
    // push_heap.
    std::pop_heap(held_.begin(), held_.end(), after);
    *entry = std::move(held_.back().entry);
    held_.pop_back();
    return true;
}

// An entry for key (a key or a common prefix without its final '/') beneath the place.
Listing::Entry ObjectLevel::make_entry(const std::string &key, FileInfo::Type type) const {
    Listing::Entry entry;
    entry.info.type = type;
    entry.info.has_mode = false;
    entry.nameable = object_name(location_, key, &entry.name);
    if (!entry.nameable) {
        // entries_of() has checked that key starts with prefix_, and so with location_.prefix, so
        // substr cannot throw. The raw remainder still orders the entry and, for a directory, lets
        // the walk go down into it.
        entry.name = key.substr(location_.prefix.size());
    }
    return entry;
}

} // namespace bfile
