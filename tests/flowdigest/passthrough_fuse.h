// A small FUSE file system for the result writes' tests: every call is
// passed on to a folder below it, but a change of mode, owner or ACL gets
// the answer the test gives, as a file system that keeps none of them
// answers (ENOSYS leaves the call out). Built on libfuse3's high-level
// interface, where the build found it (FLOWDIGEST_FUSE); it is served by a
// thread of the process that mounts it, which must be a child in a mount
// namespace of its own (testsupport::in_mount_namespace), as root.
#pragma once

#ifdef FLOWDIGEST_FUSE

#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace flowdigest_test {

// What the file system answers to chmod, chown and setxattr (removexattr
// too): 0 passes the call on, ENOSYS leaves it out, any other errno is
// answered as it is. A mode given to every new file, whatever was asked
// for: 0 for none.
struct FuseAnswers {
    int chmod = 0;
    int chown = 0;
    int setxattr = 0;
    mode_t every_file = 0;
};

class PassthroughFuse {
public:
    // Mounts the file system at mountpoint, over the folder backing.
    PassthroughFuse(const std::string &backing, const std::string &mountpoint, const FuseAnswers &answers)
        : backing_(backing), mountpoint_(mountpoint), answers_(answers)
    {
        fuse_operations ops{};
        ops.init = init;
        ops.getattr = getattr;
        ops.readlink = readlink;
        ops.mkdir = mkdir;
        ops.unlink = unlink;
        ops.rmdir = rmdir;
        ops.symlink = symlink;
        ops.rename = rename;
        ops.link = link;
        ops.chmod = answers.chmod == ENOSYS ? nullptr : chmod;
        ops.chown = answers.chown == ENOSYS ? nullptr : chown;
        ops.truncate = truncate;
        ops.open = open;
        ops.create = create;
        ops.read = read;
        ops.write = write;
        ops.statfs = statfs;
        ops.flush = flush;
        ops.release = release;
        ops.fsync = fsync;
        ops.fsyncdir = fsyncdir;
        ops.opendir = opendir;
        ops.readdir = readdir;
        ops.releasedir = releasedir;
        ops.utimens = utimens;
        ops.fallocate = fallocate;
        ops.getxattr = getxattr;
        ops.listxattr = listxattr;
        ops.setxattr = answers.setxattr == ENOSYS ? nullptr : setxattr;
        ops.removexattr = answers.setxattr == ENOSYS ? nullptr : removexattr;
        char name[] = "flowdigest_test";
        char *argv[] = {name, nullptr};
        fuse_args args = FUSE_ARGS_INIT(1, argv);
        fuse_ = fuse_new(&args, &ops, sizeof ops, this);
        if (!fuse_) {
            ready_ = "[no FUSE: fuse_new failed]";
            return;
        }
        if (fuse_mount(fuse_, mountpoint.c_str()) != 0) {
            ready_ = "[no FUSE: mounting " + mountpoint + " failed]";
            fuse_destroy(fuse_);
            fuse_ = nullptr;
            return;
        }
        loop_ = std::thread([this] { fuse_loop(fuse_); });
        ready_.clear();
    }

    ~PassthroughFuse()
    {
        if (!fuse_)
            return;
        // The loop ends on the unmount, before its device is closed.
        umount2(mountpoint_.c_str(), MNT_DETACH);
        loop_.join();
        fuse_unmount(fuse_);
        fuse_destroy(fuse_);
    }

    PassthroughFuse(const PassthroughFuse &) = delete;
    PassthroughFuse &operator=(const PassthroughFuse &) = delete;

    // "" once mounted, else why not (starting with "[no ").
    const std::string &ready() const { return ready_; }
    // The bytes written to its files so far.
    unsigned long bytes_written() const { return written_; }

private:
    static PassthroughFuse &self() { return *static_cast<PassthroughFuse *>(fuse_get_context()->private_data); }
    static std::string below(const char *path) { return self().backing_ + path; }
    static int answer(int rc) { return rc < 0 ? -errno : rc; }

