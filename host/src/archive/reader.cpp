// Archive::read, ArchiveIndex::open and the parser behind both. Every field
// is untrusted: each check runs in a fixed order so a damaged file always
// reports its first fault, and memory is reserved only as far as the bytes
// already read (or the header's payload budget) back it, so a header that
// declares 65535 files of 65535 chunks costs nothing until those records
// really exist. The two readers differ only in what they do with a
// payload: load it, or note where it lies after checking that the file
// holds it.
#include "archive/reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "archive/crc32.h"
#include "archive/forward_reader.h"
#include "archive/le.h"
#include "archive/names.h"
#include "common/text.h"

namespace ombre {

namespace {

constexpr size_t RESERVED_FILES_MAX = 256;
constexpr uint64_t RESERVED_CHUNKS_MAX = 256;

ArchiveError io_error(Status&& st)
{
    return ArchiveError::io(std::move(st).error().what());
}

// Archive::read's way with a payload: read it into the chunk.
struct LoadPayload {
    using Entry = FileEntry;

    Result<Chunk, ArchiveError> operator()(ForwardReader& in, uint16_t csize, uint16_t usize) const
    {
        Chunk chunk;
        chunk.uncompressed_len = usize;
        if (csize > 0) {
            chunk.data.resize(csize);
            if (Status st = in.read_exact(chunk.data.data(), csize); !st)
                return io_error(std::move(st));
        }
        return chunk;
    }
};

// ArchiveIndex's way: note where the payload lies and pass over it.
struct LocatePayload {
    using Entry = IndexedEntry;

