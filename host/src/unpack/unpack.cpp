// The unpack subcommand: read the whole SFX, make the destination directory,
// then decode, CRC-check and write each entry flat under its stored name, in
// archive order. The archive is in memory before anything is written, so an
// entry may even overwrite the input .EXE. Each file is written under a new
// name and renamed over its entry's only once it is whole and checked: a
// file or link that stood there is replaced, never written through; a
// device, FIFO or socket is refused; a failing entry leaves it as it was.
// Files written before a failure stay.
#include <cerrno>
#include <cstdint>
#include <string>
#include <unordered_set>

#include <sys/stat.h>

#include <fmt/format.h>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "archive/names.h"
#include "compress/chunk_decode.h"
#include "app/commands.h"
#include "common/fd.h"
#include "common/replacement_file.h"
#include "common/text.h"

namespace ombre {

// Largest declared size of one entry; larger is refused before any
// reservation, so one entry never asks for more than 256 MiB.
inline constexpr uint32_t HOST_UNPACK_FILE_CAP = 268435456;

static bool is_directory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path with its last component removed ("" when there is none).
static std::string parent_of(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return {};  // "/" or "//": nothing above it to create
    const size_t slash = path.rfind('/', end);
    if (slash == std::string::npos)
        return {};
    const size_t keep = path.find_last_not_of('/', slash);
    return keep == std::string::npos ? path.substr(0, 1) : path.substr(0, keep + 1);
}

// mkdir -p: an existing directory at any level is fine; a missing parent is
// made first. Returns 0 or the errno of the failing mkdir.
static int create_dir_all(const std::string& path)
{
    if (path.empty())
        return 0;
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    int err = errno;
    if (err != ENOENT)
        return is_directory(path) ? 0 : err;
    const std::string parent = parent_of(path);
    if (parent.empty())
        return err;
    if (int perr = create_dir_all(parent))
        return perr;
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    err = errno;
    return is_directory(path) ? 0 : err;
}

static std::string output_path(const std::string& dest, std::string_view entry_name)
{
    std::string path = dest;
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    path.append(entry_name);
    return path;
}

static Status write_file(const std::string& path, const Bytes& content)
{
    auto fail = [&](ErrorChain cause) {
        return std::move(cause).context(fmt::format("write {}", display_lossy(path)));
    };
    auto file = ReplacementFile::create(path);
    if (!file)
        return fail(std::move(file).error());
    if (Status st = write_whole(file->fd(), content.data(), content.size()); !st)
        return fail(std::move(st).error());
    if (Status st = file->close(); !st)
        return fail(std::move(st).error());
    if (Status st = file->commit(); !st)
        return fail(std::move(st).error());
    return {};
}

// Decodes and checks one entry into file; every failure names the entry.
static Status decode_entry(Algo algo, std::string_view entry_name, const FileEntry& entry,
                           Bytes& file)
{
    uint32_t declared = 0;
    for (const Chunk& c : entry.chunks)
        declared += c.uncompressed_len;
    if (declared > HOST_UNPACK_FILE_CAP)
        return ErrorChain::message(fmt::format(
            "{}: declared uncompressed size {} exceeds the host-side unpack cap ({} bytes)",
            entry_name, declared, HOST_UNPACK_FILE_CAP));
    file.reserve(declared);
    for (const Chunk& c : entry.chunks)
        if (Status st = decode_chunk(algo, entry_name, c, file); !st)
            return st;
    const uint32_t actual = crc32(file.data(), file.size());
    if (actual != entry.crc32)
        return ErrorChain::message(
            fmt::format("{}: CRC mismatch (stored {:#010x}, actual {:#010x})", entry_name,
                        entry.crc32, actual));
    return {};
}

Status run_unpack(UnpackArgs args)
{
    auto archive = Archive::read(args.input);
    if (!archive)
        return std::move(archive).error();

    if (int err = create_dir_all(args.dest))
        return ErrorChain::os(err).context(fmt::format("create {}", display_lossy(args.dest)));

    const Algo algo = static_cast<Algo>(archive->algorithm);
    std::unordered_set<std::string> seen;
    for (const FileEntry& entry : archive->files) {
        const std::string_view stored_name =
            std::string_view(entry.name).substr(0, entry.name.find('\0'));
        const std::string entry_name = display_escaped(stored_name);
        if (!seen.insert(to_upper_ascii_copy(stored_name)).second)
            return ErrorChain::message(fmt::format(
                "duplicate archive entry '{}' (case-insensitive collision)", entry_name));

        const std::string path = output_path(args.dest, stored_name);
        Bytes file;
        if (Status st = decode_entry(algo, entry_name, entry, file); !st)
            return st;
        if (Status st = write_file(path, file); !st)
            return st;
    }
    return {};
}

}  // namespace ombre
