// The archive as it lives in memory (Archive, FileEntry, Chunk), the format
// constants of the on-disk layout, and the name tables of the algorithm and
// tier bytes. Reader and writer live in their own files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/stub_buffers.h"
#include "common/bytes.h"
#include "common/error.h"

namespace ombre {

inline constexpr uint32_t ARCHIVE_HEADER_LEN = 25;
inline constexpr uint32_t TRAILER_LEN = 8;
inline constexpr uint8_t ARCHIVE_VERSION = 1;
inline constexpr uint64_t DOS_LSEEK_CAP = 2147483647;
inline constexpr char ARCHIVE_MAGIC[4] = {'O', 'F', 'A', 'R'};
inline constexpr char TRAILER_MAGIC[4] = {'O', 'F', 'T', 'R'};

inline constexpr uint16_t FLAG_RUN_AFTER = 0x0001;
inline constexpr uint16_t FLAG_REPRODUCIBLE = 0x0004;

inline constexpr uint8_t DOS_ATTR_ARCHIVE = 0x20;

enum class Algo : uint8_t { stored = 0, aplib = 1, lzsa2 = 2, lzma = 3 };

// Name of an algorithm byte 0..3 ("stored", "aplib", "lzsa2", "lzma"), or
// nullopt for a byte with no name.
std::optional<std::string_view> algo_name(uint8_t algo_byte);
// Name of a tier byte in CPU_TIERS (archive/cpu_tiers.h), or nullopt.
std::optional<std::string_view> tier_name(uint8_t tier_byte);

struct Chunk {
    Bytes data;                     // payload; its length is csize
    uint16_t uncompressed_len = 0;  // usize
};

struct FileEntry {
    std::string name;  // stored 8.3 name followed by exactly one NUL
    std::vector<Chunk> chunks;
    uint32_t dos_datetime = 0;
    uint32_t crc32 = 0;
    uint8_t attribute = DOS_ATTR_ARCHIVE;
};

struct Archive {
    std::vector<FileEntry> files;
    std::optional<std::string> run_after;  // command bytes plus one NUL
    uint16_t flags = 0;
    uint16_t run_after_offset = 0;  // as read; the writer computes its own
    uint8_t algorithm = 0;
    uint8_t target_tier = 0;
    uint8_t version = ARCHIVE_VERSION;

    // Reads and validates an SFX: trailer, header, every record, the
    // run-after command. Every failure names the path (reader.cpp).
    static Result<Archive> read(const std::string& path);
};

// A file's decoded and payload byte counts, each summed in 32 bits: at most
// 65535 chunks of at most 65535 bytes, so neither sum can wrap.
struct ChunkSums {
    uint32_t uncompressed = 0;
    uint32_t compressed = 0;
};
ChunkSums chunk_sums(const FileEntry& file);

// The header's two totals over every file: sums that stop at 0xFFFFFFFF
// instead of wrapping.
ChunkSums archive_totals(const Archive& archive);

// Writes stub, header, records, command and trailer to output (writer.cpp).
Status write_sfx(const std::string& output, std::span<const uint8_t> stub, const Archive& archive);

}  // namespace ombre
