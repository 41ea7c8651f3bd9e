// s3_listing.cpp - an object-store place's listing, level by level (see
// s3_listing.h).
#include "store/s3/s3_listing.h"

#include "base/quoted_text.h"
#include "store/s3/s3_level.h"

#include <string>
#include <utility>
#include <vector>

namespace bfile {

namespace {

// Walks depth first with a stack of levels, the deepest last. Each next() gives one entry from the
// top level, reading pages only when that level can give nothing yet. A parent keeps its held
// entries and its token while a child is walked, and resumes when the child is popped.
class ObjectListing final : public Listing {
  public:
    ObjectListing(std::shared_ptr<S3Client> client, S3Location location, bool recursive,
                  int page_keys, std::size_t max_entries)
        : client_(std::move(client)), location_(std::move(location)), recursive_(recursive),
          page_keys_(page_keys), max_entries_(max_entries) {}

    Step next() override {
        if (!started_) {
            started_ = true;
            levels_.emplace_back(location_, "", max_entries_);
        } else if (recursive_ && current_.info.type == FileInfo::Type::Directory) {
            // Goes down one call after the directory was given, so entry() shows the directory
            // first and its contents precede its siblings. The name is relative to location_, so
            // "a/b" opens the level "a/b/" at any depth.
            levels_.emplace_back(location_, current_.name + "/", max_entries_);
        }
        while (!levels_.empty()) {
            // Taken afresh each round, as a pop changes which level is on top.
            ObjectLevel &level = levels_.back();
            if (level.give(&current_)) {
                return Step::Entry;
            }
            if (!level.more()) {
                levels_.pop_back();
            } else if (!read_page(level)) {
                return Step::Failed;
            }
        }
        return Step::End;
    }

    const Entry &entry() const override { return current_; }
    const std::string &error() const override { return error_; }

  private:
    // Asks for the next page of level and gives it to the level.
    bool read_page(ObjectLevel &level) {
        ListPage page;
        // The deadline is asked for anew with each page, so it is not one fixed at the start of
        // the walk.
        Answer answer = client_->list_page(location_.bucket, level.prefix(), false, level.token(),
                                           page_keys_, &page, client_->deadline());
        std::string why;
        if (!answer.found()) {
            why = std::move(answer.cause);
        } else if (level.take(page, &why)) {
            return true;
        }
        // Names the prefix of the level that failed, which may lie deeper than the listing's own
        // location. The cause comes from the request or from the level's refusal.
        error_ = "cannot read the directory " +
                 quoted(S3Location{location_.bucket, level.prefix()}.text()) + ": " + why;
        return false;
    }

    std::shared_ptr<S3Client> client_;
    S3Location location_;
    bool recursive_;
    int page_keys_;
    std::size_t max_entries_;
    bool started_ = false;
    std::vector<ObjectLevel> levels_;
    Entry current_;
    std::string error_;
};

} // namespace

std::unique_ptr<Listing> s3_listing(std::shared_ptr<S3Client> client, const S3Location &location,
                                    bool recursive, int page_keys, std::size_t max_entries) {
    return std::make_unique<ObjectListing>(std::move(client), location, recursive, page_keys,
                                           max_entries);
}

} // namespace bfile
