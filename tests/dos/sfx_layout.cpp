// Walks an SFX from its trailer, little-endian fields byte by byte.
#include "sfx_layout.h"

namespace dosh::test {
namespace {

uint32_t U16(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8);
}
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return U16(b, at) | (U16(b, at + 2) << 16);
}

}  // namespace

std::optional<SfxLayout> ParseSfx(const std::vector<uint8_t>& b)
{
    if (b.size() < 8)
        return std::nullopt;
    const size_t trailer = b.size() - 8;
    if (b[trailer] != 'O' || b[trailer + 1] != 'F' || b[trailer + 2] != 'T' ||
        b[trailer + 3] != 'R')
        return std::nullopt;
    SfxLayout s;
    s.archive_offset = U32(b, trailer + 4);
    if (size_t{s.archive_offset} + 25 > trailer)
        return std::nullopt;
    const size_t h = s.archive_offset;
    s.algorithm = b[h + 5];
    s.flags = static_cast<uint16_t>(U16(b, h + 7));
    s.run_after_offset = static_cast<uint16_t>(U16(b, h + 19));
    size_t at = h + 25;
    for (uint32_t f = 0, files = U16(b, h + 9); f < files; ++f) {
        RecordAt r;
        r.name_len_at = at;
        if (at + 1 > trailer)
            return std::nullopt;
        const size_t n = b[at];
        if (n < 1 || at + 1 + n + 11 > trailer)
            return std::nullopt;
        r.name.assign(b.begin() + at + 1, b.begin() + at + n);  // without the NUL
        at += 1 + n;
        r.attrs = b[at];
        r.ts = U32(b, at + 1);
        const uint32_t chunk_count = U16(b, at + 9);
        at += 11;
        for (uint32_t c = 0; c < chunk_count; ++c) {
            if (at + 4 > trailer)
                return std::nullopt;
            ChunkAt chunk{at, static_cast<uint16_t>(U16(b, at)),
                          static_cast<uint16_t>(U16(b, at + 2))};
            at += 4 + chunk.csize;
            r.chunks.push_back(chunk);
        }
        at += 4;  // filecrc
        if (at > trailer)
            return std::nullopt;
        s.records.push_back(std::move(r));
    }
    s.records_end = at;
    return s;
}

std::vector<uint8_t> WithName(const std::vector<uint8_t>& sfx, const RecordAt& r,
                              const std::string& name)
{
    const size_t old_len = sfx[r.name_len_at];
    std::vector<uint8_t> out(sfx.begin(), sfx.begin() + r.name_len_at);
    out.push_back(static_cast<uint8_t>(name.size() + 1));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), sfx.begin() + r.name_len_at + 1 + old_len, sfx.end());
    return out;
}

std::vector<uint8_t> WithRunAfter(const std::vector<uint8_t>& sfx, const SfxLayout& layout,
                                  const std::string& command)
{
    std::vector<uint8_t> out(sfx.begin(), sfx.begin() + layout.records_end);
    out.insert(out.end(), command.begin(), command.end());
    out.push_back(0);
    out.insert(out.end(), sfx.end() - 8, sfx.end());
    return out;
}

void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    PutU16(b, at, static_cast<uint16_t>(v));
    PutU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace dosh::test
