// memory_store.h - a whole store whose files live in memory, for tests: it serves the
// locations that start with "mem:", each holding named files, handed to the core with
// bfile::add_store. A location it holds no files for cannot be reached (offline); a file
// is opened as the bytes it has then, so a handle reads on what it opened whatever is
// written to the name after.
//
// Some bytes make a file behave otherwise: kDenied may not be read, kGrows keeps growing
// while it is read, kEmptied is emptied as soon as it is opened, the size of kUnsized
// cannot be told once it is open, and every read of kFailsReads fails.
#ifndef BFILE_TESTS_MEMORY_STORE_H
#define BFILE_TESTS_MEMORY_STORE_H

#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace bfile_test {

// The time of every file and directory of the store.
constexpr std::int64_t kMemoryMtime = 1700000000;

inline const std::string kDenied = "denied";
inline const std::string kGrows = "grows";
// A file of kGrows gains, after each read, as many bytes as the read asked for, up to this.
constexpr std::size_t kGrowthLimit = std::size_t{16} * 1024 * 1024;
inline const std::string kEmptied = "emptied";
inline const std::string kUnsized = "unsized";
inline const std::string kFailsReads = "fails reads";

// name -> bytes, beneath one location; a name with '/' lies in directories of its own.
using MemoryFiles = std::map<std::string, std::string>;

class MemoryStore final : public bfile::Store {
  public:
    // places: location -> its files.
    explicit MemoryStore(std::map<std::string, MemoryFiles> places) : places_(std::move(places)) {}

    bool serves(std::string_view location) const override;
    std::shared_ptr<const bfile::Place> place(std::string location, const bfile::RootBounds &,
                                              bool) const override;

    // Writes bytes to name of location (a location it holds, or made): what places made
    // before see it at their next question. Not while another thread asks the store.
    void write(const std::string &location, const std::string &name, std::string bytes) {
        places_[location][name] = std::move(bytes);
    }

  private:
    std::map<std::string, MemoryFiles> places_;
};

} // namespace bfile_test

#endif // BFILE_TESTS_MEMORY_STORE_H
