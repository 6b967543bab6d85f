#include "common/replacement_file.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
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

// A write in place would have kept the old file's mode and owner; the new
// file takes them over where it can. Neither is worth failing for: a file
// system without modes, or an owner only root may give, leaves the new file
// as it was created.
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

}  // namespace

Result<ReplacementFile> ReplacementFile::create(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view dir = std::string_view(path).substr(0, name_at);
    const std::string_view name = std::string_view(path).substr(name_at);
    if (name.empty())
        return ErrorChain::os(EISDIR);

    struct stat old;
    bool replaces_regular_file = false;
    if (::lstat(path.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode))
            return ErrorChain::os(EISDIR);
        if (S_ISREG(old.st_mode)) {
            // A file that may not be written stays protected, as it was
            // when it was truncated in place.
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                return ErrorChain::os(errno);
            replaces_regular_file = true;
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
        UniqueFd fd(
            ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST)
                continue;
            return ErrorChain::os(errno);
        }
        ReplacementFile file(path, std::move(temp_path), std::move(fd));
        if (replaces_regular_file)
            take_over_mode_and_owner(file.fd(), old);
        return file;
    }
    return ErrorChain::os(EEXIST);
}

ReplacementFile::ReplacementFile(ReplacementFile&& o) noexcept
    : path_(std::move(o.path_)), temp_path_(std::move(o.temp_path_)), fd_(std::move(o.fd_))
{
    o.temp_path_.clear();
}

ReplacementFile::~ReplacementFile()
{
    fd_.reset();
    if (!temp_path_.empty())
        ::unlink(temp_path_.c_str());
}

Status ReplacementFile::close()
{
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
    return {};
}

}  // namespace ombre