    Result<ChunkLocation, ArchiveError> operator()(ForwardReader& in, uint16_t csize,
                                                   uint16_t usize) const
    {
        const ChunkLocation chunk{static_cast<uint32_t>(in.position()), csize, usize};
        if (Status st = in.skip(csize); !st)
            return io_error(std::move(st));
        return chunk;
    }
};

// Everything parse_archive_as finds; the two readers keep what they need.
template <class Entry>
struct ParsedArchive {
    std::vector<Entry> files;
    std::optional<std::string> run_after;
    uint16_t flags = 0;
    uint16_t run_after_offset = 0;
    uint8_t algorithm = 0;
    uint8_t target_tier = 0;
    uint8_t version = 0;
};

// Parses one FileRecord. budget is what is left of total_compressed;
// records_end grows by the record's size as the header's run_after_offset
// counts it, in 32 bits (every byte counted was read from an input of at
// most HOST_UNPACK_INPUT_CAP bytes, so it cannot wrap).
template <class TakePayload>
Result<typename TakePayload::Entry, ArchiveError> parse_record(ForwardReader& in, uint64_t& budget,
                                                               uint32_t& records_end,
                                                               TakePayload take)
{
    uint8_t name_len;
    if (Status st = in.read_exact(&name_len, 1); !st)
        return io_error(std::move(st));
    if (name_len < 2)
        return ArchiveError::zero_length_name();

    typename TakePayload::Entry entry;
    entry.name.resize(name_len);
    if (Status st = in.read_exact(entry.name.data(), name_len); !st)
        return io_error(std::move(st));
    if (ArchiveStatus st = validate_stored_name(entry.name); !st)
        return std::move(st).error();

    // attrs(1) ts(4) usz(4) chunk_count(2)
    std::array<uint8_t, 11> fields;
    if (Status st = in.read_exact(fields.data(), fields.size()); !st)
        return io_error(std::move(st));
    entry.attribute = fields[0];
    entry.dos_datetime = get_u32(&fields[1]);
    const uint32_t usz = get_u32(&fields[5]);
    const uint16_t chunk_count = get_u16(&fields[9]);
    records_end += 16 + uint32_t{name_len};

    // chunk_count is only a claim: reserve what the remaining budget could
    // plausibly back and let the list grow as chunks are really read.
    entry.chunks.reserve(std::min<uint64_t>(
        chunk_count, std::min<uint64_t>(budget / 4, RESERVED_CHUNKS_MAX - 1) + 1));
    uint32_t chunk_sum = 0;
    for (uint32_t i = 0; i < chunk_count; ++i) {
        std::array<uint8_t, 4> header;
        if (Status st = in.read_exact(header.data(), header.size()); !st)
            return io_error(std::move(st));
        const uint16_t csize = get_u16(&header[0]);
        const uint16_t usize = get_u16(&header[2]);
        if (csize > budget)
            return ArchiveError::allocation_refused(budget);
        budget -= csize;
        auto chunk = take(in, csize, usize);
        if (!chunk)
            return std::move(chunk).error();
        chunk_sum += usize;
        records_end += 4 + uint32_t{csize};
        entry.chunks.push_back(std::move(chunk).value());
    }
    if (chunk_sum != usz) {
        const std::string_view text(entry.name.data(), entry.name.size() - 1);
        return ArchiveError::size_mismatch(display_escaped(text), usz, chunk_sum);
    }

    std::array<uint8_t, 4> crc;
    if (Status st = in.read_exact(crc.data(), crc.size()); !st)
        return io_error(std::move(st));
    entry.crc32 = get_u32(crc.data());
    return entry;
}

// Reads the command straight on from the last record, up to and including
// its first NUL, at most RUN_AFTER_BUF bytes.
Result<std::string, ArchiveError> read_run_after(ForwardReader& in)
{
    std::string cmd;
    while (cmd.size() < RUN_AFTER_BUF) {
        char c;
        if (Status st = in.read_exact(&c, 1); !st)
            return io_error(std::move(st));
        cmd.push_back(c);
        if (c == '\0')
            return cmd;
    }
    return ArchiveError::run_after_too_long(RUN_AFTER_BUF);
}

template <class TakePayload>
Result<ParsedArchive<typename TakePayload::Entry>, ArchiveError> parse_archive_as(ForwardReader& in,
                                                                                  TakePayload take)
{
    std::array<uint8_t, ARCHIVE_HEADER_LEN> header;
    if (Status st = in.read_exact(header.data(), 4); !st)
        return io_error(std::move(st));
    if (std::memcmp(header.data(), ARCHIVE_MAGIC, 4) != 0)
        return ArchiveError::archive_magic_mismatch();
    if (Status st = in.read_exact(header.data() + 4, 17); !st)
        return io_error(std::move(st));
    const uint32_t computed = crc32(header.data(), 21);
    if (Status st = in.read_exact(header.data() + 21, 4); !st)
        return io_error(std::move(st));
    const uint32_t stored = get_u32(&header[21]);
    if (stored != computed)
        return ArchiveError::header_crc_mismatch(stored, computed);

    ParsedArchive<typename TakePayload::Entry> archive;
    archive.version = header[4];
    archive.algorithm = header[5];
    archive.target_tier = header[6];
    if (archive.version != ARCHIVE_VERSION)
        return ArchiveError::unsupported_version(archive.version);
    if (!algo_name(archive.algorithm))
        return ArchiveError::unknown_algorithm(archive.algorithm);
    if (!tier_name(archive.target_tier))
        return ArchiveError::unknown_target_tier(archive.target_tier);
    archive.flags = get_u16(&header[7]);
    const uint16_t file_count = get_u16(&header[9]);
    uint64_t budget = get_u32(&header[15]);
    archive.run_after_offset = get_u16(&header[19]);

    archive.files.reserve(std::min<size_t>(file_count, RESERVED_FILES_MAX));
    uint32_t records_end = ARCHIVE_HEADER_LEN;
    for (uint32_t i = 0; i < file_count; ++i) {
        auto entry = parse_record(in, budget, records_end, take);
        if (!entry)
            return std::move(entry).error();
        archive.files.push_back(std::move(entry).value());
    }

    const bool flag = (archive.flags & FLAG_RUN_AFTER) != 0;
    const uint16_t offset = archive.run_after_offset;
    if (flag != (offset != 0))
        return ArchiveError::run_after_flag_offset_mismatch(flag, offset);
    if (!flag)
        return archive;
    if (records_end > UINT16_MAX)
        return ArchiveError::run_after_flag_offset_mismatch(true, offset);
    if (records_end != offset)
        return ArchiveError::run_after_offset_mismatch(offset, static_cast<uint16_t>(records_end));

    Result<std::string, ArchiveError> cmd = read_run_after(in);
    if (!cmd)
        return std::move(cmd).error();
    if (ArchiveStatus st = validate_run_after(*cmd); !st)
        return std::move(st).error();
    archive.run_after = std::move(cmd).value();
    return archive;
}

Archive to_archive(ParsedArchive<FileEntry>&& parsed)
{
    Archive archive;
    archive.files = std::move(parsed.files);
    archive.run_after = std::move(parsed.run_after);
    archive.flags = parsed.flags;
    archive.run_after_offset = parsed.run_after_offset;
    archive.algorithm = parsed.algorithm;
    archive.target_tier = parsed.target_tier;
    archive.version = parsed.version;
    return archive;
}

// An SFX opened and its trailer checked: the descriptor, what fstat said
// of it, and where the archive starts.
struct OpenedSfx {
    UniqueFd fd;
    struct stat status;
    uint32_t archive_offset;
};

Result<OpenedSfx> open_sfx(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return ErrorChain::os(errno).context(fmt::format("open {}", display_host_text(path)));

    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return ErrorChain::os(errno);
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < TRAILER_LEN)
        return ErrorChain::message(
            fmt::format("{}: too small to contain a ombrefold trailer", display_host_text(path)));
    if (size > HOST_UNPACK_INPUT_CAP)
        return ErrorChain::message(fmt::format("{}: input SFX is {} bytes; host-side unpack caps "
                                               "at {} bytes (Archive::read is non-streaming)",
                                               display_host_text(path), size,
                                               HOST_UNPACK_INPUT_CAP));

