// magic_database.h - which magic database BFILE_MIME reads, and loading it into libmagic.
//
// Unless the host chooses another (sqlite3_bfile_set_magic_database), it is the system's
// default: what libmagic loads by itself, the file that the environment variable MAGIC
// names, else its own (/etc/magic and /usr/share/misc/magic.mgc on Debian). The host may
// choose for the whole process, here, or for one connection (MimeSniffer::choose), whose
// choice beats the process's. Only the host chooses: nothing that a database holds can.
#ifndef BFILE_CONTENT_MAGIC_DATABASE_H
#define BFILE_CONTENT_MAGIC_DATABASE_H

#include <memory>
#include <optional>
#include <string>

struct magic_set; // libmagic's cookie (magic_t)

namespace bfile {

// A choice of database: its path (or paths, separated by ':' as libmagic takes them), or
// none for the system's default.
using MagicPath = std::optional<std::string>;

struct MagicClose {
    void operator()(magic_set *cookie) const;
};

// libmagic, set to tell media types, with a database loaded.
using MagicCookie = std::unique_ptr<magic_set, MagicClose>;

// Opens libmagic to tell media types (MAGIC_MIME_TYPE) and loads the database of path.
// Gives it, or null with *error set when the database does not load. Throws std::bad_alloc.
MagicCookie load_magic_database(const MagicPath &path, std::string *error);

// "what: " and libmagic's message about its last failure on cookie.
std::string magic_failure(magic_set *cookie, const char *what);

// The process's choice, and the count of its changes when it was made.
struct ProcessMagic {
    MagicPath path;
    unsigned generation = 0;
};

// Makes path the process's choice. A path is loaded first, to check it: gives false with
// *error set, and nothing changed, when it does not load. Throws std::bad_alloc.
bool choose_process_magic_database(const MagicPath &path, std::string *error);

// How many times the process's choice changed: a sniffer that loaded the database at
// another count loads it again. Safe from any thread.
unsigned process_magic_generation();

// The process's choice now. Throws std::bad_alloc.
ProcessMagic process_magic_database();

} // namespace bfile

#endif // BFILE_CONTENT_MAGIC_DATABASE_H
