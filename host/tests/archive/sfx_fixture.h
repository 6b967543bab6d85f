// Helpers shared by the archive and inspect tests: whole-file read and
// write, and the small archives of the format's worked examples (with
// support/scratch_dir.h for where they are written).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "archive/le.h"
#include "support/scratch_dir.h"

namespace ombre::test {

inline std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A stub of n bytes that starts with "MZ", as every stub blob does.
inline std::vector<uint8_t> make_stub(size_t n)
{
    std::vector<uint8_t> stub(n);
    for (size_t i = 0; i < n; ++i)
        stub[i] = static_cast<uint8_t>(i < 2 ? "MZ"[i] : i * 7 + 3);
    return stub;
}

inline FileEntry make_entry(const std::string& text, std::vector<Chunk> chunks, uint32_t crc = 0)
{
    FileEntry e;
    e.name = text + std::string(1, '\0');
    e.chunks = std::move(chunks);
    e.crc32 = crc;
    return e;
}

inline Chunk stored_chunk(const std::string& bytes)
{
    return Chunk{Bytes(bytes.begin(), bytes.end()), static_cast<uint16_t>(bytes.size())};
}

// One empty file A.TXT, stored, tier 8086, reproducible, no command.
inline Archive worked_example()
{
    Archive a;
    a.algorithm = 0;
    a.target_tier = 0;
    a.flags = FLAG_REPRODUCIBLE;
    a.files.push_back(make_entry("A.TXT", {Chunk{}}));
    return a;
}

inline std::vector<uint8_t> hex_bytes(const char* hex)
{
    std::vector<uint8_t> out;
    unsigned v = 0;
    int digits = 0;
    for (const char* p = hex; *p; ++p) {
        const char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            continue;
        v = v << 4 | static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

// Raw archive bytes with every field chosen by the test, for archives the
// writer would never produce.
struct RawHeader {
    uint8_t version = 1;
    uint8_t algorithm = 0;
    uint8_t target_tier = 0;
    uint16_t flags = 0;
    uint16_t file_count = 0;
    uint32_t total_uncompressed = 0;
    uint32_t total_compressed = 0;
    uint16_t run_after_offset = 0;
    std::optional<uint32_t> crc;  // the right CRC unless set
};

inline Bytes raw_header(const RawHeader& h)
{
    Bytes out(ARCHIVE_HEADER_LEN);
    std::copy(ARCHIVE_MAGIC, ARCHIVE_MAGIC + 4, out.begin());
    out[4] = h.version;
    out[5] = h.algorithm;
    out[6] = h.target_tier;
    const auto set = [&](size_t at, uint32_t v, int width) {
        for (int i = 0; i < width; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    set(7, h.flags, 2);
    set(9, h.file_count, 2);
    set(11, h.total_uncompressed, 4);
    set(15, h.total_compressed, 4);
    set(19, h.run_after_offset, 2);
    set(21, h.crc.value_or(crc32(out.data(), 21)), 4);
    return out;
}

struct RawChunk {
    uint16_t csize;
    uint16_t usize;
    size_t payload_len;  // bytes actually present, normally csize
};

// A record whose chunk_count is chunks.size() unless chunk_count is set.
inline Bytes raw_record(const std::string& name_field, uint32_t usz,
                        const std::vector<RawChunk>& chunks,
                        std::optional<uint16_t> chunk_count = std::nullopt, uint32_t filecrc = 0)
{
    Bytes out(1 + name_field.size());
    out[0] = static_cast<uint8_t>(name_field.size());
    std::copy(name_field.begin(), name_field.end(), out.begin() + 1);
    out.push_back(DOS_ATTR_ARCHIVE);
    put_u32(out, 0);
    put_u32(out, usz);
    put_u16(out, chunk_count.value_or(static_cast<uint16_t>(chunks.size())));
    for (const RawChunk& c : chunks) {
        put_u16(out, c.csize);
        put_u16(out, c.usize);
        out.insert(out.end(), c.payload_len, 0x5A);
    }
    put_u32(out, filecrc);
    return out;
}

// stub + archive pieces + trailer pointing at the first piece.
inline Bytes raw_sfx(size_t stub_len, std::initializer_list<Bytes> pieces)
{
    Bytes out = make_stub(stub_len);
    for (const Bytes& p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), TRAILER_MAGIC, TRAILER_MAGIC + 4);
    put_u32(out, static_cast<uint32_t>(stub_len));
    return out;
}

inline Bytes text_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

}  // namespace ombre::test
