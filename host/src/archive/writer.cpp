// Lays out stub, header, records, run-after command and trailer in one .EXE.
// Every header value the Archive does not hold (counts, totals, the command
// offset, bit 0 of flags, the CRC) is derived here, and so is the file's
// size, so the offset and size limits refuse before anything is written.
// Records are gathered in a buffer and written in large pieces; the bytes
// are those of one write per field. The .EXE is written under a temporary
// name and renamed into place when complete: an existing output stays as it
// was until then, and a failure leaves no partial file.
#include "archive/writer.h"

#include <array>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "archive/crc32.h"
#include "archive/le.h"
#include "common/fd.h"
#include "common/replacement_file.h"
#include "common/text.h"

namespace ombre {

namespace {

constexpr size_t WRITE_BUFFER_SIZE = 256 * 1024;

// Collects small fields and writes them out once the buffer fills.
class OutputBuffer {
public:
    explicit OutputBuffer(int fd) : fd_(fd) { buf_.reserve(WRITE_BUFFER_SIZE); }

    std::vector<uint8_t>& bytes() { return buf_; }

    // Appends n bytes, flushing first when they would not fit.
    int append(const uint8_t* data, size_t n)
    {
        if (buf_.size() + n > WRITE_BUFFER_SIZE)
            if (const int rc = flush())
                return rc;
        if (n >= WRITE_BUFFER_SIZE)
            return write_all(fd_, data, n);
        buf_.insert(buf_.end(), data, data + n);
        return 0;
    }

    // Flushes when the buffer is nearly full, so callers can push fields
    // with put_u16/put_u32 without checking each one.
    int make_room(size_t n) { return buf_.size() + n > WRITE_BUFFER_SIZE ? flush() : 0; }

