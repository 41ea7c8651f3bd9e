// s3_file.cpp - an open object, read through a windowed file (see s3_file.h).
#include "store/s3/s3_file.h"

#include "store/http/windowed_file.h"

#include <utility>
#include <vector>

namespace bfile {

namespace {

// One object of a bucket, as a windowed file reads it.
class ObjectSource final : public RangeSource {
  public:
    ObjectSource(std::shared_ptr<S3Client> client, std::string bucket, std::string key)
        : client_(std::move(client)), bucket_(std::move(bucket)), key_(std::move(key)) {}

    Deadline deadline() const override { return client_->deadline(); }

    Answer get_range(const FileVersion &version, std::int64_t offset, std::int64_t length,
                     BodySink *sink, Deadline deadline) override {
        return client_->get_range(bucket_, key_, version, offset, length, sink, deadline);
    }

  private:
    // Shared, so the client lives at least as long as a file that reads through it.
    std::shared_ptr<S3Client> client_;
    std::string bucket_;
    std::string key_;
};

} // namespace

std::unique_ptr<RandomAccessFile> s3_file(std::shared_ptr<S3Client> client, std::string bucket,
                                          std::string key, FileVersion info) {
    // The empty vector means that no bytes were fetched at the open: the HEAD that gave info
    // brought none.
    return windowed_file(
        std::make_shared<ObjectSource>(std::move(client), std::move(bucket), std::move(key)),
        std::move(info), std::vector<char>());
}

Answer open_object_reading(std::shared_ptr<S3Client> client, std::string bucket, std::string key,
                           bool whole, std::unique_ptr<RandomAccessFile> *file, FileVersion *info) {
    std::vector<char> first;
    first.reserve(kReadWindowBytes);
    // Both requests are one open's: they share its deadline.
    const Deadline deadline = client->deadline();
    Answer answer;
    // Without whole this starts true, so the ranged GET below is the only request. With whole,
    // get_small decides: a 3 MiB object leaves it false and one request is enough, while a 20 MiB
    // one sets it.
    bool larger = !whole;
    if (whole) {
        AppendSink sink(&first, kObjectWholeFetch);
        answer = client->get_small(bucket, key, static_cast<std::int64_t>(kObjectWholeFetch), &sink,
                                   info, &larger, deadline);
    }
    // get_small gave the sink nothing when it set larger, so first is still empty here. This
    // answer and *info replace the earlier ones, and the file is then tied to the version that the
    // second request saw.
    if (larger) {
        AppendSink sink(&first, kReadWindowBytes);
        answer = client->get_first(bucket, key, static_cast<std::int64_t>(kReadWindowBytes), &sink,
                                   info, deadline);
    }
    // client, bucket and key are moved from only now, after the last request that uses them. On
    // failure *file is left as it was.
    if (answer.found()) {
        *file = windowed_file(
            std::make_shared<ObjectSource>(std::move(client), std::move(bucket), std::move(key)),
            *info, std::move(first));
    }
    return answer;
}

} // namespace bfile
