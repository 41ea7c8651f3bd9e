// listers.cpp - listing a directory tree directly and through BFILE_LIST (see listers.h).
#include "listers.h"

#include "connection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bench {

namespace {

// The bytes read from a directory at a time, as the extension reads them.
constexpr std::size_t kEntryBufferBytes = 32 * 1024;

// Callers take the mode from fstatat with AT_SYMLINK_NOFOLLOW, so a symbolic link arrives as
// itself and can be told apart. Sockets, pipes and devices all come out as "other". The first
// letter differs between the four names, and walk adds it to its sum.
const char *type_of(mode_t mode) {
    return S_ISREG(mode) ? "file" : S_ISDIR(mode) ? "directory" : S_ISLNK(mode) ? "link" : "other";
}

// Lists the entries beneath the open directory fd, whose path beneath the tree is prefix
// ("" or ending in '/'), into *totals.
void walk(int fd, const std::string &prefix, ListTotals *totals) {
    // linux_dirent64: d_ino (8 bytes), d_off (8), d_reclen (2), d_type (1), d_name.
    constexpr std::size_t kReclenAt = 16, kNameAt = 19;
    // Each level of recursion has its own buffer, because the records not yet handled here are
    // still needed when a subdirectory's walk returns. The stack thus grows by a little over 32
    // KiB per directory level.
    char buffer[kEntryBufferBytes];
    std::string path = prefix;
    for (;;) {
        // The kernel fills the buffer with whole records and moves the directory's offset on, so
        // the next call continues where this one stopped; 0 means the end.
        long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got < 0)
            fail_errno("getdents64 " + prefix);
        if (got == 0)
            return;
        for (long at = 0; at < got;) {
            unsigned short reclen;
            // Copied out byte by byte, since a char buffer promises no alignment for an unsigned
            // short.
            std::memcpy(&reclen, buffer + at + kReclenAt, sizeof reclen);
            const char *name = buffer + at + kNameAt;
            // Advance before the skip below, or "." would be examined forever. name still points
            // into the current record.
            at += reclen;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            struct stat info;
            if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                fail_errno("fstatat " + prefix + name);
            // Cut back to the prefix so that one string serves every entry: with prefix "a/",
            // "a/long.txt" becomes "a/" and then "a/b".
            path.resize(prefix.size());
            path.append(name);
            const char *type = type_of(info.st_mode);
            ++totals->entries;
            totals->name_bytes += static_cast<std::int64_t>(path.size());
            // A regular file of 10 bytes with mtime 1000 and mode 0644 (420) adds 10 + 1000 + 420
            // + 'f' (102) = 1532.
            totals->sum += (S_ISREG(info.st_mode) ? info.st_size : 0) + info.st_mtim.tv_sec +
                           (info.st_mode & 07777) + type[0];
            if (S_ISDIR(info.st_mode)) {
                // Opened relative to fd, so no full path is resolved again. O_NOFOLLOW makes this
                // fail if the directory has been replaced by a link since fstatat.
                int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0)
                    fail_errno("openat " + path);
                try {
                    walk(child, path + "/", totals);
                } catch (...) {
                    ::close(child);
                    throw;
                }
                ::close(child);
            }
        }
    }
}

} // namespace

// The caller keeps ownership of dirfd, whose offset is left at the end of the directory: another
// walk needs a rewound or freshly opened descriptor.
ListTotals walk_with_fstatat(int dirfd) {
    ListTotals totals;
    walk(dirfd, "", &totals);
    return totals;
}

ListTotals list_with_sql(sqlite3_stmt *list_stmt) {
    ListTotals totals;
    int rc;
    while ((rc = sqlite3_step(list_stmt)) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(list_stmt, 0);
        // Asked for after sqlite3_column_text, so it is the length of the UTF-8 text just fetched,
        // without its terminator.
        int name_bytes = sqlite3_column_bytes(list_stmt, 0);
        const unsigned char *type = sqlite3_column_text(list_stmt, 1);
        if (name == nullptr || type == nullptr) {
            sqlite3_reset(list_stmt);
            throw Failure("BFILE_LIST gave a row without a name or a type");
        }
        ++totals.entries;
        totals.name_bytes += name_bytes;
        totals.sum += sqlite3_column_int64(list_stmt, 2) + sqlite3_column_int64(list_stmt, 3) +
                      sqlite3_column_int64(list_stmt, 4) + type[0];
    }
    if (rc != SQLITE_DONE) {
        // Copy the message before the reset, as later SQLite calls may overwrite it.
        std::string message = sqlite3_errmsg(sqlite3_db_handle(list_stmt));
        sqlite3_reset(list_stmt);
        throw Failure("BFILE_LIST: " + message);
    }
    // The binding of ?1 survives the reset, so the same statement can be stepped again for another
    // pass.
    sqlite3_reset(list_stmt);
    return totals;
}

} // namespace bench
