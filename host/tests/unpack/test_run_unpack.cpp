// run_unpack on real SFX files written by write_sfx: what lands on disk,
// what is left behind when an entry fails, and the exact error texts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "support/test_bytes.h"
#include "app/commands.h"
#include "common/fd.h"
#include "compress/encoders.h"
#include "support/file_size_limit.h"
#include "support/scratch_dir.h"

namespace ombre {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A path that cannot be opened gives empty bytes rather than an
// error, so a comparison against expected content fails instead of throwing.
Bytes slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates any existing file. A path that is a symlink is written through to its target.
void spit(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Copies the characters only. No terminating NUL is added, so text("x") is one byte.
Bytes text(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// The 64-byte program part handed to write_sfx. Only the first two bytes, "MZ", are set apart from
// the fill.
Bytes stub()
{
    Bytes s(64, 0x90);
    s[0] = 'M';
    s[1] = 'Z';
    return s;
}

// Compresses content into one archive record with the real encoder. A failure is recorded through
// gtest, and the entry's message is shown. The default chunk size of 16384 cuts a 40000-byte input
// into chunks of 16384, 16384 and 7232.
FileEntry coded(Algo algo, const std::string& name, const Bytes& content,
                uint64_t chunk_size = 16384)
{
    auto entry = compress_file(algo, name, 0, content, chunk_size);
    EXPECT_TRUE(entry.ok()) << entry.error().message();
    return std::move(entry).value();
}

// A record built by hand, for chunks no encoder would write.
FileEntry raw_entry(const std::string& name, std::vector<Chunk> chunks, uint32_t crc)
{
    // The name gets a trailing NUL appended here. The error texts the tests expect show the name
    // without it, such as "DATA.BIN: ...".
    FileEntry e;
    e.name = name + '\0';
    e.chunks = std::move(chunks);
    e.crc32 = crc;
    return e;
}

std::string write_archive(const std::string& path, Algo algo, std::vector<FileEntry> files)
{
    // lzma archives get tier 4 and every other algorithm gets 0. No test varies this.
    Archive a;
    a.algorithm = static_cast<uint8_t>(algo);
    a.target_tier = algo == Algo::lzma ? 4 : 0;
    a.files = std::move(files);
    Status st = write_sfx(path, stub(), a);
    EXPECT_TRUE(st.ok()) << st.error().what();
    // Returns the path it was given, so a call can be passed straight to run_unpack.
    return path;
}

// Collapses success to "<ok>" so one EXPECT_EQ checks both outcomes. Only the top-level what() is
// compared; causes are not.
std::string unpack_error(const std::string& input, const std::string& dest)
{
    Status st = run_unpack(UnpackArgs{input, dest});
    return st.ok() ? std::string("<ok>") : st.error().what();
}

class UnpackEveryAlgorithm : public ::testing::TestWithParam<Algo> {};

// Three entries cover several chunk shapes. BIG.TXT is 40000 bytes, more than two default chunks.
// EMPTY has no content at all. NOISE.BIN is 16385 random bytes in chunks of 7, which makes 2341
// chunks, the last holding 16385 − 2340·7 = 5 bytes.
TEST_P(UnpackEveryAlgorithm, FilesComeBackByteForByteUnderTheirStoredNames)
{
    const Algo algo = GetParam();
    test::ScratchDir s;
    const Bytes big = test::text_bytes(40000, 4);
    const Bytes noise = test::random_bytes(16385, 5);
    const std::string exe = write_archive(s.path("T.EXE"), algo,
                                          {coded(algo, "BIG.TXT", big), coded(algo, "EMPTY", {}),
                                           coded(algo, "NOISE.BIN", noise, 7)});
    Status st = run_unpack(UnpackArgs{exe, s.path("out")});
    ASSERT_TRUE(st.ok()) << st.error().what();
    EXPECT_EQ(slurp(s.path("out/BIG.TXT")), big);
    EXPECT_TRUE(fs::is_regular_file(s.path("out/EMPTY")));
    EXPECT_EQ(fs::file_size(s.path("out/EMPTY")), 0u);
    EXPECT_EQ(slurp(s.path("out/NOISE.BIN")), noise);
}

// Names each instance by the algorithm's own name, so a failure shows the algorithm as it appears
// in the archive.
INSTANTIATE_TEST_SUITE_P(Algorithms, UnpackEveryAlgorithm,
                         ::testing::Values(Algo::stored, Algo::aplib, Algo::lzsa2, Algo::lzma),
                         [](const auto& info) {
                             return std::string(*algo_name(static_cast<uint8_t>(info.param)));
                         });

TEST(Unpack, UnreadableArchiveFailsWithTheReaderErrorAndCreatesNothing)
{
    test::ScratchDir s;
    spit(s.path("BAD.EXE"), text("MZ not an archive at all"));
    // The reader's error is prefixed with the input path. The destination check that follows shows
    // the archive is read before any directory is made.
    EXPECT_EQ(unpack_error(s.path("BAD.EXE"), s.path("dest")),
              s.path("BAD.EXE") + ": trailer magic mismatch (expected OFTR)");
    EXPECT_FALSE(fs::exists(s.path("dest")));
}

TEST(Unpack, ArchiveWithNoFilesStillCreatesTheDestinationWithItsParents)
{
    test::ScratchDir s;
    const std::string exe = write_archive(s.path("T.EXE"), Algo::stored, {});
    // Only "a" exists, so run_unpack itself has to create both b and c.
    fs::create_directory(s.path("a"));
    ASSERT_EQ(unpack_error(exe, s.path("a/b/c")), "<ok>");
    EXPECT_TRUE(fs::is_directory(s.path("a/b/c")));
    EXPECT_TRUE(fs::is_empty(s.path("a/b/c")));
}

TEST(Unpack, TrailingSeparatorInDestinationGivesOneSeparator)
{
    test::ScratchDir s;
    const std::string exe =
        write_archive(s.path("T.EXE"), Algo::stored, {coded(Algo::stored, "DATA.BIN", text("x"))});
    fs::create_directory(s.path("out"));
    // A directory sitting at the entry name forces a failure whose context line shows the joined
    // path. With "out/" as the destination, that path must read out/DATA.BIN, not out//DATA.BIN.
    fs::create_directory(s.path("out/DATA.BIN"));  // an entry name taken by a directory
    Status st = run_unpack(UnpackArgs{exe, s.path("out/")});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(), "write " + s.path("out/DATA.BIN"));
    ASSERT_EQ(st.error().causes().size(), 1u);
    EXPECT_EQ(st.error().causes()[0], os_error_text(EISDIR));
}

// Names in dir that the extraction left besides the entries: its
// temporary files all begin with a dot, and no stored name does.
std::vector<std::string> leftovers(const std::string& dir)
{
    // Only dot-names are collected. A stored entry name such as DATA.BIN never lands in the list,
    // so a non-empty result means a temporary was left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().front() == '.')
            names.push_back(e.path().filename().string());
    return names;
}

// What already stands at an entry's name is replaced by a new file, never
// written through: a link's target and a hard link's other name keep their
// content, a dangling link makes nothing at its target, and a replaced
// file keeps its mode. A FIFO is refused without being opened (writing
// into one blocks until a reader comes). A write that fails leaves the old
// file whole. No case leaves a temporary file.
TEST(Unpack, WhatStandsAtAnEntryNameIsReplacedNeverWrittenThrough)
{
    const Bytes content = text("new content");
    struct Case {
        const char* what;
        std::function<void(const test::ScratchDir&)> prepare;
        std::string error;  // "<ok>", or the context line and its cause
        std::function<void(const test::ScratchDir&)> check;
        // RLIM_INFINITY means no limit is set. The last case uses 4 bytes: the 3-byte "old"
        // already exists, and the 11-byte "new content" cannot be written, which gives EFBIG.
        rlim_t file_size_limit = RLIM_INFINITY;
    };
    const std::string refused =
        "not a regular file (block dev / fifo / socket?); refusing to replace it";
    const Case cases[] = {
        {"live symlink",
         [](const test::ScratchDir& s) {
             // The relative link "../target" resolves from out/ to the scratch root's target file.
             spit(s.path("target"), text("target"));
             fs::create_symlink("../target", s.path("out/DATA.BIN"));
         },
         "<ok>",
         [](const test::ScratchDir& s) { EXPECT_EQ(slurp(s.path("target")), text("target")); }},
        {"dangling symlink",
         [](const test::ScratchDir& s) {
             fs::create_symlink("../nowhere", s.path("out/DATA.BIN"));
         },
         "<ok>",
         [](const test::ScratchDir& s) {
             // symlink_status is used so that even a dangling link at "nowhere" would count as
             // something having been made there.
             EXPECT_FALSE(fs::exists(fs::symlink_status(s.path("nowhere"))));
         }},
        {"hard link",
         [](const test::ScratchDir& s) {
             spit(s.path("other"), text("other name"));
             fs::create_hard_link(s.path("other"), s.path("out/DATA.BIN"));
         },
         "<ok>",
         [](const test::ScratchDir& s) { EXPECT_EQ(slurp(s.path("other")), text("other name")); }},
        {"file of mode 0600",
         [](const test::ScratchDir& s) {
             // Sets the mode after writing, so the check below shows whether the replacement
             // copied 0600 rather than taking a default.
             spit(s.path("out/DATA.BIN"), text("old"));
             ::chmod(s.path("out/DATA.BIN").c_str(), 0600);
         },
         "<ok>",
         [](const test::ScratchDir& s) {
             struct stat st;
             ASSERT_EQ(::stat(s.path("out/DATA.BIN").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
         }},
        {"fifo",
         [](const test::ScratchDir& s) {
             // Mode 0644 is for the FIFO itself. The check afterwards uses lstat to see that it
             // still stands as a FIFO.
             ASSERT_EQ(::mkfifo(s.path("out/DATA.BIN").c_str(), 0644), 0);
         },
         "write {out}/DATA.BIN: " + refused,
         [](const test::ScratchDir& s) {
             struct stat st;
             ASSERT_EQ(::lstat(s.path("out/DATA.BIN").c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
         }},
        {"file whose new content cannot be written",
         [](const test::ScratchDir& s) { spit(s.path("out/DATA.BIN"), text("old")); },
         "write {out}/DATA.BIN: " + os_error_text(EFBIG),
         [](const test::ScratchDir& s) { EXPECT_EQ(slurp(s.path("out/DATA.BIN")), text("old")); },
         4},
    };
    // Each case gets a fresh scratch directory and archive, so no case sees another's leftovers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir s;
        const std::string exe = write_archive(s.path("T.EXE"), Algo::stored,
                                              {coded(Algo::stored, "DATA.BIN", content)});
        fs::create_directory(s.path("out"));
        c.prepare(s);
        // A reader that does not wait, so a write into the FIFO would show
        // as its content instead of blocking the test.
        UniqueFd fifo_reader;
        struct stat before;
        // lstat does not follow links, so only a real FIFO at the entry name gets a reader. A
        // non-blocking read-only open of a FIFO succeeds even with no writer.
        if (::lstat(s.path("out/DATA.BIN").c_str(), &before) == 0 && S_ISFIFO(before.st_mode))
            fifo_reader = UniqueFd(::open(s.path("out/DATA.BIN").c_str(), O_RDONLY | O_NONBLOCK));

        std::string error;
        {
            // The limit lives only in this block. It ends before the checks below read and compare
            // files.
            std::optional<FileSizeLimit> limit;
            if (c.file_size_limit != RLIM_INFINITY)
                limit.emplace(c.file_size_limit);
            Status st = run_unpack(UnpackArgs{exe, s.path("out")});
            // at(0) throws if a failure carries no cause, which fails the test instead of reading
            // past the end.
            error = st.ok() ? "<ok>" : st.error().what() + ": " + st.error().causes().at(0);
        }
        std::string expected = c.error;
        // 5 is the length of "{out}". The placeholder is needed because the scratch path differs
        // on each run.
        if (const size_t at = expected.find("{out}"); at != std::string::npos)
            expected.replace(at, 5, s.path("out"));
        EXPECT_EQ(error, expected);
        if (error == "<ok>") {
            // symlink_status rejects a link left in place, even one whose target holds the right
            // content.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.path("out/DATA.BIN"))));
            EXPECT_EQ(slurp(s.path("out/DATA.BIN")), content);
        }
        if (fifo_reader.valid()) {
            char byte;
            // A non-blocking read from an empty FIFO returns 0 with no writer open and −1 with a
            // writer open. Either way it is at most 0, so any byte read means the unpack wrote
            // into the FIFO.
            EXPECT_LE(::read(fifo_reader.get(), &byte, 1), 0)
                << "something was written into the FIFO";
        }
        c.check(s);
        EXPECT_EQ(leftovers(s.path("out")), std::vector<std::string>{});
    }
}

TEST(Unpack, DestinationThatIsAFileFailsBeforeAnyEntry)
{
    test::ScratchDir s;
    const std::string exe =
        write_archive(s.path("T.EXE"), Algo::stored, {coded(Algo::stored, "A.TXT", text("a"))});
    spit(s.path("plain"), text("keep"));
    // "plain" names a file, which gives EEXIST. "plain/sub" goes through a file, which gives
    // ENOTDIR. In both cases the failure comes before A.TXT is written.
    for (const std::string& dest : {s.path("plain"), s.path("plain/sub")}) {
        Status st = run_unpack(UnpackArgs{exe, dest});
        ASSERT_FALSE(st.ok()) << dest;
        EXPECT_EQ(st.error().what(), "create " + dest);
        ASSERT_EQ(st.error().causes().size(), 1u);
        EXPECT_EQ(st.error().causes()[0],
                  os_error_text(dest == s.path("plain") ? EEXIST : ENOTDIR));
    }
    EXPECT_EQ(slurp(s.path("plain")), text("keep"));
}

TEST(Unpack, ExistingDestinationKeepsStrangersAndReplacesEntries)
{
    test::ScratchDir s;
    const std::string exe =
        write_archive(s.path("T.EXE"), Algo::lzma, {coded(Algo::lzma, "A.TXT", text("new"))});
    fs::create_directory(s.path("out"));
    // The 25-byte old content is longer than the 3-byte new one. If the file were only overwritten
    // and not truncated, old bytes would remain after "new".
    spit(s.path("out/A.TXT"), text("a much longer old content"));
    spit(s.path("out/OTHER"), text("untouched"));
    ASSERT_EQ(unpack_error(exe, s.path("out")), "<ok>");
    EXPECT_EQ(slurp(s.path("out/A.TXT")), text("new"));
    EXPECT_EQ(slurp(s.path("out/OTHER")), text("untouched"));
}

TEST(Unpack, EmptyDestinationWritesIntoTheCurrentDirectory)
{
    test::ScratchDir s;
    const std::string exe =
        write_archive(s.path("T.EXE"), Algo::stored, {coded(Algo::stored, "HERE.TXT", text("h"))});
    fs::create_directory(s.path("cwd"));
    // The working directory is restored before the ASSERT. Otherwise an early return would leave
    // later tests running in the scratch directory.
    const fs::path before = fs::current_path();
    fs::current_path(s.path("cwd"));
    const std::string err = unpack_error(exe, "");
    fs::current_path(before);
    ASSERT_EQ(err, "<ok>");
    EXPECT_EQ(slurp(s.path("cwd/HERE.TXT")), text("h"));
}

TEST(Unpack, CaseInsensitiveDuplicateFailsAfterTheFirstIsWritten)
{
    test::ScratchDir s;
    // A.TX and A.TXT differ even though one is a prefix of the other. Only READ.ME and read.me
    // collide when case is ignored. The first three entries are written, and the fourth is refused
    // by name.
    const std::string exe = write_archive(
        s.path("T.EXE"), Algo::stored,
        {coded(Algo::stored, "A.TXT", text("1")), coded(Algo::stored, "A.TX", text("2")),
         coded(Algo::stored, "READ.ME", text("3")), coded(Algo::stored, "read.me", text("4"))});
    EXPECT_EQ(unpack_error(exe, s.path("out")),
              "duplicate archive entry 'read.me' (case-insensitive collision)");
    EXPECT_EQ(slurp(s.path("out/A.TXT")), text("1"));
    EXPECT_EQ(slurp(s.path("out/A.TX")), text("2"));
    EXPECT_EQ(slurp(s.path("out/READ.ME")), text("3"));
    EXPECT_FALSE(fs::exists(s.path("out/read.me")));
}

// Chunks of csize 0 declaring `total` bytes: stored rejects them, so a
// stored size mismatch proves the cap let the entry through.
std::vector<Chunk> declaring(uint32_t total)
{
    // Each chunk has no payload and declares up to 65535 bytes, the largest uint16. For 268435457:
    // 4096 full chunks make 268431360, so a last chunk of 4097 follows. For 268435456 the last
    // chunk is 4096.
    std::vector<Chunk> chunks(total / 65535, Chunk{{}, 65535});
    if (total % 65535)
        chunks.push_back(Chunk{{}, static_cast<uint16_t>(total % 65535)});
    return chunks;
}

TEST(Unpack, PerEntryCapAllowsExactlyTwoHundredFiftySixMebibytes)
{
    test::ScratchDir s;
    // One byte over 256 MiB is refused on its declared size alone, before any chunk is decoded.
    const std::string over = write_archive(s.path("OVER.EXE"), Algo::lzma,
                                           {raw_entry("DATA.BIN", declaring(268435457), 0)});
    EXPECT_EQ(unpack_error(over, s.path("out")),
              "DATA.BIN: declared uncompressed size 268435457 exceeds the host-side unpack cap "
              "(268435456 bytes)");

    // Exactly 256 MiB passes the cap. The stored decoder then stops at the first empty chunk
    // declaring 65535, and nothing is left at the entry name.
    const std::string at = write_archive(s.path("AT.EXE"), Algo::stored,
                                         {raw_entry("DATA.BIN", declaring(268435456), 0)});
    EXPECT_EQ(unpack_error(at, s.path("out")),
              "DATA.BIN: stored chunk size mismatch (0 vs declared 65535)");
    EXPECT_FALSE(fs::exists(s.path("out/DATA.BIN")));
}

TEST(Unpack, RecordWithoutChunksGivesAnEmptyFile)
{
    test::ScratchDir s;
    // A record with no chunks declares 0 bytes. Its CRC of 0 matches, since the CRC-32 of empty
    // input is 0.
    const std::string exe = write_archive(s.path("T.EXE"), Algo::aplib, {raw_entry("NONE", {}, 0)});
    ASSERT_EQ(unpack_error(exe, s.path("out")), "<ok>");
    EXPECT_TRUE(fs::is_regular_file(s.path("out/NONE")));
    EXPECT_EQ(fs::file_size(s.path("out/NONE")), 0u);
}

TEST(Unpack, CrcMismatchLeavesAnExistingFileUntouched)
{
    test::ScratchDir s;
    FileEntry entry = coded(Algo::lzsa2, "DATA.BIN", text("123456789"));
    // 0xcbf43926 in the expected text is the well-known CRC-32 check value of "123456789". Storing
    // 0 makes the check fail after a full decode.
    entry.crc32 = 0;
    const std::string exe = write_archive(s.path("T.EXE"), Algo::lzsa2, {std::move(entry)});
    fs::create_directory(s.path("out"));
    spit(s.path("out/DATA.BIN"), text("old"));
    EXPECT_EQ(unpack_error(exe, s.path("out")),
              "DATA.BIN: CRC mismatch (stored 0x00000000, actual 0xcbf43926)");
    EXPECT_EQ(slurp(s.path("out/DATA.BIN")), text("old"));
}

TEST(Unpack, FailingSecondEntryKeepsTheFirstAndWritesNoLater)
{
    test::ScratchDir s;
    FileEntry broken = coded(Algo::lzma, "DATA.BIN", test::text_bytes(5000, 1));
    // Flipping the top bit of the first chunk's second byte makes the lzma decoder refuse the
    // payload. FIRST, coded before it, is already on disk at that point.
    broken.chunks[0].data[1] ^= 0x80;
    const std::string exe =
        write_archive(s.path("T.EXE"), Algo::lzma,
                      {coded(Algo::lzma, "FIRST", text("first")), std::move(broken),
                       coded(Algo::lzma, "THIRD", text("3"))});
    EXPECT_EQ(unpack_error(exe, s.path("out")), "DATA.BIN: lzma: decoder returned DataError");
    EXPECT_EQ(slurp(s.path("out/FIRST")), text("first"));
    EXPECT_FALSE(fs::exists(s.path("out/DATA.BIN")));
    EXPECT_FALSE(fs::exists(s.path("out/THIRD")));
}

// The archive is checked against every entry's output path before any
// entry is written. Whatever names the archive's own file at that path
// (its own name, a hard link, a path through a linked directory) is
// refused; a symbolic link there is only a link, replaced like any other
// while the archive it leads to stays.
TEST(Unpack, RefusesEntryThatIsTheInput)
{
    // 3000 bytes of text give the SELF.EXE entry content that differs from the archive file
    // itself.
    const Bytes content = test::text_bytes(3000, 8);
    struct Case {
        const char* what;
        std::function<void(const test::ScratchDir&)> prepare;
        // An empty dest stands for the scratch root, where the archive itself lives.
        std::string dest;   // relative to the scratch root
        std::string error;  // "<ok>" or the message, {root} for the scratch root
    };
    const Case cases[] = {
        {"the archive's own name", [](const test::ScratchDir&) {}, "",
         "SELF.EXE: refusing to replace {root}/SELF.EXE, the archive being unpacked"},
        {"a hard link to it",
         [](const test::ScratchDir& s) {
             fs::create_directory(s.path("out"));
             fs::create_hard_link(s.path("SELF.EXE"), s.path("out/SELF.EXE"));
         },
         "out", "SELF.EXE: refusing to replace {root}/out/SELF.EXE, the archive being unpacked"},
        {"a directory link that leads to it",
         [](const test::ScratchDir& s) { fs::create_directory_symlink(s.root(), s.path("via")); },
         "via", "SELF.EXE: refusing to replace {root}/via/SELF.EXE, the archive being unpacked"},
        {"a symbolic link to it",
         [](const test::ScratchDir& s) {
             fs::create_directory(s.path("out"));
             fs::create_symlink("../SELF.EXE", s.path("out/SELF.EXE"));
         },
         "out", "<ok>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir s;
        const std::string exe = write_archive(
            s.path("SELF.EXE"), Algo::aplib,
            {coded(Algo::aplib, "FIRST", text("first")), coded(Algo::aplib, "SELF.EXE", content)});
        // The bytes are taken before prepare runs. The comparison after the unpack then catches
        // any change made through a link.
        const Bytes archive = slurp(exe);
        c.prepare(s);
        const std::string dest = c.dest.empty() ? s.root() : s.path(c.dest);
        std::string expected = c.error;
        // 6 is the length of "{root}".
        if (const size_t at = expected.find("{root}"); at != std::string::npos)
            expected.replace(at, 6, s.root());

        EXPECT_EQ(unpack_error(exe, dest), expected);
        EXPECT_EQ(slurp(exe), archive) << "the archive must stay as it was";
        if (expected == "<ok>") {
            EXPECT_EQ(slurp(dest + "/SELF.EXE"), content);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest + "/SELF.EXE")));
        } else {
            // FIRST precedes SELF.EXE in the archive. Its absence shows the self-check runs over
            // all entries before the first is written.
            EXPECT_FALSE(fs::exists(dest + "/FIRST")) << "refused before any entry is written";
        }
    }
}

// Entries larger than the output window go out in several writes, the
// last window partly filled; stored chunks are read straight into place.
TEST(Unpack, EntriesLargerThanTheOutputWindowComeBackWhole)
{
    test::ScratchDir s;
    // The input is 3158073 bytes. As stored chunks of 65535, that makes 48 full chunks and a last
    // one of 12393.
    const Bytes big = test::random_bytes((3 << 20) + 12345, 11);
    for (Algo algo : {Algo::stored, Algo::lzma}) {
        SCOPED_TRACE(static_cast<int>(algo));
        const uint64_t chunk = algo == Algo::stored ? 65535 : 16384;
        const std::string exe =
            write_archive(s.path("BIG.EXE"), algo,
                          {coded(algo, "BIG.BIN", big, chunk), coded(algo, "AFTER", text("a"))});
        ASSERT_EQ(unpack_error(exe, s.path("out")), "<ok>");
        EXPECT_EQ(slurp(s.path("out/BIG.BIN")), big);
        EXPECT_EQ(slurp(s.path("out/AFTER")), text("a"));
    }
}

// A CRC that only the last window can disprove: the windows already written
// went to the temporary file, which goes; the old file stays.
TEST(Unpack, CrcMismatchAfterSeveralWindowsLeavesTheOldFileAndNoTemporary)
{
    test::ScratchDir s;
    // 3 MiB stored in chunks of 65535 spans several windows. Flipping the CRC's low bit makes only
    // the final comparison fail.
    FileEntry entry = coded(Algo::stored, "BIG.BIN", test::random_bytes(3 << 20, 12), 65535);
    const uint32_t right = entry.crc32;
    entry.crc32 ^= 1;
    const std::string exe = write_archive(s.path("T.EXE"), Algo::stored, {std::move(entry)});
    fs::create_directory(s.path("out"));
    spit(s.path("out/BIG.BIN"), text("old"));
    EXPECT_EQ(
        unpack_error(exe, s.path("out")),
        fmt::format("BIG.BIN: CRC mismatch (stored {:#010x}, actual {:#010x})", right ^ 1, right));
    EXPECT_EQ(slurp(s.path("out/BIG.BIN")), text("old"));
    EXPECT_EQ(leftovers(s.path("out")), std::vector<std::string>{});
}

}  // namespace
}  // namespace ombre
