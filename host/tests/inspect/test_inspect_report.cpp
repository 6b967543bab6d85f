// The inspect report byte for byte: header lines, flags words, totals from
// the chunks (saturated), the ratio's rounding, the run-after line, the
// fixed-width table, and archive text shown escaped.
#include <gtest/gtest.h>

#include <string>

#include "archive/sfx_fixture.h"
#include "inspect/inspect.h"

namespace ombre {
namespace {

using test::make_entry;
using test::stored_chunk;

// Column layout checked by the tables below: name padded to 16, chunk count right-aligned in 5,
// usize and csize right-aligned in 12 each, then two spaces and the CRC as eight lowercase hex
// digits.
const std::string HEADING = "name            chunk       usize       csize       crc32\n";

TEST(InspectReport, NoFilesShowsZeroTotalsAndBareHeading)
{
    Archive a;
    // In the expected text, algorithm 1 prints as aplib and target tier 8 prints as p3.
    a.algorithm = 1;
    a.target_tier = 8;
    // With no files every total is 0, the ratio shows 0.00% instead of dividing by zero, and the
    // table is the heading alone.
    EXPECT_EQ(render_inspect_report("dir/x.exe", a), "file         : dir/x.exe\n"
                                                     "version      : 1\n"
                                                     "algorithm    : aplib\n"
                                                     "target tier  : p3\n"
                                                     "flags        : 0x0000\n"
                                                     "file count   : 0\n"
                                                     "uncompressed : 0 bytes\n"
                                                     "compressed   : 0 bytes\n"
                                                     "ratio        : 0.00% of original\n"
                                                     "\n" +
                                                         HEADING);
}

TEST(InspectReport, RunAfterArchiveShowsCommandWithoutNulAndOffset)
{
    Archive a = test::worked_example();
    a.flags |= FLAG_RUN_AFTER;
    // The stored command ends in a NUL; the expected line shows the text without it, followed by
    // run_after_offset.
    a.run_after = std::string("SETUP.EXE /Q") + '\0';
    a.run_after_offset = 51;
    // The worked example's single entry A.TXT has one chunk with no data and size 0, so its row
    // and both totals are zero.
    EXPECT_EQ(render_inspect_report("a.exe", a),
              "file         : a.exe\n"
              "version      : 1\n"
              "algorithm    : stored\n"
              "target tier  : 8086\n"
              "flags        : 0x0005 reproducible run-after\n"
              "file count   : 1\n"
              "uncompressed : 0 bytes\n"
              "compressed   : 0 bytes\n"
              "ratio        : 0.00% of original\n"
              "run-after    : SETUP.EXE /Q (at archive offset 51)\n"
              "\n" +
                  HEADING + "A.TXT               1           0           0  00000000\n");
}

TEST(InspectReport, RowsSumChunksAndKeepFixedWidths)
{
    Archive a;
    a.algorithm = 3;
    a.target_tier = 3;
    // usize sums each chunk's declared size, 16384 + 5 = 16389; csize sums the data lengths, 100 +
    // 23 = 123. A 12-character name leaves eight spaces before the count.
    a.files.push_back(make_entry(
        "ABCDEFGH.TXT", {Chunk{Bytes(100, 1), 16384}, Chunk{Bytes(23, 2), 5}}, 0x0BADF00D));
    // Leaving out the CRC gives 00000000 in the row.
    a.files.push_back(make_entry("E", {Chunk{}}));
    // An entry with no chunks still gets a row, with a chunk count of 0.
    a.files.push_back(make_entry("NONE", {}, 0xFFFFFFFF));
    const std::string report = render_inspect_report("x", a);
    // The report is cut from the heading onward, so only the table is compared.
    const std::string table = report.substr(report.find("name "));
    EXPECT_EQ(table, HEADING + "ABCDEFGH.TXT        2       16389         123  0badf00d\n"
                               "E                   1           0           0  00000000\n"
                               "NONE                0           0           0  ffffffff\n");
    EXPECT_NE(report.find("algorithm    : lzma\ntarget tier  : 386\n"), std::string::npos);
    EXPECT_NE(report.find("uncompressed : 16389 bytes\ncompressed   : 123 bytes\n"),
              std::string::npos);
}

// Only 0x0004 adds reproducible and only 0x0001 adds run-after, with reproducible listed first.
// 0x8002 has neither bit and prints the hex alone. 0xfffb clears just 0x0004.
TEST(InspectReport, FlagsWordsFollowOnlyTheirBits)
{
    struct Case {
        uint16_t flags;
        const char* line;
    };
    const Case cases[] = {
        {0x0000, "flags        : 0x0000\n"},
        {0x0004, "flags        : 0x0004 reproducible\n"},
        {0x0005, "flags        : 0x0005 reproducible run-after\n"},
        {0x0001, "flags        : 0x0001 run-after\n"},
        {0x8002, "flags        : 0x8002\n"},
        {0xfffb, "flags        : 0xfffb run-after\n"},
    };
    for (const auto& c : cases) {
        Archive a;
        a.flags = c.flags;
        EXPECT_NE(render_inspect_report("x", a).find(c.line), std::string::npos) << c.line;
    }
}

std::string ratio_line(uint32_t compressed, uint32_t uncompressed)
{
    Archive a;
    // The uncompressed size is passed through uint16_t, so callers must keep it at or below 65535.
    FileEntry e = make_entry("F", {Chunk{Bytes(compressed), static_cast<uint16_t>(uncompressed)}});
    a.files.push_back(std::move(e));
    const std::string report = render_inspect_report("x", a);
    const size_t at = report.find("ratio        : ");
    // Returns the ratio line without its newline.
    return report.substr(at, report.find('\n', at) - at);
}

TEST(InspectReport, RatioDividesFirstThenRoundsToTwoDecimals)
{
    EXPECT_EQ(ratio_line(5, 5), "ratio        : 100.00% of original");
    EXPECT_EQ(ratio_line(1, 3), "ratio        : 33.33% of original");
    EXPECT_EQ(ratio_line(2, 3), "ratio        : 66.67% of original");
    // A ratio above 100% is printed as computed, not capped.
    EXPECT_EQ(ratio_line(3, 2), "ratio        : 150.00% of original");
    // 23 * 100 / 160 would print 14.38: the quotient comes first.
    EXPECT_EQ(ratio_line(23, 160), "ratio        : 14.37% of original");
}

TEST(InspectReport, StoredArchiveShowsHundredPercent)
{
    Archive a;
    // Stored chunks have data length equal to their declared size, so 11 bytes of 11 gives
    // 100.00%.
    a.files.push_back(make_entry("A.TXT", {stored_chunk("hello"), stored_chunk(" world")}));
    EXPECT_NE(render_inspect_report("x", a).find("ratio        : 100.00% of original\n"),
              std::string::npos);
}

// Two files of 65535 chunks of 65535 bytes each pass 2^32 together; the
// payloads are left empty, only their declared sizes count here.
TEST(InspectReport, UncompressedTotalSaturatesInsteadOfWrapping)
{
    Archive a;
    for (const char* name : {"A", "B"}) {
        FileEntry e = make_entry(name, {});
        // Each file comes to 65535 * 65535 = 4294836225, which still fits in 32 bits; the two
        // files together, 8589672450, do not.
        e.chunks.assign(65535, Chunk{Bytes(), 65535});
        // Three bytes in each file's first chunk make the compressed total 6, so the ratio has a
        // nonzero numerator yet still rounds to 0.00%.
        e.chunks[0].data.assign(3, 0);
        a.files.push_back(std::move(e));
    }
    const std::string report = render_inspect_report("x", a);
    // The sum clamps at 4294967295 instead of wrapping to 4294705154.
    EXPECT_NE(report.find("uncompressed : 4294967295 bytes\ncompressed   : 6 bytes\n"),
              std::string::npos);
    EXPECT_NE(report.find("ratio        : 0.00% of original\n"), std::string::npos);
    // The per-row usize is not clamped at this size, and its ten digits still fit in the 12-wide
    // column.
    EXPECT_NE(report.find("A               65535  4294836225           3  00000000\n"),
              std::string::npos);
}

TEST(InspectReport, NonUtf8PathShowsEscapedBytes)
{
    // Bytes that are not valid UTF-8 print as \x followed by two lowercase hex digits.
    const std::string report = render_inspect_report("../b\xFF\xFEz.exe", Archive{});
    EXPECT_EQ(report.substr(0, report.find('\n')), "file         : ../b\\xff\\xfez.exe");
}

// The reader admits no such archive; the report escapes archive text on its
// own all the same, while the typed path keeps its printable UTF-8.
TEST(InspectReport, ArchiveTextIsEscapedAndThePathIsNot)
{
    Archive a;
    a.flags = FLAG_RUN_AFTER;
    // ESC and BEL in the command are escaped like other control bytes.
    a.run_after = std::string("GO.EXE \x1b]0;owned\x07") + '\0';
    a.run_after_offset = 47;
    a.files.push_back(make_entry("A\x1b[2JB", {Chunk{}}));
    // The é and à in the path are valid UTF-8 and pass through unescaped.
    const std::string report = render_inspect_report("d\xC3\xA9j\xC3\xA0.exe", a);
    EXPECT_NE(report.find("file         : d\xC3\xA9j\xC3\xA0.exe\n"), std::string::npos);
    EXPECT_NE(report.find("run-after    : GO.EXE \\x1b]0;owned\\x07 (at archive offset 47)\n"),
              std::string::npos);
    // Padding counts the escaped form: the 9 characters of A\x1b[2JB leave 11 spaces before the
    // count.
    EXPECT_NE(report.find("\nA\\x1b[2JB           1           0           0  00000000\n"),
              std::string::npos);
    // No raw ESC or BEL may remain anywhere in the report.
    EXPECT_EQ(report.find('\x1b'), std::string::npos);
    EXPECT_EQ(report.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace ombre
