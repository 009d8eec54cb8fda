// Folder mode on POSIX hosts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#if defined(SYS_openat2)
#include <linux/openat2.h>
#endif

#include "device/emulated/folder_tree.h"
#include "device/emulated/trace.h"
#include "host/posix/eintr.h"
#include "host/posix/identity.h"
#include "host/posix/sharing.h"
#include "host/utf16.h"

namespace emulated {

namespace {

namespace fs = std::filesystem;

using host_posix::IdentityOf;

// Every open of this file, made again when a signal interrupted it: the
// tool's handler of the ending signals returns, without restarting the call,
// while it puts an interruption off, and an open may wait on the file system
// (NFS, FUSE), even one of a folder or one for no access, whose lookup alone
// may wait there. Never inherited by Trelvane.exe.
int OpenAt(int at, const char* name, int flags) {
    return host_posix::RetryOnEintr([&] { return openat(at, name, flags | O_CLOEXEC); });
}

// Whether the folder open at from, or one above it, is the ancestor. The
// climb takes "..", which leads where the folder really lies, whatever links
// led to it; it ends at the top of the file system, whose ".." is itself.
// None, with errno, when a step fails.
std::optional<bool> IsWithin(int from, const HostFileIdentity& ancestor) {
    struct stat info {};
    if (fstat(from, &info) != 0) return std::nullopt;
    HostFileIdentity here = IdentityOf(info);
    int at = -1;  // a folder above, once the climb has begun
    std::optional<bool> within;
    for (;;) {
        if (here == ancestor) {
            within = true;
            break;
        }
        const int up = OpenAt(at < 0 ? from : at, "..", O_PATH | O_DIRECTORY);
        if (up < 0) break;
        if (at >= 0) (void)close(at);
        at = up;
        if (fstat(at, &info) != 0) break;
        const HostFileIdentity above = IdentityOf(info);
        if (above == here) {
            within = false;
            break;
        }
        here = above;
    }
    const int failure = errno;
    if (at >= 0) (void)close(at);
    errno = failure;
    return within;
}

// The tool reads each file from start to end in small requests; reading
// ahead answers most of them without a host call.
constexpr std::size_t kReadAhead = std::size_t{64} * 1024;

// What the device says when the tool tries to write into a file it is
// reading: the file would be emptied under the copy of itself.
void RefuseWriterOfFileRead(const void* holder, const HostFileIdentity& file, const char* host_path);

class FolderFileReader : public FileReader {
public:
    FolderFileReader(int fd, std::u16string_view path)
        : fd_(fd), path_(TraceText(path)), ahead_(new unsigned char[kReadAhead]) {}
    ~FolderFileReader() override {
        if (guarded_) host_posix::ReleaseAgainstWriters(this);
        (void)close(fd_);
    }
    FolderFileReader(const FolderFileReader&) = delete;
    FolderFileReader& operator=(const FolderFileReader&) = delete;

    // Short only at the end of the file, which then stays reached, as for a
    // stream read.
    bool Read(void* buffer, std::uint32_t request, std::uint32_t& delivered) override {
        auto* out = static_cast<unsigned char*>(buffer);
        std::uint32_t got = 0;
        while (got < request && !at_end_) {
            if (next_ == end_) {
                const ssize_t count =
                    host_posix::RetryOnEintr([&] { return read(fd_, ahead_.get(), kReadAhead); });
                if (count < 0) return false;
                at_end_ = count == 0;
                if (at_end_) break;
                next_ = 0;
                end_ = static_cast<std::size_t>(count);
            }
            const std::size_t take = std::min<std::size_t>(request - got, end_ - next_);
            std::memcpy(out + got, ahead_.get() + next_, take);
            next_ += take;
            got += static_cast<std::uint32_t>(take);
        }
        delivered = got;
        return true;
    }

    // Kept to the sharing the tool asked for: without FILE_SHARE_WRITE, no
    // writer opens the file (the one of that identity, which the open found)
    // while it is read, whatever path it takes there. False when that cannot
    // be recorded: the file is then not to be read.
    bool GuardAgainstWriters(const HostFileIdentity& file) {
        try {
            guarded_ = host_posix::GuardAgainstWriters(this, {file}, RefuseWriterOfFileRead);
        } catch (const std::bad_alloc&) {
            guarded_ = false;
        }
        return guarded_;
    }

