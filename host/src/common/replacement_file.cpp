#include "common/replacement_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

namespace ombre {

namespace {

// Names already taken are skipped; this many in a row means someone is
// making them on purpose.
constexpr int CREATE_ATTEMPTS = 32;
// Enough of the target's name to tell what a left-over temporary file was
// for, short enough that the temporary name stays below NAME_MAX.
constexpr size_t NAME_PREFIX_MAX = 64;
// What the file is while it is being written: its owner's alone.
constexpr mode_t PRIVATE_MODE = 0600;
// What a plain create asks for, before the umask.
constexpr mode_t CREATE_MODE = 0666;

uint64_t random_suffix()
{
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v))
        return v;
    // No entropy at hand: O_EXCL keeps the open safe all the same, this only
    // makes a taken name unlikely.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<uint64_t>(::getpid()) << 32) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
           static_cast<uint64_t>(ts.tv_nsec);
}

// The "Umask:" line of /proc/self/status (Linux 4.7 and later), if there.
std::optional<mode_t> umask_from_proc()
{
    UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    char buf[4096];
    size_t got = 0;
    if (read_full(fd.get(), buf, sizeof buf - 1, &got) != 0)
        return std::nullopt;
    buf[got] = '\0';
    const char* line = std::strstr(buf, "\nUmask:");
    if (!line)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(line + 7, &end, 8);
    if (end == line + 7 || mask > 0777)
        return std::nullopt;
    return static_cast<mode_t>(mask);
}

mode_t read_umask()
{
    if (auto mask = umask_from_proc())
        return *mask;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A write in place would have kept the old file's mode and owner; the new
// file takes them over where it can. Neither is worth failing for: a file
// system without modes, or an owner only root may give, leaves the new file
// as it was created. The owner goes first, as a change of owner may clear
// mode bits.
void take_over_mode_and_owner(int fd, const struct stat& old)
{
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not ours to give away: the file stays ours.
        }
    }
    if (::fchmod(fd, old.st_mode & 0777) != 0) {
        // No modes here: the file keeps the one it was created with.
    }
}

Status sync_to_device(int fd)
{
    while (::fsync(fd) != 0)
        if (errno != EINTR)
            return ErrorChain::os(errno);
    return {};
}

}  // namespace

mode_t process_umask()
{
    static const mode_t mask = read_umask();
    return mask;
}

Result<ReplacementFile> ReplacementFile::create(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view dir = std::string_view(path).substr(0, name_at);
    const std::string_view name = std::string_view(path).substr(name_at);
    if (name.empty())
        return ErrorChain::os(EISDIR);

    struct stat old;
    std::optional<struct stat> replaced;
    if (::lstat(path.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode))
            return ErrorChain::os(EISDIR);
        if (S_ISREG(old.st_mode)) {
            // A file that may not be written stays protected, as it was
            // when it was truncated in place.
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                return ErrorChain::os(errno);
            replaced = old;
        } else if (!S_ISLNK(old.st_mode)) {
            // Someone made it on purpose, and no file content belongs there.
            return ErrorChain::message(
                "not a regular file (block dev / fifo / socket?); refusing to replace it");
        }
    } else if (errno != ENOENT) {
        return ErrorChain::os(errno);
    }

    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::string temp_path =
            fmt::format("{}.{}.{:016x}.tmp", dir, name.substr(0, NAME_PREFIX_MAX), random_suffix());
        RemoveOnInterrupt cleanup(temp_path);
        UniqueFd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           PRIVATE_MODE));
        if (!fd.valid()) {
            const int err = errno;
            cleanup.release();
            if (err == EEXIST)
                continue;
            return ErrorChain::os(err);
        }
        return ReplacementFile(path, std::move(temp_path), std::move(cleanup), std::move(fd),
                               replaced);
    }
    return ErrorChain::os(EEXIST);
}

ReplacementFile::ReplacementFile(ReplacementFile&& o) noexcept
    : path_(std::move(o.path_)), temp_path_(std::move(o.temp_path_)),
      cleanup_(std::move(o.cleanup_)), fd_(std::move(o.fd_)), replaced_(o.replaced_)
{
    o.temp_path_.clear();
}

ReplacementFile::~ReplacementFile()
{
    fd_.reset();
    if (!temp_path_.empty())
        ::unlink(temp_path_.c_str());
    // Only now: a signal before the unlink still finds the name registered.
    cleanup_.release();
}

Status ReplacementFile::close(Sync sync)
{
    if (replaced_) {
        take_over_mode_and_owner(fd_.get(), *replaced_);
    } else if (::fchmod(fd_.get(), CREATE_MODE & ~process_umask()) != 0) {
        // No modes here: the file keeps the one it was created with.
    }
    struct stat target;
    if (sync == Sync::always || ::lstat(path_.c_str(), &target) == 0)
        if (Status st = sync_to_device(fd_.get()); !st)
            return st;
    // Linux releases the descriptor even when close is interrupted.
    if (::close(fd_.release()) != 0 && errno != EINTR)
        return ErrorChain::os(errno);
    return {};
}

Status ReplacementFile::commit()
{
    fd_.reset();
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0)
        return ErrorChain::os(errno);
    temp_path_.clear();
    // After the rename: a signal before it still removes the temporary name.
    cleanup_.release();
    return {};
}

}  // namespace ombre
