// One hand-made damaged SFX per reader error, in the order the checks run,
// with the message that must follow "<path>: ". Shared by the reader's unit
// tests and the binary-level inspect tests.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "sfx_fixture.h"

namespace ombre::test {

struct DamagedCase {
    const char* fault;
    Bytes file;
    std::string message;  // after "<path>: "
};

inline std::vector<DamagedCase> damaged_cases()
{
    constexpr size_t STUB = 16;
    const std::string name = std::string("A.TXT") + '\0';
    const Bytes one_empty_file = raw_record(name, 0, {{0, 0, 0}});
    const auto header = [](RawHeader h) { return raw_header(h); };
    const auto one_file = [](RawHeader h) {
        h.file_count = 1;
        return h;
    };
    const auto with_command = [](uint16_t offset) {
        RawHeader h;
        h.file_count = 1;
        h.flags = FLAG_RUN_AFTER;
        h.run_after_offset = offset;
        return h;
    };
    const std::string dash = " \u2014 ";

    std::vector<DamagedCase> cases;
    cases.push_back(
        {"FileShorterThanTrailer", Bytes(7, 'O'), "too small to contain a ombrefold trailer"});
    {
        Bytes f = raw_sfx(STUB, {header({})});
        f[f.size() - 5] = 'X';
        cases.push_back({"TrailerMagicWrong", f, "trailer magic mismatch (expected OFTR)"});
    }
    {
        Bytes f = {0x00, 'O', 'F', 'T', 'R', 2, 0, 0, 0};
        cases.push_back(
            {"ArchiveOffsetPastEnd", f, "archive offset 2 points past end-of-file (9 bytes)"});
    }
    cases.push_back({"TrailerAloneIsReadAsHeader", Bytes{'O', 'F', 'T', 'R', 0, 0, 0, 0},
                     "archive magic mismatch (expected OFAR)"});
    {
        Bytes h = header({});
        h[3] = 'X';
        cases.push_back(
            {"ArchiveMagicWrong", raw_sfx(STUB, {h}), "archive magic mismatch (expected OFAR)"});
    }
    {
        Bytes h = header({});
        h.resize(10);
        cases.push_back({"HeaderCutShort", raw_sfx(STUB, {h}), "io: failed to fill whole buffer"});
    }
    {
        RawHeader bad;
        bad.version = 2;
        const uint32_t computed = get_u32(&header(bad)[21]);
        bad.crc = 0x1234;
        cases.push_back(
            {"CrcIsCheckedBeforeVersion", raw_sfx(STUB, {header(bad)}),
             fmt::format("archive header crc mismatch: stored 0x00001234, computed {:#010x}",
                         computed)});
    }
    {
        RawHeader h;
        h.version = 2;
        cases.push_back(
            {"VersionTwo", raw_sfx(STUB, {header(h)}), "unsupported archive version 2"});
    }
    {
        RawHeader h;
        h.algorithm = 4;
        cases.push_back(
            {"AlgorithmByteFour", raw_sfx(STUB, {header(h)}), "unknown algorithm byte 4"});
    }
    for (uint8_t tier : {1, 9}) {
        RawHeader h;
        h.target_tier = tier;
        cases.push_back({"UnassignedTier", raw_sfx(STUB, {header(h)}),
                         fmt::format("unknown target tier byte {}", tier)});
    }
    for (uint8_t len : {0, 1}) {
        Bytes rec = one_empty_file;
        rec[0] = len;
        cases.push_back({"NameLenBelowTwo", raw_sfx(STUB, {header(one_file({})), rec}),
                         "file entry has zero-length name"});
    }
    cases.push_back({"ReservedDeviceName",
                     raw_sfx(STUB, {header(one_file({})),
                                    raw_record(std::string("CON") + '\0', 0, {{0, 0, 0}})}),
                     "invalid file name CON: reserved DOS device name"});
    cases.push_back({"ClockDeviceName",
                     raw_sfx(STUB, {header(one_file({})),
                                    raw_record(std::string("clock$") + '\0', 0, {{0, 0, 0}})}),
                     "invalid file name clock$: reserved DOS device name"});
    cases.push_back({"TerminalControlsInNameAreEscaped",
                     raw_sfx(STUB, {header(one_file({})),
                                    raw_record(std::string("A\x1b[2JB") + '\0', 0, {{0, 0, 0}})}),
                     "invalid file name A\\x1b[2JB: control character"});
    cases.push_back({"NameWithoutNul",
                     raw_sfx(STUB, {header(one_file({})), raw_record("ABCX", 0, {{0, 0, 0}})}),
                     "invalid file name ABCX: missing trailing NUL"});
    {
        RawHeader h = one_file({});
        h.total_compressed = 7;
        cases.push_back({"ChunkLargerThanBudget",
                         raw_sfx(STUB, {header(h), raw_record(name, 10, {{10, 10, 10}})}),
                         "archive declares 7 remaining-compressed bytes, refusing to allocate"});
        h.total_compressed = 12;
        cases.push_back(
            {"BudgetSpentByEarlierChunk",
             raw_sfx(STUB, {header(h), raw_record(name, 15, {{10, 10, 10}, {5, 5, 5}})}),
             "archive declares 2 remaining-compressed bytes, refusing to allocate"});
        h.total_compressed = 100;
        cases.push_back({"PayloadRunsPastEndOfFile",
                         raw_sfx(STUB, {header(h), raw_record(name, 100, {{100, 100, 10}})}),
                         "io: failed to fill whole buffer"});
        h.total_compressed = 3;
        cases.push_back({"UszAboveChunkSum",
                         raw_sfx(STUB, {header(h), raw_record(name, 4, {{3, 3, 3}})}),
                         "file A.TXT: declared uncompressed size 4 != sum of chunks 3"});
    }
    cases.push_back({"NoChunksButNonZeroUsz",
                     raw_sfx(STUB, {header(one_file({})), raw_record(name, 5, {})}),
                     "file A.TXT: declared uncompressed size 5 != sum of chunks 0"});
    cases.push_back({"FlagWithoutOffset",
                     raw_sfx(STUB, {header(with_command(0)), one_empty_file, text_bytes("GO")}),
                     "run-after flag=true but offset=0x0000" + dash +
                         "both must be set together or both clear"});
    {
        RawHeader h = one_file({});
        h.run_after_offset = 51;
        cases.push_back({"OffsetWithoutFlag", raw_sfx(STUB, {header(h), one_empty_file}),
                         "run-after flag=false but offset=0x0033" + dash +
                             "both must be set together or both clear"});
    }
    {
        RawHeader h = with_command(51);
        h.total_compressed = 65535;
        cases.push_back({"RecordsEndBeyondSixteenBits",
                         raw_sfx(STUB, {header(h), raw_record(name, 65535, {{65535, 65535, 65535}}),
                                        text_bytes(std::string("GO") + '\0')}),
                         "run-after flag=true but offset=0x0033" + dash +
                             "both must be set together or both clear"});
    }
    cases.push_back({"OffsetDisagreesWithRecords",
                     raw_sfx(STUB, {header(with_command(52)), one_empty_file,
                                    text_bytes(std::string("GO") + '\0')}),
                     "run-after offset mismatch: header declares 52 but the per-file records "
                     "actually end at 51" +
                         dash + "the stub would seek to bytes the host parser didn't see"});
    cases.push_back({"CommandWithoutNulIn128Bytes",
                     raw_sfx(STUB, {header(with_command(51)), one_empty_file,
                                    text_bytes(std::string(200, 'A') + '\0')}),
                     "run-after command is 128 bytes; max 127 (the stub's RUN_AFTER_BUF cap)"});
    cases.push_back({"CommandIsOnlyNul",
                     raw_sfx(STUB, {header(with_command(51)), one_empty_file,
                                    text_bytes(std::string(1, '\0'))}),
                     "run-after command must not be empty"});
    cases.push_back(
        {"CommandWithTab",
         raw_sfx(STUB, {header(with_command(51)), one_empty_file,
                        text_bytes(std::string("A\tB") + '\0')}),
         "run-after command contains non-printable byte 0x09 (only 0x20..=0x7E allowed)"});
    cases.push_back(
        {"CommandWithHighByte",
         raw_sfx(STUB, {header(with_command(51)), one_empty_file,
                        text_bytes(std::string("A\xC3") + '\0')}),
         "run-after command contains non-printable byte 0xc3 (only 0x20..=0x7E allowed)"});
    cases.push_back({"CommandRunsABatchFile",
                     raw_sfx(STUB, {header(with_command(51)), one_empty_file,
                                    text_bytes(std::string("GO.BAT /Q") + '\0')}),
                     "run-after program 'GO.BAT' is not a .COM or .EXE file (DOS EXEC would run "
                     "its bytes as code)"});
    return cases;
}

}  // namespace ombre::test
