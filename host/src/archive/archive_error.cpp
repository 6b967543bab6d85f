#include "archive/archive_error.h"

#include <fmt/format.h>

#include "common/text.h"

namespace ombre {

namespace {

using E = ArchiveError;

std::string describe(const E::Io& e)
{
    return fmt::format("io: {}", e.text);
}
std::string describe(const E::ArchiveMagicMismatch&)
{
    return "archive magic mismatch (expected OFAR)";
}
std::string describe(const E::TrailerMagicMismatch&)
{
    return "trailer magic mismatch (expected OFTR)";
}
std::string describe(const E::UnsupportedVersion& e)
{
    return fmt::format("unsupported archive version {}", e.version);
}
std::string describe(const E::UnknownAlgorithm& e)
{
    return fmt::format("unknown algorithm byte {}", e.algo);
}
std::string describe(const E::UnknownTargetTier& e)
{
    return fmt::format("unknown target tier byte {}", e.tier);
}
std::string describe(const E::HeaderCrcMismatch& e)
{
    return fmt::format("archive header crc mismatch: stored {:#010x}, computed {:#010x}", e.stored,
                       e.computed);
}
std::string describe(const E::ZeroLengthName&)
{
    return "file entry has zero-length name";
}
std::string describe(const E::InvalidFileName& e)
{
    return fmt::format("invalid file name {}: {}", e.name_text, e.reason);
}
std::string describe(const E::TooManyChunks& e)
{
    return fmt::format("file would need {} chunks; on-disk chunk_count is u16", e.chunks);
}
std::string describe(const E::AllocationRefused& e)
{
    return fmt::format("archive declares {} remaining-compressed bytes, refusing to allocate",
                       e.remaining);
}
std::string describe(const E::SizeMismatch& e)
{
    return fmt::format("file {}: declared uncompressed size {} != sum of chunks {}", e.name_text,
                       e.declared, e.sum);
}
std::string describe(const E::AplibFailed& e)
{
    return e.text;
}
std::string describe(const E::LzmaChunkTooLarge& e)
{
    return fmt::format("lzma chunk: {} bytes compressed to {} bytes, exceeding the {} byte stub "
                       "g_lzma_src ceiling",
                       e.input, e.compressed, G_LZMA_SRC_BYTES);
}
std::string describe(const E::LzmaFailed& e)
{
    return e.text;
}
std::string describe(const E::Lzsa2Failed& e)
{
    return e.text;
}
std::string describe(const E::RunAfterEmpty&)
{
    return "run-after command must not be empty";
}
std::string describe(const E::RunAfterTooLong& e)
{
    return fmt::format("run-after command is {} bytes; max {} (the stub's RUN_AFTER_BUF cap)",
                       e.len, RUN_AFTER_MAX_LEN);
}
std::string describe(const E::RunAfterNonPrintable& e)
{
    return fmt::format(
        "run-after command contains non-printable byte 0x{:02x} (only 0x20..=0x7E allowed)",
        e.byte);
}
std::string describe(const E::RunAfterNotExecutable& e)
{
    return fmt::format(
        "run-after program '{}' is not a .COM or .EXE file (DOS EXEC would run its bytes as code)",
        e.program_text);
}
std::string describe(const E::RunAfterFlagOffsetMismatch& e)
{
    return fmt::format(
        "run-after flag={} but offset={:#06x} \u2014 both must be set together or both clear",
        e.flag, e.offset);
}
std::string describe(const E::RunAfterOffsetMismatch& e)
{
    return fmt::format(
        "run-after offset mismatch: header declares {} but the per-file records actually end "
        "at {} \u2014 the stub would seek to bytes the host parser didn't see",
        e.declared, e.actual);
}

}  // namespace

std::string ArchiveError::message() const
{
    return std::visit([](const auto& payload) { return describe(payload); }, payload_);
}

ErrorChain path_error(std::string_view path, const ArchiveError& error)
{
    return ErrorChain::message(fmt::format("{}: {}", display_host_text(path), error.message()));
}

ErrorChain run_after_arg_error(const ArchiveError& error)
{
    return ErrorChain::message(fmt::format("--run-after: {}", error.message()));
}

}  // namespace ombre
