#include "archive/archive_error.h"

#include <fmt/format.h>

#include "common/text.h"

namespace ombre {

using K = ArchiveError::Kind;

ArchiveError ArchiveError::io(std::string io_text)
{
    ArchiveError e(K::Io);
    e.text_ = std::move(io_text);
    return e;
}
ArchiveError ArchiveError::archive_magic_mismatch() { return ArchiveError(K::ArchiveMagicMismatch); }
ArchiveError ArchiveError::trailer_magic_mismatch() { return ArchiveError(K::TrailerMagicMismatch); }
ArchiveError ArchiveError::unsupported_version(uint8_t version)
{
    ArchiveError e(K::UnsupportedVersion);
    e.a_ = version;
    return e;
}
ArchiveError ArchiveError::unknown_algorithm(uint8_t algo)
{
    ArchiveError e(K::UnknownAlgorithm);
    e.a_ = algo;
    return e;
}
ArchiveError ArchiveError::unknown_target_tier(uint8_t tier)
{
    ArchiveError e(K::UnknownTargetTier);
    e.a_ = tier;
    return e;
}
ArchiveError ArchiveError::header_crc_mismatch(uint32_t stored, uint32_t computed)
{
    ArchiveError e(K::HeaderCrcMismatch);
    e.a_ = stored;
    e.b_ = computed;
    return e;
}
ArchiveError ArchiveError::zero_length_name() { return ArchiveError(K::ZeroLengthName); }
ArchiveError ArchiveError::invalid_file_name(std::string name_text, std::string reason)
{
    ArchiveError e(K::InvalidFileName);
    e.text_ = std::move(name_text);
    e.text2_ = std::move(reason);
    return e;
}
ArchiveError ArchiveError::too_many_chunks(uint64_t chunks)
{
    ArchiveError e(K::TooManyChunks);
    e.a_ = chunks;
    return e;
}
ArchiveError ArchiveError::allocation_refused(uint64_t remaining)
{
    ArchiveError e(K::AllocationRefused);
    e.a_ = remaining;
    return e;
}
ArchiveError ArchiveError::size_mismatch(std::string name_text, uint32_t declared, uint32_t sum)
{
    ArchiveError e(K::SizeMismatch);
    e.text_ = std::move(name_text);
    e.a_ = declared;
    e.b_ = sum;
    return e;
}
ArchiveError ArchiveError::aplib_failed(std::string text)
{
    ArchiveError e(K::AplibFailed);
    e.text_ = std::move(text);
    return e;
}
ArchiveError ArchiveError::lzma_chunk_too_large(uint64_t input, uint64_t compressed)
{
    ArchiveError e(K::LzmaChunkTooLarge);
    e.a_ = input;
    e.b_ = compressed;
    return e;
}
ArchiveError ArchiveError::lzma_failed(std::string text)
{
    ArchiveError e(K::LzmaFailed);
    e.text_ = std::move(text);
    return e;
}
ArchiveError ArchiveError::lzsa2_failed(std::string text)
{
    ArchiveError e(K::Lzsa2Failed);
    e.text_ = std::move(text);
    return e;
}
ArchiveError ArchiveError::run_after_empty() { return ArchiveError(K::RunAfterEmpty); }
ArchiveError ArchiveError::run_after_too_long(uint64_t len)
{
    ArchiveError e(K::RunAfterTooLong);
    e.a_ = len;
    e.b_ = RUN_AFTER_MAX_LEN;
    return e;
}
ArchiveError ArchiveError::run_after_non_printable(uint8_t byte)
{
    ArchiveError e(K::RunAfterNonPrintable);
    e.a_ = byte;
    return e;
}
ArchiveError ArchiveError::run_after_not_executable(std::string program_text)
{
    ArchiveError e(K::RunAfterNotExecutable);
    e.text_ = std::move(program_text);
    return e;
}
ArchiveError ArchiveError::run_after_flag_offset_mismatch(bool flag, uint16_t offset)
{
    ArchiveError e(K::RunAfterFlagOffsetMismatch);
    e.a_ = flag;
    e.b_ = offset;
    return e;
}
ArchiveError ArchiveError::run_after_offset_mismatch(uint16_t declared, uint16_t actual)
{
    ArchiveError e(K::RunAfterOffsetMismatch);
    e.a_ = declared;
    e.b_ = actual;
    return e;
}

std::string ArchiveError::message() const
{
    switch (kind_) {
    case K::Io:
        return fmt::format("io: {}", text_);
    case K::ArchiveMagicMismatch:
        return "archive magic mismatch (expected OFAR)";
    case K::TrailerMagicMismatch:
        return "trailer magic mismatch (expected OFTR)";
    case K::UnsupportedVersion:
        return fmt::format("unsupported archive version {}", a_);
    case K::UnknownAlgorithm:
        return fmt::format("unknown algorithm byte {}", a_);
    case K::UnknownTargetTier:
        return fmt::format("unknown target tier byte {}", a_);
    case K::HeaderCrcMismatch:
        return fmt::format("archive header crc mismatch: stored {:#010x}, computed {:#010x}", a_, b_);
    case K::ZeroLengthName:
        return "file entry has zero-length name";
    case K::InvalidFileName:
        return fmt::format("invalid file name {}: {}", text_, text2_);
    case K::TooManyChunks:
        return fmt::format("file would need {} chunks; on-disk chunk_count is u16", a_);
    case K::AllocationRefused:
        return fmt::format("archive declares {} remaining-compressed bytes, refusing to allocate", a_);
    case K::SizeMismatch:
        return fmt::format("file {}: declared uncompressed size {} != sum of chunks {}", text_, a_, b_);
    case K::AplibFailed:
    case K::LzmaFailed:
    case K::Lzsa2Failed:
        return text_;
    case K::LzmaChunkTooLarge:
        return fmt::format(
            "lzma chunk: {} bytes compressed to {} bytes, exceeding the {} byte stub g_lzma_src ceiling",
            a_, b_, LZMA_SRC_CEILING);
    case K::RunAfterEmpty:
        return "run-after command must not be empty";
    case K::RunAfterTooLong:
        return fmt::format("run-after command is {} bytes; max {} (the stub's RUN_AFTER_BUF cap)", a_, b_);
    case K::RunAfterNonPrintable:
        return fmt::format(
            "run-after command contains non-printable byte 0x{:02x} (only 0x20..=0x7E allowed)", a_);
    case K::RunAfterNotExecutable:
        return fmt::format("run-after program '{}' is not a .COM or .EXE file (DOS EXEC would run its bytes as code)",
                           text_);
    case K::RunAfterFlagOffsetMismatch:
        return fmt::format("run-after flag={} but offset={:#06x} \u2014 both must be set together or both clear",
                           a_ != 0, b_);
    case K::RunAfterOffsetMismatch:
        return fmt::format("run-after offset mismatch: header declares {} but the per-file records actually end "
                           "at {} \u2014 the stub would seek to bytes the host parser didn't see",
                           a_, b_);
    }
    return {};
}

ErrorChain path_error(std::string_view path, const ArchiveError& error)
{
    return ErrorChain::message(fmt::format("{}: {}", display_lossy(path), error.message()));
}

ErrorChain run_after_arg_error(const ArchiveError& error)
{
    return ErrorChain::message(fmt::format("--run-after: {}", error.message()));
}

}  // namespace ombre