    // The trailer is read at its offset, as the seek and read to it would.
    std::array<uint8_t, TRAILER_LEN> trailer;
    if (Status rs = read_exact_at(fd.get(), trailer.data(), trailer.size(), size - TRAILER_LEN);
        !rs)
        return std::move(rs).error();
    if (std::memcmp(trailer.data(), TRAILER_MAGIC, 4) != 0)
        return path_error(path, ArchiveError::trailer_magic_mismatch());
    const uint32_t archive_offset = get_u32(&trailer[4]);
    if (uint64_t{archive_offset} + TRAILER_LEN > size)
        return ErrorChain::message(
            fmt::format("{}: archive offset {} points past end-of-file ({} bytes)",
                        display_host_text(path), archive_offset, size));
    return OpenedSfx{std::move(fd), st, archive_offset};
}

}  // namespace

ArchiveStatus validate_run_after(std::string_view bytes)
{
    const std::string_view text = bytes.substr(0, bytes.find('\0'));
    if (text.empty())
        return ArchiveError::run_after_empty();
    for (const char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b > 0x7E)
            return ArchiveError::run_after_non_printable(b);
    }
    return check_run_after_program(text);
}

Result<Archive, ArchiveError> parse_archive(int fd)
{
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (start < 0 || ::fstat(fd, &st) != 0)
        return ArchiveError::io(os_error_text(errno));
    ForwardReader in(fd, static_cast<uint64_t>(start), static_cast<uint64_t>(st.st_size));
    auto parsed = parse_archive_as(in, LoadPayload{});
    if (!parsed)
        return std::move(parsed).error();
    return to_archive(std::move(parsed).value());
}

Result<Archive> Archive::read(const std::string& path)
{
    auto sfx = open_sfx(path);
    if (!sfx)
        return std::move(sfx).error();
    ForwardReader in(sfx->fd.get(), sfx->archive_offset,
                     static_cast<uint64_t>(sfx->status.st_size));
    auto parsed = parse_archive_as(in, LoadPayload{});
    if (!parsed)
        return path_error(path, parsed.error());
    return to_archive(std::move(parsed).value());
}

Result<ArchiveIndex> ArchiveIndex::open(const std::string& path)
{
    auto sfx = open_sfx(path);
    if (!sfx)
        return std::move(sfx).error();
    ForwardReader in(sfx->fd.get(), sfx->archive_offset,
                     static_cast<uint64_t>(sfx->status.st_size));
    auto parsed = parse_archive_as(in, LocatePayload{});
    if (!parsed)
        return path_error(path, parsed.error());
    ArchiveIndex index(path, std::move(sfx->fd), sfx->status);
    index.algorithm_ = static_cast<Algo>(parsed->algorithm);
    index.files_ = std::move(parsed->files);
    return index;
}

Status ArchiveIndex::read_payload(const ChunkLocation& chunk, uint8_t* dst) const
{
    if (Status st = read_exact_at(fd_.get(), dst, chunk.csize, chunk.offset); !st)
        return path_error(path_, ArchiveError::io(std::move(st).error().what()));
    return {};
}

}  // namespace ombre