    static void *init(fuse_conn_info *, fuse_config *cfg)
    {
        // Inode numbers of the folder below, and nothing cached. A file
        // removed while open is renamed to ".fuse_hidden..." until closed.
        cfg->use_ino = 1;
        cfg->attr_timeout = 0;
        cfg->entry_timeout = 0;
        cfg->negative_timeout = 0;
        return fuse_get_context()->private_data;
    }
    static int getattr(const char *path, struct stat *st, fuse_file_info *fi)
    {
        return answer(fi ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(below(path).c_str(), st));
    }
    static int readlink(const char *path, char *buf, size_t size)
    {
        const ssize_t n = ::readlink(below(path).c_str(), buf, size - 1);
        if (n < 0)
            return -errno;
        buf[n] = '\0';
        return 0;
    }
    static int mkdir(const char *path, mode_t mode) { return answer(::mkdir(below(path).c_str(), mode)); }
    static int unlink(const char *path) { return answer(::unlink(below(path).c_str())); }
    static int rmdir(const char *path) { return answer(::rmdir(below(path).c_str())); }
    static int symlink(const char *target, const char *path) { return answer(::symlink(target, below(path).c_str())); }
    static int rename(const char *from, const char *to, unsigned int flags)
    {
        return answer(::renameat2(AT_FDCWD, below(from).c_str(), AT_FDCWD, below(to).c_str(), flags));
    }
    static int link(const char *from, const char *to) { return answer(::link(below(from).c_str(), below(to).c_str())); }
    static int chmod(const char *path, mode_t mode, fuse_file_info *fi)
    {
        if (self().answers_.chmod)
            return -self().answers_.chmod;
        return answer(fi ? ::fchmod(static_cast<int>(fi->fh), mode) : ::chmod(below(path).c_str(), mode));
    }
    static int chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi)
    {
        if (self().answers_.chown)
            return -self().answers_.chown;
        return answer(fi ? ::fchown(static_cast<int>(fi->fh), uid, gid) : ::lchown(below(path).c_str(), uid, gid));
    }
    static int truncate(const char *path, off_t size, fuse_file_info *fi)
    {
        return answer(fi ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(below(path).c_str(), size));
    }
    static int open(const char *path, fuse_file_info *fi)
    {
        const int fd = ::open(below(path).c_str(), fi->flags & ~O_NOFOLLOW);
        if (fd < 0)
            return -errno;
        fi->fh = static_cast<uint64_t>(fd);
        return 0;
    }
    static int create(const char *path, mode_t mode, fuse_file_info *fi)
    {
        const mode_t every = self().answers_.every_file;
        const int fd = ::open(below(path).c_str(), fi->flags | O_CREAT, every ? every : mode);
        if (fd < 0)
            return -errno;
        if (every)
            ::fchmod(fd, every);
        fi->fh = static_cast<uint64_t>(fd);
        return 0;
    }
    static int read(const char *, char *buf, size_t size, off_t at, fuse_file_info *fi)
    {
        const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, at);
        return n < 0 ? -errno : static_cast<int>(n);
    }
    static int write(const char *, const char *buf, size_t size, off_t at, fuse_file_info *fi)
    {
        const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, at);
        if (n > 0)
            self().written_ += static_cast<unsigned long>(n);
        return n < 0 ? -errno : static_cast<int>(n);
    }
    static int statfs(const char *path, struct statvfs *st) { return answer(::statvfs(below(path).c_str(), st)); }
    static int flush(const char *, fuse_file_info *) { return 0; }
    static int release(const char *, fuse_file_info *fi) { return answer(::close(static_cast<int>(fi->fh))); }
    static int fsync(const char *, int, fuse_file_info *fi) { return answer(::fsync(static_cast<int>(fi->fh))); }
    static int fsyncdir(const char *, int, fuse_file_info *) { return 0; }
    static int opendir(const char *path, fuse_file_info *fi)
    {
        DIR *d = ::opendir(below(path).c_str());
        if (!d)
            return -errno;
        fi->fh = reinterpret_cast<uint64_t>(d);
        return 0;
    }
    static int readdir(const char *, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *fi, fuse_readdir_flags)
    {
        DIR *d = reinterpret_cast<DIR *>(fi->fh);
        ::rewinddir(d);
        for (const dirent *e; (e = ::readdir(d)) != nullptr;)
            if (fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
                break;
        return 0;
    }
    static int releasedir(const char *, fuse_file_info *fi)
    {
        return answer(::closedir(reinterpret_cast<DIR *>(fi->fh)));
    }
    static int utimens(const char *path, const struct timespec tv[2], fuse_file_info *fi)
    {
        return answer(fi ? ::futimens(static_cast<int>(fi->fh), tv)
                         : ::utimensat(AT_FDCWD, below(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
    }
    static int fallocate(const char *, int mode, off_t at, off_t len, fuse_file_info *fi)
    {
        return answer(::fallocate(static_cast<int>(fi->fh), mode, at, len));
    }
    static int getxattr(const char *path, const char *name, char *value, size_t size)
    {
        const ssize_t n = ::lgetxattr(below(path).c_str(), name, value, size);
        return n < 0 ? -errno : static_cast<int>(n);
    }
    static int listxattr(const char *path, char *list, size_t size)
    {
        const ssize_t n = ::llistxattr(below(path).c_str(), list, size);
        return n < 0 ? -errno : static_cast<int>(n);
    }
    static int setxattr(const char *path, const char *name, const char *value, size_t size, int flags)
    {
        if (self().answers_.setxattr)
            return -self().answers_.setxattr;
        return answer(::lsetxattr(below(path).c_str(), name, value, size, flags));
    }
    static int removexattr(const char *path, const char *name)
    {
        if (self().answers_.setxattr)
            return -self().answers_.setxattr;
        return answer(::lremovexattr(below(path).c_str(), name));
    }

    std::string backing_, mountpoint_;
    FuseAnswers answers_;
    fuse *fuse_ = nullptr;
    std::thread loop_;
    std::string ready_ = "[no FUSE]";
    std::atomic<unsigned long> written_{0};
};

} // namespace flowdigest_test

#endif
