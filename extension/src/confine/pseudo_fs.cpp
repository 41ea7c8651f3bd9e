// pseudo_fs.cpp - the pseudo file systems, by their magic numbers (see pseudo_fs.h).
#include "confine/pseudo_fs.h"
#include "sys/system_calls.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace bfile {

namespace {

// File systems whose "files" are views of kernel or process state.
constexpr unsigned long kPseudoMagics[] = {
    PROC_SUPER_MAGIC,
    SYSFS_MAGIC,
    DEBUGFS_MAGIC,
    TRACEFS_MAGIC,
    SECURITYFS_MAGIC,
    SELINUX_MAGIC,
    SMACK_MAGIC,
    CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC,
    BPF_FS_MAGIC,
    PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,
    DEVPTS_SUPER_MAGIC,
    BINFMTFS_MAGIC,
    NSFS_MAGIC,
    RDTGROUP_SUPER_MAGIC,
    USBDEVICE_SUPER_MAGIC,
    OPENPROM_SUPER_MAGIC,
    XENFS_SUPER_MAGIC,
    BINDERFS_SUPER_MAGIC,
    0x62656570 /* configfs */,
    0x65735543 /* fusectl */,
    0x19800202 /* mqueue: POSIX message queues */,
    0x67596969 /* rpc_pipefs */,
    0x5a3c69f0 /* apparmorfs: AppArmor's policy */,
};

} // namespace

bool on_pseudo_file_system(int fd, bool *known) {
    struct statfs info;
    *known = sys::fstatfs(fd, &info) == 0;
    if (!*known) {
        return false;
    }
    const auto magic = static_cast<unsigned long>(info.f_type);
    return std::any_of(std::begin(kPseudoMagics), std::end(kPseudoMagics),
                       [magic](unsigned long pseudo) { return magic == pseudo; });
}

} // namespace bfile
