// The four chunk encoders, one per algorithm, and the per-algorithm limits.
// Each turns one file into a FileEntry of independently coded chunks; a
// PieceEncoder codes the pieces themselves, one thread's worth of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "archive/archive.h"
#include "archive/archive_error.h"
#include "archive/stub_buffers.h"
#include "compress/aplib/aplib.h"
#include "compress/frame.h"
#include "compress/lzsa2/lzsa2.h"

namespace ombre {

// Largest chunk_size per algorithm: the stubs' output buffer g_dst, or the
// 16-bit chunk header for stored.
uint64_t chunk_size_ceiling(Algo algo);

// Largest payload each coded algorithm's encoder returns: the stub's input
// buffer, except that lzsa2 is held below g_src; stored payloads equal their
// piece.
inline constexpr size_t APLIB_CSIZE_CEILING = G_SRC_BYTES;
inline constexpr size_t LZSA2_CSIZE_CEILING = 17408;
inline constexpr size_t LZMA_CSIZE_CEILING = G_LZMA_SRC_BYTES;

// name: the stored 8.3 name without NUL. Preconditions: 1 <= chunk_size <=
// chunk_size_ceiling(algo), content shorter than 2^32.
Result<FileEntry, ArchiveError> compress_stored(std::string_view name, uint32_t dos_datetime,
                                                ByteSpan content, uint64_t chunk_size);
Result<FileEntry, ArchiveError> compress_aplib(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size);
Result<FileEntry, ArchiveError> compress_lzsa2(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size);
Result<FileEntry, ArchiveError> compress_lzma(std::string_view name, uint32_t dos_datetime,
                                              ByteSpan content, uint64_t chunk_size);

// Picks the encoder by algorithm.
Result<FileEntry, ArchiveError> compress_file(Algo algo, std::string_view name,
                                              uint32_t dos_datetime, ByteSpan content,
                                              uint64_t chunk_size);

class LzmaStream;

// Codes MicroLZMA pieces one after another (compress/lzma/encoder.cpp). Its
// liblzma stream keeps the match-finder tables from one piece to the next;
// each piece is still coded as a new encoder would code it.
class MicroLzmaEncoder {
public:
    MicroLzmaEncoder();
    ~MicroLzmaEncoder();
    MicroLzmaEncoder(const MicroLzmaEncoder&) = delete;
    MicroLzmaEncoder& operator=(const MicroLzmaEncoder&) = delete;

    // Codes piece (1 to 16384 bytes) into the front of out, growing out when
    // the stream needs more room; returns the payload length.
    Result<size_t, ArchiveError> encode(ByteSpan piece, Bytes& out);

private:
    std::unique_ptr<LzmaStream> stream_;
};

// Codes pieces of one algorithm one after another, each into a payload that
// holds exactly its own bytes: the coder writes into a scratch buffer of its
// worst-case bound, which is kept, and only the payload is copied out. The
// block encoders' working buffers (a few MiB for aPLib and LZSA2) are set
// up on first use and kept too, so one PieceEncoder serves one thread for a
// whole run. Not to be shared between threads.
class PieceEncoder {
public:
    explicit PieceEncoder(Algo algo);
    ~PieceEncoder();
    PieceEncoder(const PieceEncoder&) = delete;
    PieceEncoder& operator=(const PieceEncoder&) = delete;

    Algo algo() const { return algo_; }

    // piece: 1 to chunk_size_ceiling(algo) bytes.
    Result<Bytes, ArchiveError> encode(ByteSpan piece);

private:
    Algo algo_;
    std::unique_ptr<AplibBlockEncoder> aplib_;
    std::unique_ptr<Lzsa2BlockEncoder> lzsa2_;
    std::unique_ptr<MicroLzmaEncoder> lzma_;
    Bytes scratch_;
};

// compress_file for many files in turn: the piece encoder of the last
// algorithm used is kept from one file to the next, so only the first file
// pays for setting up its working buffers.
class FileEncoder {
public:
    FileEncoder();
    ~FileEncoder();

    Result<FileEntry, ArchiveError> encode(Algo algo, std::string_view name, uint32_t dos_datetime,
                                           ByteSpan content, uint64_t chunk_size);

private:
    std::unique_ptr<PieceEncoder> pieces_;
};

}  // namespace ombre
