// The lines of the writes of the result, and the names they give folders
// and files.
#include "flowdigest_result_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace flowdigest {

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// The folder part of a name, "." when it has none.
void dir_of(const char *path, char (&dir)[PATH_MAX])
{
    const char *slash = std::strrchr(path, '/');
    if (!slash) {
        std::strcpy(dir, ".");
        return;
    }
    const size_t n = slash == path ? 1 : std::min(static_cast<size_t>(slash - path), sizeof dir - 1);
    std::memcpy(dir, path, n);
    dir[n] = '\0';
}

// What a file of type (S_IFMT bits) is called in a line.
const char *type_name(mode_t type)
{
    switch (type) {
    case S_IFREG:
        return "regular file";
    case S_IFDIR:
        return "folder";
    case S_IFLNK:
        return "link";
    case S_IFIFO:
        return "FIFO";
    case S_IFSOCK:
        return "socket";
    case S_IFCHR:
        return "character device";
    case S_IFBLK:
        return "block device";
    default:
        return "file";
    }
}

} // namespace

// The lines that name paths are written by functions of their own that are
// never inlined, as those of the walk: each holds its escaped paths (16 KiB
// apiece) only while it writes, never on the stack of the steps that call
// it.

[[gnu::noinline]] void log_open_error(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Open %s error, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_failed_write(const char *path, int len, ssize_t written, int e)
{
    if (written < 0) {
        const logged_path shown(path);
        SDK_ERR(LOG, "Fails to write json content to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
    }
    SDK_ERR(LOG, "Fails to write json content (%d) to disk (written :%d).\n", len, static_cast<int>(written));
}

[[gnu::noinline]] void log_failed_temp_write(const result_target &t, const char *tmp, int len, ssize_t written, int e)
{
    if (written < 0) {
        // Room for the folder part of the path and a whole name: never cut.
        char temp[PATH_MAX + NAME_MAX + 1];
        const char *slash = std::strrchr(t.path, '/');
        std::snprintf(temp, sizeof temp, "%.*s%s", slash ? static_cast<int>(slash + 1 - t.path) : 0, t.path, tmp);
        const logged_path shown(temp);
        SDK_ERR(LOG, "Fails to write json content to the temporary file %s, errno=%d (%s).\n", shown.c_str(), e,
                strerror(e));
    }
    SDK_ERR(LOG, "Fails to write json content (%d) to disk (written :%d).\n", len, static_cast<int>(written));
}

// The result's text did not reach the disk.
[[gnu::noinline]] void log_failed_sync(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to fsync json content to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
    SDK_ERR(LOG, "Fails to fsync json content to disk, errno:%d.\n", e);
}

[[gnu::noinline]] void log_failed_close(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to close the json content written to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

// A call on the file written in place failed: call names it.
[[gnu::noinline]] void log_failed_call(const char *path, const char *call, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to write json content in place to %s (%s), errno=%d (%s).\n", shown.c_str(), call, e,
            strerror(e));
}

[[gnu::noinline]] void log_failed_reserve(const char *path, int len, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to reserve %d bytes for json content in %s (fallocate), errno=%d (%s).\n", len, shown.c_str(),
            e, strerror(e));
}

[[gnu::noinline]] void log_failed_truncate(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to truncate %s (ftruncate), errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_unread_previous(const char *path)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "The previous content of %s could not be kept: it could not be read before it was written over.\n",
            shown.c_str());
}

[[gnu::noinline]] void log_previous_not_restored(const char *path, const char *call, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "The previous content of %s could not be kept: putting it back failed (%s), errno=%d (%s).\n",
            shown.c_str(), call, e, strerror(e));
}

[[gnu::noinline]] void log_failed_fstat(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to examine the opened %s (fstat), errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_not_examined(const char *path)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Open %s refused: it is no longer the file that was examined.\n", shown.c_str());
}

// The open failed, and another file than the one examined stands there.
[[gnu::noinline]] void log_found_instead(const char *path, mode_t planned, const struct stat &found)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Open %s refused: it is no longer the %s that was examined, but a %s of user %u.\n", shown.c_str(),
            type_name(planned), type_name(found.st_mode & S_IFMT), static_cast<unsigned>(found.st_uid));
}

