#include "compress/frame.h"

#include <algorithm>

#include "archive/crc32.h"

namespace ombre {

FileEntry file_entry_head(std::string_view name, uint32_t dos_datetime)
{
    FileEntry entry;
    entry.name.reserve(name.size() + 1);
    entry.name.append(name);
    entry.name.push_back('\0');
    entry.dos_datetime = dos_datetime;
    entry.attribute = DOS_ATTR_ARCHIVE;
    return entry;
}

Result<FileEntry, ArchiveError> encode_file(std::string_view name, uint32_t dos_datetime,
                                            ByteSpan content, uint64_t chunk_size,
                                            const PieceCoder& code_piece)
{
    const uint64_t planned = planned_chunk_count(content.size(), chunk_size);
    if (planned > MAX_FILE_CHUNKS)
        return ArchiveError::too_many_chunks(planned);

    FileEntry entry = file_entry_head(name, dos_datetime);
    entry.crc32 = crc32(content.data(), content.size());
    if (content.empty()) {
        entry.chunks.emplace_back();
        return entry;
    }
    entry.chunks.reserve(planned);
    for (uint64_t off = 0; off < content.size();) {
        const uint64_t n = std::min<uint64_t>(chunk_size, content.size() - off);
        auto payload = code_piece(content.subspan(off, n));
        if (!payload.ok())
            return std::move(payload).error();
        entry.chunks.push_back(Chunk{std::move(payload).value(), static_cast<uint16_t>(n)});
        off += n;
    }
    return entry;
}

}  // namespace ombre
