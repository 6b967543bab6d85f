// write_sfx: the worked examples byte for byte, the derived header fields,
// the run-after offset ceiling, the size refusal and what stays on disk
// after each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/crc32.h"
#include "archive/le.h"
#include "archive/writer.h"
#include "sfx_fixture.h"
#include "support/file_size_limit.h"

namespace ombre {
namespace {

using test::hex_bytes;
using test::make_stub;
using test::ScratchDir;
using test::slurp;

std::vector<uint8_t> tail(const std::vector<uint8_t>& v, size_t n)
{
    return std::vector<uint8_t>(v.end() - static_cast<ptrdiff_t>(n), v.end());
}

std::vector<uint8_t> head(const std::vector<uint8_t>& v, size_t n)
{
    return std::vector<uint8_t>(v.begin(), v.begin() + static_cast<ptrdiff_t>(n));
}

constexpr const char* WORKED_HEADER_AND_RECORD =
    "4F 46 41 52 01 00 00 04 00 01 00 00 00 00 00 00 00 00 00 00 00 2B 19 94 46"
    "06 41 2E 54 58 54 00 20 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00";
constexpr const char* WORKED_TRAILER = "4F 46 54 52 AA 1B 00 00";

TEST(WriteSfx, WorkedExampleIsByteExact)
{
    ScratchDir dir;
    const auto stub = make_stub(7082);
    ASSERT_TRUE(write_sfx(dir.path("a.exe"), stub, test::worked_example()).ok());

    const auto bytes = slurp(dir.path("a.exe"));
    ASSERT_EQ(bytes.size(), 7141u);
    EXPECT_EQ(head(bytes, 7082), stub);
    auto expected = hex_bytes(WORKED_HEADER_AND_RECORD);
    const auto trailer = hex_bytes(WORKED_TRAILER);
    expected.insert(expected.end(), trailer.begin(), trailer.end());
    EXPECT_EQ(tail(bytes, 59), expected);
}

TEST(WriteSfx, RunAfterExampleSetsFlagOffsetAndCrc)
{
    ScratchDir dir;
    Archive a = test::worked_example();
    a.run_after = std::string("SETUP.EXE /Q") + '\0';
    ASSERT_TRUE(write_sfx(dir.path("a.exe"), make_stub(7082), a).ok());

    const auto bytes = slurp(dir.path("a.exe"));
    ASSERT_EQ(bytes.size(), 7154u);
    const auto expected =
        hex_bytes("4F 46 41 52 01 00 00 05 00 01 00 00 00 00 00 00 00 00 00 33 00 6D 9D F0 2F"
                  "06 41 2E 54 58 54 00 20 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00"
                  "53 45 54 55 50 2E 45 58 45 20 2F 51 00"
                  "4F 46 54 52 AA 1B 00 00");
    EXPECT_EQ(tail(bytes, expected.size()), expected);
}

TEST(WriteSfx, EmptyArchiveIsHeaderAndTrailerOnly)
{
    ScratchDir dir;
    Archive a;
    a.flags = FLAG_REPRODUCIBLE;
    const auto stub = make_stub(100);
    ASSERT_TRUE(write_sfx(dir.path("a.exe"), stub, a).ok());
    const auto bytes = slurp(dir.path("a.exe"));
    ASSERT_EQ(bytes.size(), stub.size() + 33);
    EXPECT_EQ(tail(bytes, 33),
              hex_bytes("4F 46 41 52 01 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00"
                        "44 55 31 DD 4F 46 54 52 64 00 00 00"));
}

TEST(WriteSfx, EmptyArchiveWithCommandPutsItRightAfterHeader)
{
    ScratchDir dir;
    Archive a;
    a.run_after = std::string("GO") + '\0';
    ASSERT_TRUE(write_sfx(dir.path("a.exe"), make_stub(10), a).ok());
    const auto bytes = slurp(dir.path("a.exe"));
    ASSERT_EQ(bytes.size(), 10u + 25 + 3 + 8);
    EXPECT_EQ(get_u16(&bytes[10 + 7]), FLAG_RUN_AFTER);
    EXPECT_EQ(get_u16(&bytes[10 + 19]), 25);
    EXPECT_EQ(std::string(bytes.begin() + 35, bytes.begin() + 38), std::string("GO") + '\0');
}

// Bit 0 follows the command alone; other bits pass through; the Archive's
// own run_after_offset is never written.
TEST(WriteSfx, FlagBitZeroAndOffsetIgnoreTheArchiveFields)
{
    ScratchDir dir;
    Archive a;
    a.flags = 0x8003;
    a.run_after_offset = 51;
    ASSERT_TRUE(write_sfx(dir.path("a.exe"), make_stub(2), a).ok());
    const auto bytes = slurp(dir.path("a.exe"));
    EXPECT_EQ(get_u16(&bytes[2 + 7]), 0x8002);
    EXPECT_EQ(get_u16(&bytes[2 + 19]), 0);
    EXPECT_EQ(get_u32(&bytes[2 + 21]), crc32(&bytes[2], 21));
}

TEST(WriteSfx, TotalsAndUszSumEveryChunk)
{
    ScratchDir dir;
    Archive a;
    a.algorithm = 1;
    a.target_tier = 8;
    a.files.push_back(test::make_entry("X", {Chunk{Bytes(3, 1), 10}, Chunk{Bytes(5, 2), 20}}));
    a.files.push_back(test::make_entry("Y", {Chunk{Bytes(7, 3), 30}}, 0xCAFEBABE));
    ASSERT_TRUE(write_sfx(dir.path("a.exe"), make_stub(2), a).ok());
    const auto b = slurp(dir.path("a.exe"));
    const uint8_t* h = &b[2];
    EXPECT_EQ(h[5], 1);
    EXPECT_EQ(h[6], 8);
    EXPECT_EQ(get_u16(h + 9), 2);
    EXPECT_EQ(get_u32(h + 11), 60u);
    EXPECT_EQ(get_u32(h + 15), 15u);
    // First record: name_len 2, "X\0", attrs, ts, then usz at record offset 8.
    EXPECT_EQ(get_u32(h + 25 + 8), 30u);
    EXPECT_EQ(get_u16(h + 25 + 12), 2);
    // Second record follows 16 + 2 + (4+3) + (4+5) = 34 bytes later; its CRC
    // ends it, right before the trailer.
    EXPECT_EQ(get_u32(h + 25 + 34 + 8), 30u);
    EXPECT_EQ(get_u32(&b[b.size() - 12]), 0xCAFEBABEu);
}

// One file whose record is record_size bytes: 16 + 2 (name) + 4 + payload.
Archive archive_with_record_size(uint32_t record_size)
{
    Archive a;
    a.run_after = std::string("RUN.BAT") + '\0';
    a.files.push_back(test::make_entry("A", {Chunk{Bytes(record_size - 22, 0x55), 0}}));
    return a;
}

TEST(WriteSfx, RunAfterOffsetCeilingIs65535)
{
    ScratchDir dir;
    const auto stub = make_stub(64);

    ASSERT_TRUE(write_sfx(dir.path("ok.exe"), stub, archive_with_record_size(65535 - 25)).ok());
    const auto ok = slurp(dir.path("ok.exe"));
    EXPECT_EQ(get_u16(&ok[64 + 19]), 65535);
    EXPECT_EQ(ok.size(), 64u + 65535 + 8 + 8);

    Status st = write_sfx(dir.path("big.exe"), stub, archive_with_record_size(65536 - 25));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(
        st.error().render_report(),
        "Error: run-after: cumulative archive prefix (65536 bytes) exceeds the 65535 byte u16 "
        "run_after_offset ceiling \u2014 too many or too-large file entries to address the command "
        "via the on-disk u16 offset\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("big.exe")));
}

TEST(WriteSfx, SameArchiveWithoutCommandHasNoOffsetCeiling)
{
    ScratchDir dir;
    Archive a = archive_with_record_size(65536 - 25);
    a.run_after.reset();
    ASSERT_TRUE(write_sfx(dir.path("a.exe"), make_stub(2), a).ok());
}

TEST(WriteSfx, SizeAboveCapIsRefusedBeforeAnythingIsWritten)
{
    ScratchDir dir;
    const Archive a = test::worked_example();
    const auto stub = make_stub(7082);
    ASSERT_TRUE(write_sfx_capped(dir.path("at.exe"), stub, a, 7141).ok());
    EXPECT_EQ(slurp(dir.path("at.exe")).size(), 7141u);

    Status st = write_sfx_capped(dir.path("over.exe"), stub, a, 7140);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().render_report(),
              "Error: output .EXE is 7141 bytes; DOS lseek caps at 2 GiB\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("over.exe")));
}

// Names in the directory, so a temporary file left behind shows.
std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The .EXE goes into place only once it is complete: a refusal or a write
// that fails leaves the old output byte for byte and removes the new one.
TEST(WriteSfx, EveryFailureLeavesAnExistingOutputAsItWas)
{
    struct Case {
        const char* what;
        Archive archive;
        uint64_t size_cap;
        rlim_t file_size_limit;
        std::string report;
    };
    const Case cases[] = {
        {"records past the run-after offset", archive_with_record_size(70000), DOS_LSEEK_CAP,
         RLIM_INFINITY,
         "Error: run-after: cumulative archive prefix (70025 bytes) exceeds the 65535 byte u16 "
         "run_after_offset ceiling \u2014 too many or too-large file entries to address the "
         "command "
         "via the on-disk u16 offset\n"},
        {"size above the cap", test::worked_example(), 98, RLIM_INFINITY,
         "Error: output .EXE is 99 bytes; DOS lseek caps at 2 GiB\n"},
        {"a write that fails", test::worked_example(), DOS_LSEEK_CAP, 30,
         "Error: File too large (os error 27)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.path("a.exe");
        const std::vector<uint8_t> old(100000, 0xEE);
        test::spit(path, old);
        Status st;
        {
            std::optional<FileSizeLimit> limit;
            if (c.file_size_limit != RLIM_INFINITY)
                limit.emplace(c.file_size_limit);
            st = write_sfx_capped(path, make_stub(40), c.archive, c.size_cap);
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().render_report(), c.report);
        EXPECT_EQ(slurp(path), old);
        EXPECT_EQ(names_in(dir.path("")), std::vector<std::string>{"a.exe"});
    }
}

TEST(WriteSfx, CreateFailureNamesThePathOverTheOsError)
{
    ScratchDir dir;
    const std::string path = dir.path("missing/\xFFout.exe");
    Status st = write_sfx(path, make_stub(2), Archive{});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().render_report(),
              "Error: create " + dir.path("missing/\\xffout.exe") +
                  "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(WriteSfx, WriteFailureShowsOsTextWithoutContext)
{
    Status st = write_sfx("/dev/full", make_stub(2), Archive{});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().render_report(), "Error: No space left on device (os error 28)\n");
}

}  // namespace
}  // namespace ombre