    const std::string& Path() const { return path_; }

private:
    int fd_;
    std::string path_;
    bool guarded_ = false;
    std::unique_ptr<unsigned char[]> ahead_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
};

void RefuseWriterOfFileRead(const void* holder, const HostFileIdentity& /*file*/, const char* host_path) {
    (void)std::fprintf(stderr,
                       "modcollect device: %s was not opened for writing: it is the device file %s, "
                       "which is being read\n",
                       host_path, static_cast<const FolderFileReader*>(holder)->Path().c_str());
}

// What the device says when the tool tries to write into another file of the
// device folder: a mods.d that comes to lead into the folder, by a link or a
// mount, would otherwise have one device file written with another's bytes.
void RefuseWriterOfDeviceFile(const void* holder, const HostFileIdentity& file, const char* host_path);

// Every request is resolved from a descriptor of the folder, held for the
// connection, and opened without following a link at any step, so a link
// swapped in between two checks can never lead outside.
class PosixFolderTree : public FolderTree {
public:
    explicit PosixFolderTree(const fs::path& root)
        : root_fd_(OpenAt(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY)), names_(new char[kNamesBuffer]) {
        if (root_fd_ >= 0) {
            const int probe = OpenBeneath(".", O_PATH | O_DIRECTORY);
            beneath_ = probe >= 0;
            if (beneath_) (void)close(probe);
        }
    }
    ~PosixFolderTree() override {
        if (armed_) host_posix::ReleaseAgainstWriters(this);
        if (root_fd_ >= 0) (void)close(root_fd_);
    }
    PosixFolderTree(const PosixFolderTree&) = delete;
    PosixFolderTree& operator=(const PosixFolderTree&) = delete;

    // The device path of the file of that identity, as the host names it,
    // looked for again; none when it has gone meanwhile.
    std::optional<std::string> PathOfFile(const HostFileIdentity& file) const {
        const int top = OpenAt(root_fd_, ".", O_RDONLY | O_DIRECTORY);
        if (top < 0) return std::nullopt;
        std::optional<std::string> found;
        const auto visit = [&](const std::string& folder, std::string_view name, const struct stat& info) {
            if (!S_ISREG(info.st_mode) || IdentityOf(info) != file) return false;
            found = folder + "\\" + std::string(name);
            return true;
        };
        (void)WalkFolder(top, "", visit);
        return found;
    }