    int flush()
    {
        const int rc = write_all(fd_, buf_.data(), buf_.size());
        buf_.clear();
        return rc;
    }

private:
    int fd_;
    std::vector<uint8_t> buf_;
};

uint64_t record_size(const FileEntry& file)
{
    uint64_t payload = 0;
    for (const Chunk& c : file.chunks)
        payload += c.data.size();
    return file_record_size(file.name.size(), file.chunks.size(), payload);
}

uint64_t records_size(const Archive& archive)
{
    uint64_t size = 0;
    for (const FileEntry& file : archive.files)
        size += record_size(file);
    return size;
}

// The header's run_after_offset for an archive with a command: 25 plus the
// size of every record, refused when the 16-bit field cannot hold it.
Result<uint16_t> run_after_offset_for(uint64_t records)
{
    if (records > UINT32_MAX)
        return ErrorChain::message("run-after: cumulative file records exceed u32");
    if (records > UINT32_MAX - ARCHIVE_HEADER_LEN)
        return ErrorChain::message("run-after: offset would overflow u32");
    const uint64_t offset = records + ARCHIVE_HEADER_LEN;
    if (offset > UINT16_MAX)
        return ErrorChain::message(fmt::format("run-after: cumulative archive prefix ({} bytes) "
                                               "exceeds the {} byte u16 run_after_offset "
                                               "ceiling \u2014 too many or too-large file entries "
                                               "to address the command via the on-disk "
                                               "u16 offset",
                                               offset, UINT16_MAX));
    return static_cast<uint16_t>(offset);
}

void append_header(std::vector<uint8_t>& out, const Archive& archive, uint16_t flags,
                   uint16_t run_after_offset)
{
    const ChunkSums totals = archive_totals(archive);
    const uint32_t total_uncompressed = totals.uncompressed;
    const uint32_t total_compressed = totals.compressed;
    const size_t start = out.size();
    out.insert(out.end(), std::begin(ARCHIVE_MAGIC), std::end(ARCHIVE_MAGIC));
    out.push_back(archive.version);
    out.push_back(archive.algorithm);
    out.push_back(archive.target_tier);
    put_u16(out, flags);
    put_u16(out, static_cast<uint16_t>(archive.files.size()));
    put_u32(out, total_uncompressed);
    put_u32(out, total_compressed);
    put_u16(out, run_after_offset);
    put_u32(out, crc32(out.data() + start, ARCHIVE_HEADER_LEN - 4));
}

int write_record(OutputBuffer& out, const FileEntry& file)
{
    // name_len(1) name attrs(1) ts(4) usz(4) chunk_count(2)
    if (const int rc = out.make_room(12 + file.name.size()))
        return rc;
    std::vector<uint8_t>& b = out.bytes();
    b.push_back(static_cast<uint8_t>(file.name.size()));
    b.insert(b.end(), file.name.begin(), file.name.end());
    b.push_back(file.attribute);
    put_u32(b, file.dos_datetime);
    put_u32(b, chunk_sums(file).uncompressed);
    put_u16(b, static_cast<uint16_t>(file.chunks.size()));

    for (const Chunk& c : file.chunks) {
        if (const int rc = out.make_room(4))
            return rc;
        put_u16(out.bytes(), static_cast<uint16_t>(c.data.size()));
        put_u16(out.bytes(), c.uncompressed_len);
        if (const int rc = out.append(c.data.data(), c.data.size()))
            return rc;
    }
    if (const int rc = out.make_room(4))
        return rc;
    put_u32(out.bytes(), file.crc32);
    return 0;
}

// The stub, then everything after it in large writes.
Status write_archive(int fd, std::span<const uint8_t> stub, const Archive& archive, uint16_t flags,
                     uint16_t run_after_offset)
{
    if (Status st = write_whole(fd, stub.data(), stub.size()); !st)
        return st;
    OutputBuffer out(fd);
    append_header(out.bytes(), archive, flags, run_after_offset);
    for (const FileEntry& file : archive.files)
        if (const int rc = write_record(out, file))
            return write_error(rc);
    if (archive.run_after) {
        const std::string& cmd = *archive.run_after;
        if (const int rc = out.append(reinterpret_cast<const uint8_t*>(cmd.data()), cmd.size()))
            return write_error(rc);
    }
    if (const int rc = out.make_room(TRAILER_LEN))
        return write_error(rc);
    out.bytes().insert(out.bytes().end(), std::begin(TRAILER_MAGIC), std::end(TRAILER_MAGIC));
    put_u32(out.bytes(), static_cast<uint32_t>(stub.size()));
    if (const int rc = out.flush())
        return write_error(rc);
    return {};
}

// A device or FIFO named as the output is written into: it holds no old
// content to keep, and replacing it with a file is not what was asked.
bool is_special_file(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
           !S_ISLNK(st.st_mode);
}

}  // namespace

uint64_t file_record_size(uint64_t name_len, uint64_t chunk_count, uint64_t payload_bytes)
{
    return 16 + name_len + 4 * chunk_count + payload_bytes;
}

Result<SfxLayout> plan_sfx_layout(uint64_t stub_size, uint64_t records_bytes,
                                  const std::optional<std::string>& run_after, uint64_t size_cap)
{
    // The trailer's archive_offset is the stub length as u32.
    if (stub_size > UINT32_MAX)
        return ErrorChain::message("stub larger than 4 GiB");
    SfxLayout layout;
    if (run_after) {
        Result<uint16_t> offset = run_after_offset_for(records_bytes);
        if (!offset)
            return std::move(offset).error();
        layout.run_after_offset = *offset;
    }
    layout.size = stub_size + ARCHIVE_HEADER_LEN + records_bytes +
                  (run_after ? run_after->size() : 0) + TRAILER_LEN;
    if (layout.size > size_cap)
        return ErrorChain::message(
            fmt::format("output .EXE is {} bytes; DOS lseek caps at 2 GiB", layout.size));
    return layout;
}

Status write_sfx_capped(const std::string& output, std::span<const uint8_t> stub,
                        const Archive& archive, uint64_t size_cap)
{
    // Every refusal comes before the first byte, so none leaves a file.
    Result<SfxLayout> layout =
        plan_sfx_layout(stub.size(), records_size(archive), archive.run_after, size_cap);
    if (!layout)
        return std::move(layout).error();
    const uint16_t flags =
        (archive.flags & ~FLAG_RUN_AFTER) | (archive.run_after ? FLAG_RUN_AFTER : 0);
    const uint16_t run_after_offset = layout->run_after_offset;

    auto create_error = [&](ErrorChain cause) {
        return std::move(cause).context(fmt::format("create {}", display_host_text(output)));
    };
    if (is_special_file(output)) {
        UniqueFd fd(::open(output.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            return create_error(ErrorChain::os(errno));
        return write_archive(fd.get(), stub, archive, flags, run_after_offset);
    }

    // A regular output is written beside the old one and renamed over it
    // once complete and on the device; any failure before leaves the old
    // file as it was and removes the new one.
    auto file = ReplacementFile::create(output);
    if (!file)
        return create_error(std::move(file).error());
    if (Status st = write_archive(file->fd(), stub, archive, flags, run_after_offset); !st)
        return st;
    if (Status st = file->close(ReplacementFile::Sync::always); !st)
        return st;
    if (Status st = file->commit(); !st)
        return create_error(std::move(st).error());
    return {};
}

Status write_sfx(const std::string& output, std::span<const uint8_t> stub, const Archive& archive)
{
    return write_sfx_capped(output, stub, archive, DOS_LSEEK_CAP);
}

}  // namespace ombre
