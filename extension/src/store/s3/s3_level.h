// s3_level.h - one level of an object-store listing (the keys and common prefixes
// beneath one prefix, asked with delimiter '/'): its pages checked as they come, and its
// entries given in the local listing's order as soon as that order allows.
//
// S3 lists in byte order, where "sub.d" comes before "sub/"; the local order gives the
// subdirectory "sub" first. So an entry read is held until no common prefix still to come
// can sort before it: one that comes after the last string listed, L, sorts before an
// entry only when it is D + "/" with D a start of L followed by a byte below '/'. A level
// whose names run on past such a byte ("a.1", "a.2", ...) is thus held until the listing
// passes "a/", at worst to its end.
//
// Every page comes from the server and may be hostile. A level refuses a continuation
// token that it was given before (its pages would go round for ever), more than
// max_entries entries or pages, keys or common prefixes that do not come strictly in
// byte order (so none is listed twice), a key longer than an object key may be, and a key
// beneath a '/' past the level's prefix given as a file of the level. What it holds is thus
// bounded by max_entries entries of at most kMaxObjectKeyBytes each, and as many tokens'
// hashes.
#ifndef BFILE_STORE_S3_S3_LEVEL_H
#define BFILE_STORE_S3_S3_LEVEL_H

#include "store/s3/s3_listing_xml.h"
#include "store/s3/s3_location.h"
#include "store/store.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace bfile {

class ObjectLevel {
  public:
    // The level beneath location's prefix + beneath (a directory's name and '/', or empty
    // for the place itself), of at most max_entries (at least 1) entries and pages.
    ObjectLevel(const S3Location &location, const std::string &beneath, std::size_t max_entries);

    // The prefix that the level's pages are asked beneath.
    const std::string &prefix() const { return prefix_; }
    // Whether a page remains to be asked, with token() (empty for the first page).
    bool more() const { return more_; }
    const std::string &token() const { return token_; }

    // Takes page, the answer to the request for the next page. Gives true, or false with
    // *why the reason the level cannot go on (nothing of the page is then taken). Throws
    // std::bad_alloc.
    bool take(ListPage &page, std::string *why);

    // Moves into *entry the next entry that the local order lets the level give now: true,
    // or false when it must read on (more()) or has given all. Throws std::bad_alloc.
    bool give(Listing::Entry *entry);

  private:
    // An entry read and not yet given, with the place it came in (ties keep it).
    struct Held {
        Listing::Entry entry;
        std::size_t arrival;
    };
    // Whether a is to be given after b.
    static bool after(const Held &a, const Held &b);

    // Gives "" when page may be taken whole, else why not.
    std::string refusal(const ListPage &page) const;
    // The entries of page that lie in the level.
    std::vector<Listing::Entry> entries_of(const ListPage &page) const;
    void hold(Listing::Entry entry);
    // After last_ grew: the least name that an entry still to come may have.
    void set_bound();
    Listing::Entry make_entry(const std::string &key, FileInfo::Type type) const;

    S3Location location_;
    std::string prefix_;
    std::size_t max_entries_;
    bool more_ = true;
    std::string token_;
    // The tokens given so far, by their hashes: a token may be as long as a page. Two of a
    // well-behaved server's share one once in 2^64 pairs, and only end its listing early.
    std::unordered_set<std::size_t> tokens_;
    std::size_t pages_ = 0;
    std::size_t entries_ = 0;
    std::string last_;       // the greatest key or common prefix listed so far
    bool bounded_ = false;   // whether bound_ holds: a common prefix may still come before
    std::string bound_;      // ... an entry named past it
    std::vector<Held> held_; // a heap, the least name on top
};

} // namespace bfile

#endif // BFILE_STORE_S3_S3_LEVEL_H
