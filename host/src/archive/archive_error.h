// ArchiveError: one variant per way an archive, a chunk or a run-after
// command can be wrong. Only two wrappers turn it into an ErrorChain:
// path_error ("{path}: {message}") and run_after_arg_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "archive/stub_buffers.h"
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

    // One payload per kind, holding just the fields its message shows.
    struct Io {
        static constexpr Kind kind = Kind::Io;
        std::string text;  // "failed to fill whole buffer" or an os_error_text()
    };
    struct ArchiveMagicMismatch {
        static constexpr Kind kind = Kind::ArchiveMagicMismatch;
    };
    struct TrailerMagicMismatch {
        static constexpr Kind kind = Kind::TrailerMagicMismatch;
    };
    struct UnsupportedVersion {
        static constexpr Kind kind = Kind::UnsupportedVersion;
        uint8_t version;
    };
    struct UnknownAlgorithm {
        static constexpr Kind kind = Kind::UnknownAlgorithm;
        uint8_t algo;
    };
    struct UnknownTargetTier {
        static constexpr Kind kind = Kind::UnknownTargetTier;
        uint8_t tier;
    };
    struct HeaderCrcMismatch {
        static constexpr Kind kind = Kind::HeaderCrcMismatch;
        uint32_t stored;
        uint32_t computed;
    };
    struct ZeroLengthName {
        static constexpr Kind kind = Kind::ZeroLengthName;
    };
    struct InvalidFileName {
        static constexpr Kind kind = Kind::InvalidFileName;
        std::string name_text;  // the name already shown as text
        std::string reason;     // a fixed reason
    };
    struct TooManyChunks {
        static constexpr Kind kind = Kind::TooManyChunks;
        uint64_t chunks;
    };
    struct AllocationRefused {
        static constexpr Kind kind = Kind::AllocationRefused;
        uint64_t remaining;
    };
    struct SizeMismatch {
        static constexpr Kind kind = Kind::SizeMismatch;
        std::string name_text;
        uint32_t declared;
        uint32_t sum;
    };
    struct AplibFailed {
        static constexpr Kind kind = Kind::AplibFailed;
        std::string text;
    };
    struct LzmaChunkTooLarge {
        static constexpr Kind kind = Kind::LzmaChunkTooLarge;
        uint64_t input;
        uint64_t compressed;
    };
    struct LzmaFailed {
        static constexpr Kind kind = Kind::LzmaFailed;
        std::string text;
    };
    struct Lzsa2Failed {
        static constexpr Kind kind = Kind::Lzsa2Failed;
        std::string text;
    };
    struct RunAfterEmpty {
        static constexpr Kind kind = Kind::RunAfterEmpty;
    };
    struct RunAfterTooLong {
        static constexpr Kind kind = Kind::RunAfterTooLong;
        uint64_t len;
    };
    struct RunAfterNonPrintable {
        static constexpr Kind kind = Kind::RunAfterNonPrintable;
        uint8_t byte;
    };
    struct RunAfterNotExecutable {
        static constexpr Kind kind = Kind::RunAfterNotExecutable;
        std::string program_text;  // the program name already shown as text
    };
    struct RunAfterFlagOffsetMismatch {
        static constexpr Kind kind = Kind::RunAfterFlagOffsetMismatch;
        bool flag;
        uint16_t offset;
    };
    struct RunAfterOffsetMismatch {
        static constexpr Kind kind = Kind::RunAfterOffsetMismatch;
        uint16_t declared;
        uint16_t actual;
    };

    using Payload =
        std::variant<Io, ArchiveMagicMismatch, TrailerMagicMismatch, UnsupportedVersion,
                     UnknownAlgorithm, UnknownTargetTier, HeaderCrcMismatch, ZeroLengthName,
                     InvalidFileName, TooManyChunks, AllocationRefused, SizeMismatch, AplibFailed,
                     LzmaChunkTooLarge, LzmaFailed, Lzsa2Failed, RunAfterEmpty, RunAfterTooLong,
                     RunAfterNonPrintable, RunAfterNotExecutable, RunAfterFlagOffsetMismatch,
                     RunAfterOffsetMismatch>;

    static ArchiveError io(std::string io_text) { return {Io{std::move(io_text)}}; }
    static ArchiveError archive_magic_mismatch() { return {ArchiveMagicMismatch{}}; }
    static ArchiveError trailer_magic_mismatch() { return {TrailerMagicMismatch{}}; }
    static ArchiveError unsupported_version(uint8_t version)
    {
        return {UnsupportedVersion{version}};
    }
    static ArchiveError unknown_algorithm(uint8_t algo) { return {UnknownAlgorithm{algo}}; }
    static ArchiveError unknown_target_tier(uint8_t tier) { return {UnknownTargetTier{tier}}; }
    static ArchiveError header_crc_mismatch(uint32_t stored, uint32_t computed)
    {
        return {HeaderCrcMismatch{stored, computed}};
    }
    static ArchiveError zero_length_name() { return {ZeroLengthName{}}; }
    static ArchiveError invalid_file_name(std::string name_text, std::string reason)
    {
        return {InvalidFileName{std::move(name_text), std::move(reason)}};
    }
    static ArchiveError too_many_chunks(uint64_t chunks) { return {TooManyChunks{chunks}}; }
    static ArchiveError allocation_refused(uint64_t remaining)
    {
        return {AllocationRefused{remaining}};
    }
    static ArchiveError size_mismatch(std::string name_text, uint32_t declared, uint32_t sum)
    {
        return {SizeMismatch{std::move(name_text), declared, sum}};
    }
    static ArchiveError aplib_failed(std::string text) { return {AplibFailed{std::move(text)}}; }
    static ArchiveError lzma_chunk_too_large(uint64_t input, uint64_t compressed)
    {
        return {LzmaChunkTooLarge{input, compressed}};
    }
    static ArchiveError lzma_failed(std::string text) { return {LzmaFailed{std::move(text)}}; }
    static ArchiveError lzsa2_failed(std::string text) { return {Lzsa2Failed{std::move(text)}}; }
    static ArchiveError run_after_empty() { return {RunAfterEmpty{}}; }
    static ArchiveError run_after_too_long(uint64_t len) { return {RunAfterTooLong{len}}; }
    static ArchiveError run_after_non_printable(uint8_t byte)
    {
        return {RunAfterNonPrintable{byte}};
    }
    static ArchiveError run_after_not_executable(std::string program_text)
    {
        return {RunAfterNotExecutable{std::move(program_text)}};
    }
    static ArchiveError run_after_flag_offset_mismatch(bool flag, uint16_t offset)
    {
        return {RunAfterFlagOffsetMismatch{flag, offset}};
    }
    static ArchiveError run_after_offset_mismatch(uint16_t declared, uint16_t actual)
    {
        return {RunAfterOffsetMismatch{declared, actual}};
    }

    Kind kind() const
    {
        return std::visit([](const auto& p) { return std::decay_t<decltype(p)>::kind; }, payload_);
    }
    // The fixed message with the payload's fields filled in.
    std::string message() const;

private:
    ArchiveError(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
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

// The longest run-after command: RUN_AFTER_BUF less its NUL.
inline constexpr uint64_t RUN_AFTER_MAX_LEN = RUN_AFTER_BUF - 1;

}  // namespace ombre