    // Against the folder held, so that the folder judged is the one read.
    std::optional<std::string> Judge() override {
        if (root_fd_ < 0) return std::nullopt;
        const int mods = OpenAt(AT_FDCWD, HOST_MODULE_FOLDER, O_PATH | O_DIRECTORY);
        // Without mods.d nothing can be overwritten, unless one comes about
        // later: the arming guards every file of the device all the same.
        if (mods < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
        std::optional<bool> mods_within;
        std::optional<bool> folder_within;
        struct stat mods_info {};
        struct stat root_info {};
        if (mods >= 0 && fstat(mods, &mods_info) == 0 && fstat(root_fd_, &root_info) == 0) {
            mods_within = IsWithin(mods, IdentityOf(root_info));
            if (mods_within) folder_within = IsWithin(root_fd_, IdentityOf(mods_info));
            // Only a folder that the climbs find apart from mods.d is read
            // whole: one that holds the working folder may be the whole disk.
            // Then by identity, the folder and every folder in it: a mount
            // over mods.d of one of them has a root whose ".." climbs
            // elsewhere.
            if (mods_within && folder_within && !*mods_within && !*folder_within) {
                if (!Survey()) {
                    errno = survey_failure_;
                    mods_within.reset();
                } else {
                    mods_within = std::binary_search(folders_.begin(), folders_.end(), IdentityOf(mods_info));
                }
            }
        }
        const int failure = errno;
        if (mods >= 0) (void)close(mods);
        return RefusalFor(mods_within, folder_within, std::strerror(failure));
    }

    // The files the pass found, by their identities. Where no mods.d was
    // there to be judged against, a pass that fails leaves nothing to guard,
    // as nothing of the folder can be overwritten through a mods.d that is
    // not there.
    bool ArmAgainstWriters() override {
        (void)Survey();
        armed_ = host_posix::GuardAgainstWriters(this, std::move(files_), RefuseWriterOfDeviceFile);
        return armed_;
    }

    std::unique_ptr<FileReader> Open(std::u16string_view path, std::uint32_t sharing) override {
        // Without blocking, so that a FIFO put in a file's place answers at
        // once, and is then refused like every other kind of entry.
        const int fd = OpenText(path, false, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return nullptr;
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            (void)close(fd);
            return nullptr;
        }
        std::unique_ptr<FolderFileReader> reader;
        try {
            reader = std::make_unique<FolderFileReader>(fd, path);
        } catch (...) {
            (void)close(fd);
            throw;
        }
        if ((sharing & FILE_SHARE_WRITE) == 0 && !reader->GuardAgainstWriters(IdentityOf(info)))
            return nullptr;
        return reader;
    }

protected:
    bool ListHost(std::u16string_view directory, std::vector<ListedEntry>& entries) override {
        const int fd = OpenText(directory, true, O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        const bool listed = ForEachEntry(fd, [&](const dirent64& entry) {
            const unsigned char type = TypeOf(fd, entry);
            if (type == DT_DIR || type == DT_REG)
                Show(entries, utf16::FromUtf8(entry.d_name), type == DT_DIR);
            return true;
        });
        (void)close(fd);
        return listed;
    }

private:
    // The descriptor of what a device text names, or -1.
    int OpenText(std::u16string_view text, bool directory, int flags) const {
        if (root_fd_ < 0) return -1;
        const auto components = Components(text, directory);
        if (!components) return -1;
        if (components->empty()) return OpenAt(root_fd_, ".", flags);
        // The components hold no "/", and "\\" is a byte of its own in UTF-8,
        // so the whole text converts at once.
        const std::u16string_view body(
            components->front().data(),
            components->back().data() + components->back().size() - components->front().data());
        std::optional<std::string> relative = utf16::ToUtf8(body);
        if (!relative) return -1;
        std::replace(relative->begin(), relative->end(), '\\', '/');
        if (beneath_) return OpenBeneath(relative->c_str(), flags);
        return OpenStepByStep(*relative, flags);
    }

    // One call for the whole path, where the kernel resolves beneath a folder;
    // made again when interrupted, as OpenAt is.
    int OpenBeneath(const char* relative, int flags) const {
#if defined(SYS_openat2)
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long fd = host_posix::RetryOnEintr(
            [&] { return syscall(SYS_openat2, root_fd_, relative, &how, sizeof how); });
        return static_cast<int>(fd);
#else
        (void)relative;
        (void)flags;
        errno = ENOSYS;
        return -1;
#endif
    }

    // On a kernel without that call: one call per component, none of them
    // following a link.
    int OpenStepByStep(const std::string& relative, int flags) const {
        int at = root_fd_;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = relative.find('/', start);
            const bool last = end == std::string::npos;
            const std::string component = relative.substr(start, last ? std::string::npos : end - start);
            const int next =
                OpenAt(at, component.c_str(), (last ? flags : O_PATH | O_DIRECTORY) | O_NOFOLLOW);
            if (at != root_fd_) (void)close(at);
            if (next < 0 || last) return next;
            at = next;
            start = end + 1;
        }
    }

    // A record's type, looked up where the file system does not give it.
    static unsigned char TypeOf(int fd, const dirent64& entry) {
        if (entry.d_type != DT_UNKNOWN) return entry.d_type;
        struct stat info;
        if (fstatat(fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
        return S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }

    // visit(entry) for each entry of the folder open at fd but "." and "..",
    // until it returns false. Straight from the kernel into the one buffer of
    // names: a directory stream would add calls of its own to every listing.
    // False when the folder could not be read to its end.
    template <typename Visit>
    bool ForEachEntry(int fd, const Visit& visit) const {
        for (;;) {
            const ssize_t filled =
                host_posix::RetryOnEintr([&] { return getdents64(fd, names_.get(), kNamesBuffer); });
            if (filled < 0) return false;
            if (filled == 0) return true;
            for (ssize_t at = 0; at < filled;) {
                const auto* entry = reinterpret_cast<const dirent64*>(names_.get() + at);
                at += entry->d_reclen;
                const std::string_view name(entry->d_name);
                if (name == "." || name == "..") continue;
                if (!visit(*entry)) return true;
            }
        }
    }

    // One pass over the folder: the identity of every regular file and folder
    // in it, links not followed, and down only as far as a device path can
    // reach. Made once, by whichever of the judgement and the arming needs it
    // first; false when it failed, for survey_failure_.
    bool Survey() {
        if (surveyed_ || survey_failure_ != 0) return surveyed_;
        try {
            const int top = OpenAt(root_fd_, ".", O_RDONLY | O_DIRECTORY);
            if (top < 0) {
                survey_failure_ = errno;
                return false;
            }
            struct stat info {};
            if (fstat(top, &info) == 0) folders_.push_back(IdentityOf(info));
            const auto visit = [this](const std::string& /*folder*/, std::string_view /*name*/,
                                      const struct stat& entry) {
                if (S_ISREG(entry.st_mode)) files_.push_back(IdentityOf(entry));
                if (S_ISDIR(entry.st_mode)) folders_.push_back(IdentityOf(entry));
                return false;
            };
            (void)WalkFolder(top, "", visit);
            std::sort(folders_.begin(), folders_.end());
            surveyed_ = true;
        } catch (const std::bad_alloc&) {
            files_.clear();
            folders_.clear();
            survey_failure_ = ENOMEM;
        }
        return surveyed_;
    }

    // Walks the folder open at fd, which it takes and closes, and every
    // folder below it, links not followed: visit(folder, name, entry) for
    // each entry, the folder's device path as the host names it, until visit
    // returns true, which the walk then returns. A folder that does not list
    // is left out, as the device would fail to list it; so is one nested
    // deeper than any device path. The one buffer of names serves every
    // level: a folder's entries are all read before the walk goes down.
    template <typename Visit>
    bool WalkFolder(int fd, const std::string& path, const Visit& visit) const {
        struct Closer {
            int fd;
            ~Closer() { (void)close(fd); }
        } closer{fd};
        std::vector<std::string> children;
        bool found = false;
        (void)ForEachEntry(fd, [&](const dirent64& entry) {
            const std::string_view name(entry.d_name);
            struct stat child {};
            if (fstatat(fd, entry.d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) return true;
            found = visit(path, name, child);
            if (!found && S_ISDIR(child.st_mode) && path.size() + 1 + name.size() < kMaxSurveyedPath)
                children.emplace_back(name);
            return !found;
        });
        if (found) return true;
        return std::ranges::any_of(children, [&](const std::string& name) {
            const int child = OpenAt(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            return child >= 0 && WalkFolder(child, path + "\\" + name, visit);
        });
    }

    static constexpr std::size_t kNamesBuffer = std::size_t{32} * 1024;
    // Bytes of a device path in UTF-8, at most three a unit: no file below a
    // folder whose path is longer can be reached by the tool.
    static constexpr std::size_t kMaxSurveyedPath = std::size_t{MAX_PATH} * 3;

    int root_fd_;
    bool beneath_ = false;
    std::unique_ptr<char[]> names_;
    // Found by the one pass: each entry by its identity alone, its path
    // looked for only when a writer is turned away. The files go to the
    // guard at the arming.
    std::vector<HostFileIdentity> files_;
    std::vector<HostFileIdentity> folders_;  // the folder itself included, sorted
    bool surveyed_ = false;
    int survey_failure_ = 0;
    bool armed_ = false;
};

void RefuseWriterOfDeviceFile(const void* holder, const HostFileIdentity& file, const char* host_path) {
    const auto* tree = static_cast<const PosixFolderTree*>(holder);
    // Written as the trace writes device texts; a name the device cannot show
    // is written as the host has it.
    std::string path;
    try {
        if (const auto found = tree->PathOfFile(file)) {
            const std::optional<std::u16string> units = utf16::FromUtf8(*found);
            path = units ? TraceText(*units) : *found;
        }
    } catch (const std::bad_alloc&) {
        path.clear();  // the writer is turned away all the same; only its line is shorter
    }
    (void)std::fprintf(stderr, "modcollect device: %s was not opened for writing: it is the device file %s\n",
                       host_path,
                       path.empty() ? "(gone from the folder since the connection)" : path.c_str());
}
}  // namespace

std::unique_ptr<FolderTree> MakeHostFolderTree(const fs::path& root) {
    return std::make_unique<PosixFolderTree>(root);
}

}  // namespace emulated
