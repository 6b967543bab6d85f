// The stored encoder: every piece's payload is a copy of its bytes, so csize
// equals usize and the 16-bit chunk header fields bound the chunk size.
#include "compress/encoders.h"

namespace ombre {

Result<FileEntry, ArchiveError> compress_stored(std::string_view name, uint32_t dos_datetime,
                                                ByteSpan content, uint64_t chunk_size)
{
    return encode_file(name, dos_datetime, content, chunk_size,
                       [](ByteSpan piece) -> Result<Bytes, ArchiveError> {
                           return Bytes(piece.begin(), piece.end());
                       });
}

}  // namespace ombre
