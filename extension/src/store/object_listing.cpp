// object_listing.cpp - an object-store place's listing, level by level (see
// object_listing.h).
#include "store/object_listing.h"

#include "base/quoted_text.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace bfile {

namespace {

// The keys and common prefixes beneath one prefix, ordered, and how far they are given.
struct Level {
    std::vector<Listing::Entry> entries;
    std::size_t next = 0;
};

class ObjectListing final : public Listing {
  public:
    ObjectListing(std::shared_ptr<ObjectClient> client, ObjectLocation location, bool recursive,
                  int page_keys)
        : client_(std::move(client)), location_(std::move(location)), recursive_(recursive),
          page_keys_(page_keys) {}

    Step next() override {
        if (!started_) {
            started_ = true;
            if (!enter("")) {
                return Step::Failed;
            }
        } else if (recursive_ && current_.info.type == FileInfo::Type::Directory) {
            if (!enter(current_.name + "/")) {
                return Step::Failed;
            }
        }
        while (!levels_.empty() && levels_.back().next == levels_.back().entries.size()) {
            levels_.pop_back();
        }
        if (levels_.empty()) {
            return Step::End;
        }
        Level &level = levels_.back();
        current_ = std::move(level.entries[level.next++]);
        return Step::Entry;
    }

    const Entry &entry() const override { return current_; }
    const std::string &error() const override { return error_; }

  private:
    // Reads the level beneath the place's prefix + beneath (a directory's name and '/', or
    // empty for the place itself) and makes it the current one.
    bool enter(const std::string &beneath) {
        const std::string prefix = location_.prefix + beneath;
        Level level;
        std::string token;
        do {
            ListPage page;
            Answer answer = client_->list_page(location_.bucket, prefix, false, token, page_keys_,
                                               &page, client_->deadline());
            if (!answer.found()) {
                return fail(beneath, answer.cause);
            }
            if (page.truncated && page.next_token == token) {
                return fail(beneath, "the store gave the same page twice");
            }
            take(prefix, page, &level);
            token = page.truncated ? std::move(page.next_token) : std::string();
        } while (!token.empty());
        // The server's order differs from ours only around a common prefix's '/', so a
        // level without one is in order already.
        const auto by_name = [](const Entry &a, const Entry &b) { return a.name < b.name; };
        if (!std::is_sorted(level.entries.begin(), level.entries.end(), by_name)) {
            std::sort(level.entries.begin(), level.entries.end(), by_name);
        }
        levels_.push_back(std::move(level));
        return true;
    }

    // Adds the entries of page that lie beneath prefix to level.
    void take(const std::string &prefix, ListPage &page, Level *level) const {
        for (ListedObject &object : page.objects) {
            // The key of the prefix itself is a folder marker, not a file within it.
            if (object.key.size() > prefix.size() &&
                object.key.compare(0, prefix.size(), prefix) == 0) {
                Entry entry = make_entry(object.key, FileInfo::Type::File);
                entry.info.size = object.size;
                entry.info.mtime = object.mtime;
                level->entries.push_back(std::move(entry));
            }
        }
        for (std::string &common : page.prefixes) {
            if (common.size() > prefix.size() + 1 && common.back() == '/' &&
                common.compare(0, prefix.size(), prefix) == 0 &&
                common.find('/', prefix.size()) == common.size() - 1) {
                common.pop_back();
                Entry entry = make_entry(common, FileInfo::Type::Directory);
                entry.info.has_mtime = false;
                level->entries.push_back(std::move(entry));
            }
        }
    }

    // An entry for key (a key or a common prefix without its final '/') beneath the place.
    Entry make_entry(const std::string &key, FileInfo::Type type) const {
        Entry entry;
        entry.info.type = type;
        entry.info.has_mode = false;
        entry.nameable = object_name(location_, key, &entry.name);
        if (!entry.nameable) {
            entry.name = key.substr(location_.prefix.size());
        }
        return entry;
    }

    bool fail(const std::string &beneath, const std::string &cause) {
        error_ = beneath.empty() ? cause : quoted(beneath) + ": " + cause;
        return false;
    }

    std::shared_ptr<ObjectClient> client_;
    ObjectLocation location_;
    bool recursive_;
    int page_keys_;
    bool started_ = false;
    std::vector<Level> levels_;
    Entry current_;
    std::string error_;
};

} // namespace

std::unique_ptr<Listing> object_listing(std::shared_ptr<ObjectClient> client,
                                        const ObjectLocation &location, bool recursive,
                                        int page_keys) {
    return std::make_unique<ObjectListing>(std::move(client), location, recursive, page_keys);
}

} // namespace bfile
