#include "pack/walk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text.h"
#include "common/path_order.h"

namespace ombre {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

std::string join_entry(const std::string& dir, const char* name)
{
    std::string p = dir;
    if (p.empty() || p.back() != '/')
        p.push_back('/');
    p.append(name);
    return p;
}

// The whole listing of dir, "." and ".." dropped, as entry paths.
Result<std::vector<std::string>> read_listing(const std::string& dir)
{
    UniqueDir d(::opendir(dir.c_str()));
    if (!d)
        return ErrorChain::os(errno).context(fmt::format("read_dir {}", display_host_text(dir)));
    std::vector<std::string> paths;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0)
                return ErrorChain::os(errno).context(
                    fmt::format("iter {}", display_host_text(dir)));
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        paths.push_back(join_entry(dir, e->d_name));
    }
    return paths;
}

}  // namespace

Result<std::string, int> canonical_path(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return errno;
    return std::string(resolved.get());
}

bool same_file(const std::string& path, const std::optional<std::string>& output)
{
    if (!output)
        return false;
    struct stat a, b;
    if (::lstat(path.c_str(), &a) == 0 && ::lstat(output->c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return true;
    const auto canon = canonical_path(path);
    return canon && compare_path_order(canon.value(), *output) == 0;
}

Status walk_dir(const std::string& dir, std::vector<std::string>& list,
                const std::optional<std::string>& output, uint64_t depth,
                std::optional<uint64_t> depth_limit)
{
    auto listing = read_listing(dir);
    if (!listing)
        return std::move(listing).error();
    std::vector<std::string>& paths = listing.value();
    // One listing shares its directory part, so this is name-byte order.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return compare_path_order(a, b) < 0;
    });
    const bool descend = !(depth_limit && depth >= *depth_limit);

    for (const std::string& path : paths) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return ErrorChain::os(errno).context(fmt::format("stat {}", display_host_text(path)));
        if (S_ISLNK(st.st_mode))
            continue;
        if (same_file(path, output))
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (!descend)
                continue;
            Status sub = walk_dir(path, list, output, depth + 1, depth_limit);
            if (!sub)
                return sub;
        } else if (S_ISREG(st.st_mode)) {
            list.push_back(path);
        }
    }
    return {};
}

Result<InputFile> InputFile::open_nofollow(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. On a regular file it changes nothing, so it stays set.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return ErrorChain::os(errno).context(fmt::format("read {}", display_host_text(path)));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return ErrorChain::os(errno).context(fmt::format("read {}", display_host_text(path)));
    if (!S_ISREG(st.st_mode))
        return ErrorChain::message(
            fmt::format("{}: no longer a regular file", display_host_text(path)));
    return InputFile(std::move(fd), path);
}

Result<size_t> InputFile::read(std::span<uint8_t> dst)
{
    size_t got = 0;
    if (const int err = read_full(fd_.get(), dst.data(), dst.size(), &got))
        return ErrorChain::os(err).context(fmt::format("read {}", display_host_text(path_)));
    return got;
}

}  // namespace ombre
