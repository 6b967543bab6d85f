// The unpack subcommand. Every record of the SFX is checked first, by the
// reader's own checks with its messages, while the payloads stay in the
// file; an entry whose file would take the archive's own place is refused
// before anything is written. Then the destination directory is made and
// each entry, in archive order, is extracted flat under its stored name:
// its chunks are read one at a time into one reused buffer (a stored one
// straight into place) and decoded straight into an output window, which
// is CRC-checked as it fills and written out whenever the next chunk would
// not fit, so memory does not grow with the file. Each file is written
// under a new name and renamed over its entry's only once it is whole and
// checked: a file or link that stood there is replaced, never written
// through, and the new file is on the device before it takes that place;
// a device, FIFO or socket is refused; a failing entry leaves it as it
// was. Files written before a failure stay.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include <sys/stat.h>

#include <fmt/format.h>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "archive/names.h"
#include "archive/reader.h"
#include "compress/chunk_decode.h"
#include "app/commands.h"
#include "common/fd.h"
#include "common/replacement_file.h"
#include "common/text.h"

namespace ombre {

// Largest declared size of one entry; a larger one is refused before any of
// it is decoded.
inline constexpr uint32_t HOST_UNPACK_FILE_CAP = 268435456;

// Decoded bytes gather here before they are written: large enough that
// writes are few, small enough to stay in cache, and no smaller than the
// largest chunk.
constexpr size_t OUTPUT_WINDOW_SIZE = 1 << 20;
static_assert(OUTPUT_WINDOW_SIZE >= UINT16_MAX);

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

// The entry's name as stored, without its NUL.
static std::string_view stored_name_of(const IndexedEntry& entry)
{
    return std::string_view(entry.name).substr(0, entry.name.find('\0'));
}

// Refuses an entry whose file would take the place of the archive being
// read: the same file (device and inode) stands at its output path. The
// path's last component is not followed, as the rename would not follow it
// either: a link there is replaced, the archive it leads to untouched. So
// the archive's own name counts, and so does a hard link to it (the same
// file under another name), but a symbolic link to it does not.
static Status refuse_entry_over_input(const ArchiveIndex& index, const std::string& dest)
{
    const struct stat& input = index.input_status();
    for (const IndexedEntry& entry : index.files()) {
        const std::string path = output_path(dest, stored_name_of(entry));
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && st.st_dev == input.st_dev &&
            st.st_ino == input.st_ino)
            return ErrorChain::message(
                fmt::format("{}: refusing to replace {}, the archive being unpacked",
                            display_escaped(stored_name_of(entry)), display_host_text(path)));
    }
    return {};
}

// The two buffers of a run, reused by every chunk of every entry and never
// zero-filled: each byte is written by a read or a decoder before it is
// used.
struct UnpackBuffers {
    std::unique_ptr<uint8_t[]> payload = std::make_unique_for_overwrite<uint8_t[]>(UINT16_MAX);
    std::unique_ptr<uint8_t[]> window =
        std::make_unique_for_overwrite<uint8_t[]>(OUTPUT_WINDOW_SIZE);
};

// One entry's file on its way out. Created at the first write, so an entry
// that fits in the window is decoded and checked whole before its file
// exists, and a failing one has touched nothing.
class EntryOutput {
public:
    explicit EntryOutput(const std::string& path) : path_(path) {}

    Status write(const uint8_t* data, size_t n)
    {
        if (!file_) {
            auto file = ReplacementFile::create(path_);
            if (!file)
                return fail(std::move(file).error());
            file_.emplace(std::move(file).value());
        }
        if (Status st = write_whole(file_->fd(), data, n); !st)
            return fail(std::move(st).error());
        return {};
    }

    // Puts the complete file in place (an empty one if nothing was written).
    Status finish()
    {
        if (Status st = write(nullptr, 0); !st)
            return st;
        if (Status st = file_->close(ReplacementFile::Sync::when_replacing); !st)
            return fail(std::move(st).error());
        if (Status st = file_->commit(); !st)
            return fail(std::move(st).error());
        return {};
    }

private:
    ErrorChain fail(ErrorChain cause) const
    {
        return std::move(cause).context(fmt::format("write {}", display_host_text(path_)));
    }

    const std::string& path_;
    std::optional<ReplacementFile> file_;
};

// Decodes, checks and writes one entry; every decoding failure names the
// entry, every file failure its path.
static Status extract_entry(const ArchiveIndex& index, std::string_view entry_name,
                            const IndexedEntry& entry, const std::string& path,
                            UnpackBuffers& buffers)
{
    uint32_t declared = 0;
    for (const ChunkLocation& c : entry.chunks)
        declared += c.usize;
    if (declared > HOST_UNPACK_FILE_CAP)
        return ErrorChain::message(fmt::format(
            "{}: declared uncompressed size {} exceeds the host-side unpack cap ({} bytes)",
            entry_name, declared, HOST_UNPACK_FILE_CAP));

    const Algo algo = index.algorithm();
    uint8_t* const window = buffers.window.get();
    EntryOutput output(path);
    size_t held = 0;
    uint32_t crc = crc32(nullptr, 0);
    for (const ChunkLocation& c : entry.chunks) {
        if (Status st = check_chunk_sizes(algo, entry_name, c.csize, c.usize); !st)
            return st;
        if (held + c.usize > OUTPUT_WINDOW_SIZE) {
            if (Status st = output.write(window, held); !st)
                return st;
            held = 0;
        }
        uint8_t* const out = window + held;
        if (algo == Algo::stored) {
            if (Status st = index.read_payload(c, out); !st)
                return st;
        } else {
            if (Status st = index.read_payload(c, buffers.payload.get()); !st)
                return st;
            if (Status st = decode_chunk(algo, entry_name, {buffers.payload.get(), c.csize},
                                         {out, c.usize});
                !st)
                return st;
        }
        crc = crc32_update(crc, out, c.usize);
        held += c.usize;
    }
    if (crc != entry.crc32)
        return ErrorChain::message(fmt::format(
            "{}: CRC mismatch (stored {:#010x}, actual {:#010x})", entry_name, entry.crc32, crc));
    if (Status st = output.write(window, held); !st)
        return st;
    return output.finish();
}

Status run_unpack(UnpackArgs args)
{
    auto index = ArchiveIndex::open(args.input);
    if (!index)
        return std::move(index).error();
    if (Status st = refuse_entry_over_input(*index, args.dest); !st)
        return st;

    if (int err = create_dir_all(args.dest))
        return ErrorChain::os(err).context(fmt::format("create {}", display_host_text(args.dest)));

    UnpackBuffers buffers;
    std::unordered_set<std::string> seen;
    for (const IndexedEntry& entry : index->files()) {
        const std::string_view stored_name = stored_name_of(entry);
        const std::string entry_name = display_escaped(stored_name);
        if (!seen.insert(to_upper_ascii_copy(stored_name)).second)
            return ErrorChain::message(fmt::format(
                "duplicate archive entry '{}' (case-insensitive collision)", entry_name));
        const std::string path = output_path(args.dest, stored_name);
        if (Status st = extract_entry(*index, entry_name, entry, path, buffers); !st)
            return st;
    }
    return {};
}

}  // namespace ombre
