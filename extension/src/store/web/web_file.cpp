// web_file.cpp - an open file of a web folder (see web_file.h).
#include "store/web/web_file.h"

#include "store/http/windowed_file.h"

#include <utility>
#include <vector>

namespace bfile {

namespace {

// One file of a web server, as a windowed file reads it.
class WebSource final : public RangeSource {
  public:
    WebSource(std::shared_ptr<WebClient> client, std::string url)
        : client_(std::move(client)), url_(std::move(url)) {}

    Deadline deadline() const override { return client_->deadline(); }

    Answer get_range(const FileVersion &version, std::int64_t offset, std::int64_t length,
                     BodySink *sink, Deadline deadline) override {
        return client_->get_range(url_, version, offset, length, sink, deadline);
    }

  private:
    // Shared ownership keeps the client, and the session it holds, alive for as long as a file
    // still reads through this source.
    std::shared_ptr<WebClient> client_;
    std::string url_;
};

// Why a file that names no version and holds size bytes is not read.
Answer too_large_whole(std::int64_t size, std::int64_t limit) {
    return {Outcome::Failed, "the server names no version of the file (no strong ETag, no "
                             "Last-Modified), and its " +
                                 std::to_string(size) +
                                 " bytes are more than whole_file_max_bytes (" +
                                 std::to_string(limit) + " bytes) fetched whole"};
}

} // namespace

// A file with a version, or an empty one, costs no request here: it gets a source and no bytes,
// and the reads fetch what they need. Any other file is fetched whole first, so that all its bytes
// come from one response. *file is set only on the path that returns Found.
Answer open_web_file(std::shared_ptr<WebClient> client, std::string url, FileVersion *info,
                     std::unique_ptr<RandomAccessFile> *file) {
    std::vector<char> whole;
    // An empty file needs no version, because it has no bytes that could be mixed from two
    // versions.
    if (!info->validated() && info->size > 0) {
        const std::int64_t limit = client->server().whole_file_max_bytes;
        // The size already known from info settles this without a download.
        if (info->size > limit) {
            return too_large_whole(info->size, limit);
        }
        whole.reserve(static_cast<std::size_t>(info->size));
        // The sink is bounded by limit, not by info->size, because the file may have grown since
        // its size was learnt.
        AppendSink sink(&whole, static_cast<std::size_t>(limit));
        bool larger = false;
        // The GET fills *info again, so the size and version handed to windowed_file belong to the
        // bytes in whole, not to the earlier look. Its deadline starts now.
        Answer answer = client->get_whole(url, limit, &sink, info, &larger, client->deadline());
        // Tested before the answer, so that a file over the limit is reported with the sizes and
        // the setting that refused it.
        if (larger) {
            return too_large_whole(info->size, limit);
        }
        if (!answer.found()) {
            return answer;
        }
    }
    *file = windowed_file(std::make_shared<WebSource>(std::move(client), std::move(url)), *info,
                          std::move(whole));
    return {};
}

} // namespace bfile