[[gnu::noinline]] void log_no_reader(const char *path, const result_target &t, uid_t owner)
{
    const logged_path shown(path), fifo(t.path);
    SDK_ERR(LOG, "Open %s refused: the FIFO %s of user %u has no reader.\n", shown.c_str(), fifo.c_str(),
            static_cast<unsigned>(owner));
}

[[gnu::noinline]] void log_not_waited(const char *path, const result_target &t)
{
    const logged_path shown(path), fifo(t.path);
    SDK_ERR(LOG,
            "Open %s refused: the FIFO %s has no reader, and the run does not wait for one where other users may "
            "change the folder.\n",
            shown.c_str(), fifo.c_str());
}

// A new file's permissions, its owner and its ACL could not be given.
[[gnu::noinline]] void log_failed_keep(const char *path, const char *what, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to keep the %s of %s, errno=%d (%s).\n", what, shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_not_kept(const char *path, const not_kept &nk)
{
    const logged_path shown(path);
    if (nk.owner)
        SDK_WARN(LOG, "The owner of %s could not be kept, errno=%d (%s): it belongs to user %u and group %u.\n",
                 shown.c_str(), nk.owner, strerror(nk.owner), static_cast<unsigned>(nk.uid),
                 static_cast<unsigned>(nk.gid));
    if (nk.acl)
        SDK_WARN(LOG, "The ACL of %s could not be kept, errno=%d (%s): it is written without one, with mode %04o.\n",
                 shown.c_str(), nk.acl, strerror(nk.acl), static_cast<unsigned>(nk.has));
    if (nk.mode)
        SDK_WARN(LOG, "The mode of %s could not be kept, errno=%d (%s): it is written with mode %04o, not %04o.\n",
                 shown.c_str(), nk.mode, strerror(nk.mode), static_cast<unsigned>(nk.has),
                 static_cast<unsigned>(nk.wanted));
}

[[gnu::noinline]] void log_failed_temp(const result_target &t, int e)
{
    char folder[PATH_MAX];
    dir_of(t.path, folder);
    const logged_path shown(folder);
    SDK_ERR(LOG, "Fails to create a temporary file in %s (openat), errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

// What the folder's default ACL gives a new file could not be read.
[[gnu::noinline]] void log_failed_default_acl(const result_target &t, int e)
{
    char folder[PATH_MAX];
    dir_of(t.path, folder);
    const logged_path shown(folder);
    SDK_ERR(LOG, "Fails to read the ACL that the default ACL of the folder %s gives a new file, errno=%d (%s).\n",
            shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_failed_move(const char *path, int e)
{
    const logged_path shown(path);
    SDK_ERR(LOG, "Fails to move json content to %s, errno=%d (%s).\n", shown.c_str(), e, strerror(e));
}

[[gnu::noinline]] void log_failed_folder_sync(const result_target &t, int e)
{
    char folder[PATH_MAX];
    dir_of(t.path, folder);
    const logged_path shown(folder);
    SDK_ERR(LOG, "Fails to fsync the folder %s after moving json content into it, errno=%d (%s).\n", shown.c_str(), e,
            strerror(e));
    SDK_ERR(LOG, "Fails to fsync json content to disk, errno:%d.\n", e);
}

// A rename that the folder's sticky bit refused names what is in the way.
[[gnu::noinline]] void explain_refused_move(const result_target &t)
{
    struct stat dst, st;
    if (fstat(t.dir_fd, &dst) != 0 || !(dst.st_mode & S_ISVTX) ||
        fstatat(t.dir_fd, t.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (st.st_uid == geteuid() || dst.st_uid == geteuid())
        return;
    char folder[PATH_MAX];
    dir_of(t.path, folder);
    const logged_path shown(t.path), shown_folder(folder);
    log_sticky_entry(shown.c_str(), st.st_uid, shown_folder.c_str());
}

} // namespace flowdigest
