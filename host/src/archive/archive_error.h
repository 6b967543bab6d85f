// ArchiveError: one variant per way an archive, a chunk or a run-after
// command can be wrong. Only two wrappers turn it into an ErrorChain:
// path_error ("{path}: {message}") and run_after_arg_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace ombre {

class ArchiveError {
public:
    enum class Kind {
        Io,
        ArchiveMagicMismatch,
        TrailerMagicMismatch,
        UnsupportedVersion,
        UnknownAlgorithm,
        UnknownTargetTier,
        HeaderCrcMismatch,
        ZeroLengthName,
        InvalidFileName,
        TooManyChunks,
        AllocationRefused,
        SizeMismatch,
        AplibFailed,
        LzmaChunkTooLarge,
        LzmaFailed,
        Lzsa2Failed,
        RunAfterEmpty,
        RunAfterTooLong,
        RunAfterNonPrintable,
        RunAfterNotExecutable,
        RunAfterFlagOffsetMismatch,
        RunAfterOffsetMismatch,
    };

    // io_text: "failed to fill whole buffer" or an os_error_text().
    static ArchiveError io(std::string io_text);
    static ArchiveError archive_magic_mismatch();
    static ArchiveError trailer_magic_mismatch();
    static ArchiveError unsupported_version(uint8_t version);
    static ArchiveError unknown_algorithm(uint8_t algo);
    static ArchiveError unknown_target_tier(uint8_t tier);
    static ArchiveError header_crc_mismatch(uint32_t stored, uint32_t computed);
    static ArchiveError zero_length_name();
    // name_text: the name already shown as text; reason: a fixed reason.
    static ArchiveError invalid_file_name(std::string name_text, std::string reason);
    static ArchiveError too_many_chunks(uint64_t chunks);
    static ArchiveError allocation_refused(uint64_t remaining);
    static ArchiveError size_mismatch(std::string name_text, uint32_t declared, uint32_t sum);
    static ArchiveError aplib_failed(std::string text);
    static ArchiveError lzma_chunk_too_large(uint64_t input, uint64_t compressed);
    static ArchiveError lzma_failed(std::string text);
    static ArchiveError lzsa2_failed(std::string text);
    static ArchiveError run_after_empty();
    static ArchiveError run_after_too_long(uint64_t len);
    static ArchiveError run_after_non_printable(uint8_t byte);
    // program_text: the program name already shown as text.
    static ArchiveError run_after_not_executable(std::string program_text);
    static ArchiveError run_after_flag_offset_mismatch(bool flag, uint16_t offset);
    static ArchiveError run_after_offset_mismatch(uint16_t declared, uint16_t actual);

    Kind kind() const { return kind_; }
    // The fixed message with the fields filled in.
    std::string message() const;

private:
    ArchiveError(Kind k) : kind_(k) {}
    Kind kind_;
    std::string text_;
    std::string text2_;
    uint64_t a_ = 0;
    uint64_t b_ = 0;
};

// Success or one ArchiveError: the archive layer's Status, for checks that
// produce no value.
class [[nodiscard]] ArchiveStatus {
public:
    ArchiveStatus() = default;
    ArchiveStatus(ArchiveError error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    ArchiveError& error() & { return *error_; }
    ArchiveError&& error() && { return std::move(*error_); }

private:
    std::optional<ArchiveError> error_;
};

// "{path}: {message}", the path shown lossily; no cause.
ErrorChain path_error(std::string_view path, const ArchiveError& error);
// "--run-after: {message}"; no cause.
ErrorChain run_after_arg_error(const ArchiveError& error);

// The ceiling named in the message of LzmaChunkTooLarge: the LZMA stub's
// g_lzma_src buffer.
inline constexpr uint64_t LZMA_SRC_CEILING = 17408;
inline constexpr uint64_t RUN_AFTER_MAX_LEN = 127;

}  // namespace ombre
