// web_file.h - one version of a file in a web folder, open for reading at any offset.
//
// A file whose server names its version (a strong ETag, else a Last-Modified) is a
// windowed file (store/http/windowed_file.h): every read asks for that version alone, and
// costs one ranged GET per window. A file whose server names no version cannot be asked
// for one part after another without the risk of mixing two versions: it is fetched whole
// at its open, when it holds at most whole_file_max_bytes, and read from memory.
#ifndef BFILE_STORE_WEB_WEB_FILE_H
#define BFILE_STORE_WEB_WEB_FILE_H

#include "store/store.h"
#include "store/web/web_client.h"

#include <memory>
#include <string>

namespace bfile {

// Opens the version of the file at url that info describes (found by client's head):
// Found with *file, and *info as the file was when it opened. Throws std::bad_alloc.
Answer open_web_file(std::shared_ptr<WebClient> client, std::string url, FileVersion *info,
                     std::unique_ptr<RandomAccessFile> *file);

} // namespace bfile

#endif // BFILE_STORE_WEB_WEB_FILE_H
