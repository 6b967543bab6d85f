// The pack pipeline through run_pack: option checks and their order, input
// collection, refusals that must leave the disk untouched, and warnings.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "app/commands.h"
#include "pack/walk.h"
#include "support/scratch_dir.h"

namespace ombre {
namespace {

class TempTree : public ::testing::Test {
protected:
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    void mkdir(const std::string& rel) const
    {
        ASSERT_EQ(::mkdir(path(rel).c_str(), 0777), 0) << rel;
    }
    void write(const std::string& rel, const std::string& content) const
    {
        std::ofstream(path(rel), std::ios::binary) << content;
    }
    bool exists(const std::string& rel) const
    {
        struct stat st;
        return ::lstat(path(rel).c_str(), &st) == 0;
    }

    PackCommand pack(const std::string& out, std::vector<std::string> inputs) const
    {
        PackCommand p;
        p.output = path(out);
        for (auto& i : inputs)
            p.inputs.push_back(path(i));
        return p;
    }

    // Runs run_pack with standard error captured.
    std::string run(PackCommand cmd, Status* status) const
    {
        fflush(stderr);
        const std::string err_path = root_ + ".stderr";
        const int saved = ::dup(2);
        const int fd = ::open(err_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        *status = run_pack(std::move(cmd));
        ::dup2(saved, 2);
        ::close(saved);
        std::ifstream in(err_path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ::unlink(err_path.c_str());
        return text;
    }

    test::ScratchDir scratch_;
    std::string root_ = scratch_.root();
};

TEST_F(TempTree, OptionChecksComeFirstAndInOrder)
{
    write("in.txt", "x");
    struct Case {
        void (*tweak)(PackCommand&);
        const char* message;
    };
    const Case cases[] = {
        {[](PackCommand& p) { p.max_depth = 0; },
         "--max-depth must be >= 1 (got 0); 1 = a directory's immediate files only"},
        {[](PackCommand& p) { p.chunk_size = 0; },
         "--chunk-size must be in 1..=16384 for --algo aplib (got 0)"},
        {[](PackCommand& p) {
             p.algo = Algo::stored;
             p.chunk_size = 65536;
         },
         "--chunk-size must be in 1..=65535 for --algo stored (got 65536)"},
        {[](PackCommand& p) {
             p.algo = Algo::lzma;
             p.chunk_size = 16385;
             p.target = CpuTarget::i386;
         },
         "--chunk-size must be in 1..=16384 for --algo lzma (got 16385)"},
        // Chunk size is tested before the target.
        {[](PackCommand& p) {
             p.algo = Algo::lzma;
             p.chunk_size = 0;
         },
         "--chunk-size must be in 1..=16384 for --algo lzma (got 0)"},
        {[](PackCommand& p) {
             p.algo = Algo::lzma;
             p.target = CpuTarget::i286;
         },
         "algorithm 'lzma' requires --target 386 or higher; pick --target 386 (or 486 / pentium / "
         "pentium-mmx / "
         "p2 / p3), or use --algo aplib if you need 8086 / 286 compatibility"},
        {[](PackCommand& p) { p.run_after = ""; },
         "--run-after: run-after command must not be empty"},
        {[](PackCommand& p) { p.run_after = std::string(128, 'A'); },
         "--run-after: run-after command is 128 bytes; max 127 (the stub's RUN_AFTER_BUF cap)"},
        {[](PackCommand& p) { p.run_after = "A\tB"; },
         "--run-after: run-after command contains non-printable byte 0x09 (only 0x20..=0x7E "
         "allowed)"},
        {[](PackCommand& p) { p.run_after = std::string(199, 'A') + "\t"; },
         "--run-after: run-after command is 200 bytes; max 127 (the stub's RUN_AFTER_BUF cap)"},
        {[](PackCommand& p) { p.run_after = "R\xC3\xA9SUM\xC3\xA9.EXE"; },
         "--run-after: run-after command contains non-printable byte 0xc3 (only 0x20..=0x7E "
         "allowed)"},
        // DOS EXEC would jump into the bytes of anything but a .COM or .EXE.
        {[](PackCommand& p) { p.run_after = "GO.BAT /Q"; },
         "--run-after: run-after program 'GO.BAT' is not a .COM or .EXE file (DOS EXEC would run "
         "its bytes as "
         "code)"},
        {[](PackCommand& p) { p.run_after = "BIN.EXE\\README.TXT"; },
         "--run-after: run-after program 'BIN.EXE\\README.TXT' is not a .COM or .EXE file (DOS "
         "EXEC would run its "
         "bytes as code)"},
        {[](PackCommand& p) { p.run_after = " "; },
         "--run-after: run-after program '' is not a .COM or .EXE file (DOS EXEC would run its "
         "bytes as code)"},
    };
    for (const auto& c : cases) {
        PackCommand p = pack("out.exe", {"in.txt"});
        c.tweak(p);
        Status st;
        run(std::move(p), &st);
        ASSERT_FALSE(st.ok()) << c.message;
        EXPECT_EQ(st.error().what(), c.message);
        EXPECT_TRUE(st.error().causes().empty());
        EXPECT_FALSE(exists("out.exe")) << c.message;
    }
}

// An off-by-one in any limit would refuse the largest value it allows.
TEST_F(TempTree, LimitsAcceptTheirBoundaryValues)
{
    write("in.txt", "boundary");
    struct Case {
        const char* label;
        void (*tweak)(PackCommand&);
        uint16_t flags;
        std::optional<std::string> stored_run_after;
        std::string err;  // a program that in.txt is not draws a warning
    };
    const std::string not_packed = "' is not among the packed files, and DOS searches no PATH for "
                                   "it; it starts only if the extraction folder already holds it\n";
    const Case cases[] = {
        {"stored, chunk size 65535",
         [](PackCommand& p) {
             p.algo = Algo::stored;
             p.chunk_size = 65535;
         },
         FLAG_REPRODUCIBLE, std::nullopt, ""},
        {"lzma on a 386, chunk size 16384",
         [](PackCommand& p) {
             p.algo = Algo::lzma;
             p.target = CpuTarget::i386;
             p.chunk_size = 16384;
         },
         FLAG_REPRODUCIBLE, std::nullopt, ""},
        {"chunk size 1", [](PackCommand& p) { p.chunk_size = 1; }, FLAG_REPRODUCIBLE, std::nullopt,
         ""},
        {"127 printable bytes of run-after",
         [](PackCommand& p) { p.run_after = std::string(123, '~') + ".EXE"; },
         FLAG_REPRODUCIBLE | FLAG_RUN_AFTER, std::string(123, '~') + ".EXE" + '\0',
         "warning: run-after program '" + std::string(123, '~') + ".EXE" + not_packed},
        {"five-byte run-after, times kept",
         [](PackCommand& p) {
             p.run_after = "x.com";
             p.preserve_timestamps = true;
         },
         FLAG_RUN_AFTER, std::string("x.com") + '\0',
         "warning: run-after program 'x.com" + not_packed},
        {"run-after program with a path, spaced arguments",
         [](PackCommand& p) { p.run_after = "C:\\BIN\\Go.Exe  / "; },
         FLAG_REPRODUCIBLE | FLAG_RUN_AFTER, std::string("C:\\BIN\\Go.Exe  / ") + '\0', ""},
    };
    for (const auto& c : cases) {
        PackCommand p = pack("out.exe", {"in.txt"});
        c.tweak(p);
        Status st;
        const std::string err = run(std::move(p), &st);
        ASSERT_TRUE(st.ok()) << c.label << ": " << st.error().what();
        EXPECT_EQ(err, c.err) << c.label;
        auto archive = Archive::read(path("out.exe"));
        ASSERT_TRUE(archive.ok()) << c.label;
        EXPECT_EQ(archive->flags, c.flags) << c.label;
        EXPECT_EQ(archive->run_after, c.stored_run_after) << c.label;
        ASSERT_EQ(archive->files.size(), 1u) << c.label;
        EXPECT_EQ(archive->files[0].crc32, crc32("boundary", 8)) << c.label;
    }
}

TEST_F(TempTree, OutputUnderAPlainFileFailsToCanonicaliseWithoutCause)
{
    write("plain", "p");
    write("a.txt", "a");
    Status st;
    run(pack("plain/out.exe", {"a.txt"}), &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(),
              "canonicalize output " + path("plain/out.exe") + ": Not a directory (os error 20)");
    EXPECT_TRUE(st.error().causes().empty());
}

TEST_F(TempTree, NoRecurseEqualsMaxDepthOneAndZeroDepthIsNotCheckedWithIt)
{
    mkdir("d");
    mkdir("d/sub");
    write("d/a.txt", "a");
    write("d/sub/b.txt", "b");
    PackCommand p = pack("out.exe", {"d"});
    p.no_recurse = true;
    p.max_depth = 0;  // the parser forbids both; the pipeline ignores max_depth then
    Status st;
    run(std::move(p), &st);
    ASSERT_TRUE(st.ok()) << st.error().what();
    auto archive = Archive::read(path("out.exe"));
    ASSERT_TRUE(archive.ok()) << archive.error().what();
    ASSERT_EQ(archive->files.size(), 1u);
    EXPECT_EQ(archive->files[0].name, std::string("A.TXT", 6));
}

TEST_F(TempTree, WalkOrderAndDepthLimits)
{
    mkdir("d");
    for (const char* f : {"b.txt", "a0", "a.txt", "a", "B.txt"})
        write(std::string("d/") + f, f);
    mkdir("d/m");
    write("d/m/x", "x");
    mkdir("d/m/n");
    write("d/m/n/y", "y");
    ::symlink("a.txt", path("d/link").c_str());
    ::mkfifo(path("d/fifo").c_str(), 0600);

    struct Case {
        std::optional<uint64_t> limit;
        std::vector<std::string> rel;
    };
    const Case cases[] = {
        {std::nullopt, {"d/B.txt", "d/a", "d/a.txt", "d/a0", "d/b.txt", "d/m/n/y", "d/m/x"}},
        {1, {"d/B.txt", "d/a", "d/a.txt", "d/a0", "d/b.txt"}},
        {2, {"d/B.txt", "d/a", "d/a.txt", "d/a0", "d/b.txt", "d/m/x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list;
        ASSERT_TRUE(walk_dir(path("d/"), list, std::nullopt, 1, c.limit).ok());
        std::vector<std::string> expected;
        for (const auto& r : c.rel)
            expected.push_back(path(r));
        // "dir/" and "dir" give the same entry paths.
        EXPECT_EQ(list, expected);
    }
}

TEST_F(TempTree, UnreadableOrVanishedInputsStopWithContext)
{
    Status st;
    run(pack("out.exe", {"missing.txt"}), &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(), "stat " + path("missing.txt"));
    ASSERT_EQ(st.error().causes().size(), 1u);
    EXPECT_EQ(st.error().causes()[0], "No such file or directory (os error 2)");
    EXPECT_FALSE(exists("out.exe"));
}

TEST_F(TempTree, OutputIsNeverPackedIntoItself)
{
    mkdir("d");
    write("d/a.txt", "a");
    write("d/out.exe", "old sfx");
    Status st;
    // As a named input: refused.
    run(pack("d/out.exe", {"d/out.exe"}), &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(),
              path("d/out.exe") +
                  ": input path is the same file as the output (--output); refusing to pack "
                  "the output into itself");
    // An earlier archive inside a walked directory: skipped, also through a
    // hard link, and packed over.
    run(pack("d/out.exe", {"d/a.txt"}), &st);
    ASSERT_TRUE(st.ok()) << st.error().what();
    ::link(path("d/out.exe").c_str(), path("d/hard.exe").c_str());
    run(pack("d/out.exe", {"d"}), &st);
    ASSERT_TRUE(st.ok()) << st.error().what();
    auto archive = Archive::read(path("d/out.exe"));
    ASSERT_TRUE(archive.ok());
    ASSERT_EQ(archive->files.size(), 1u);
}

TEST_F(TempTree, SymlinkedOutputIsRefusedAndSkippedOperandsAreNamed)
{
    write("target.exe", "keep");
    write("a.txt", "a");
    ::symlink("target.exe", path("link.exe").c_str());
    Status st;
    run(pack("link.exe", {"a.txt"}), &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(),
              path("link.exe") + ": output path is a symlink; refusing to overwrite the target");

    // A link operand and a FIFO operand are both left out, each with one
    // warning; with nothing left the archive is empty, and says so.
    ::symlink("a.txt", path("alink").c_str());
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string err = run(pack("out.exe", {"alink", "fifo"}), &st);
    ASSERT_TRUE(st.ok()) << st.error().what();
    EXPECT_EQ(err, "warning: '" + path("alink") +
                       "' skipped: a symbolic link (pack follows no links)\n"
                       "warning: '" +
                       path("fifo") +
                       "' skipped: not a regular file or directory (device, FIFO or socket)\n"
                       "warning: no regular file among the inputs; the archive holds no files\n");
    auto archive = Archive::read(path("out.exe"));
    ASSERT_TRUE(archive.ok());
    EXPECT_TRUE(archive->files.empty());
}

TEST_F(TempTree, ReservedDeviceNamesAreRefused)
{
    write("console.txt", "x");
    write("com10.txt", "x");
    write("clock.txt", "x");
    Status st;
    run(pack("out.exe", {"console.txt", "com10.txt", "clock.txt"}), &st);
    EXPECT_TRUE(st.ok());
    const struct {
        const char* file;
        const char* candidate;
    } cases[] = {{"con.txt", "CON.TXT"}, {"clock$", "CLOCK$"}, {"Clock$.dat", "CLOCK$.DAT"}};
    for (const auto& c : cases) {
        write(c.file, "x");
        run(pack("out2.exe", {c.file}), &st);
        ASSERT_FALSE(st.ok()) << c.file;
        EXPECT_EQ(st.error().what(),
                  path(c.file) + ": mangles to '" + c.candidate +
                      "', a reserved DOS device name; rename the source file (e.g. add a prefix) "
                      "and retry.");
        EXPECT_FALSE(exists("out2.exe")) << c.file;
    }
}

TEST_F(TempTree, NonUtf8FileNameIsRefused)
{
    write("bad\xff.txt", "x");
    Status st;
    run(pack("out.exe", {"bad\xff.txt"}), &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(), "non-utf8 filename: " + path("bad\\xff.txt"));
}

TEST_F(TempTree, ReadFollowsNoFinalSymlink)
{
    write("real.txt", "x");
    ::symlink("real.txt", path("link.txt").c_str());
    auto r = InputFile::open_nofollow(path("link.txt"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().what(), "read " + path("link.txt"));
    EXPECT_EQ(r.error().causes(),
              std::vector<std::string>{"Too many levels of symbolic links (os error 40)"});
    auto ok = InputFile::open_nofollow(path("real.txt"));
    ASSERT_TRUE(ok.ok());
    uint8_t buf[4];
    auto got = ok->read(buf);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, 1u);
}

TEST_F(TempTree, TwoReadmesWarnOnceWithTheRightNames)
{
    mkdir("a");
    mkdir("b");
    write("a/readme.txt", "from a");
    write("b/README.TXT", "from b");
    Status st;
    std::string err = run(pack("out.exe", {"b/README.TXT", "a/readme.txt"}), &st);
    ASSERT_TRUE(st.ok()) << st.error().what();
    EXPECT_EQ(err, std::string("warning: 'README.TXT' stored as 'README~1.TXT' (8.3 mangling)\n"));
    auto archive = Archive::read(path("out.exe"));
    ASSERT_TRUE(archive.ok());
    ASSERT_EQ(archive->files.size(), 2u);
    EXPECT_EQ(archive->flags, FLAG_REPRODUCIBLE);
    EXPECT_EQ(archive->files[0].name, std::string("README.TXT", 11));
    EXPECT_EQ(archive->files[0].crc32, crc32("from a", 6));  // a/ sorts first
    EXPECT_EQ(archive->files[1].name, std::string("README~1.TXT", 13));

    PackCommand keep = pack("out2.exe", {"b/README.TXT", "a/readme.txt"});
    keep.preserve_timestamps = true;
    err = run(std::move(keep), &st);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(err, std::string("warning: 'readme.txt' stored as 'README~1.TXT' (8.3 mangling)\n"));
    archive = Archive::read(path("out2.exe"));
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(archive->flags, 0);
}

TEST_F(TempTree, TimestampsAreZeroUnlessPreservedAndClampedBefore1980)
{
    write("old.txt", "o");
    write("new.txt", "n");
    struct timeval before_1970[2] = {{-86400, 0}, {-86400, 0}};
    ::utimes(path("old.txt").c_str(), before_1970);
    struct timeval y2000[2] = {{951827696, 0}, {951827696, 0}};  // 2000-02-29 12:34:56 UTC
    ::utimes(path("new.txt").c_str(), y2000);

    Status st;
    run(pack("zero.exe", {"old.txt", "new.txt"}), &st);
    ASSERT_TRUE(st.ok());
    auto zero = Archive::read(path("zero.exe"));
    ASSERT_TRUE(zero.ok());
    for (const auto& f : zero->files)
        EXPECT_EQ(f.dos_datetime, 0u);

    PackCommand keep = pack("keep.exe", {"old.txt", "new.txt"});
    keep.preserve_timestamps = true;
    run(std::move(keep), &st);
    ASSERT_TRUE(st.ok());
    auto kept = Archive::read(path("keep.exe"));
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(kept->files.size(), 2u);
    EXPECT_EQ(kept->files[0].dos_datetime, 0x00210000u);  // old.txt, command-line order kept
    EXPECT_EQ(kept->files[1].dos_datetime, 0x285D645Cu);
}

// The create error comes before the inputs are even looked at.
TEST_F(TempTree, MissingOutputDirectoryIsRefusedBeforeTheInputs)
{
    Status st;
    run(pack("no/such/dir/out.exe", {"missing.txt"}), &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(), "create " + path("no/such/dir/out.exe"));
    ASSERT_EQ(st.error().causes().size(), 1u);
    EXPECT_EQ(st.error().causes()[0], "No such file or directory (os error 2)");
}

// Both warnings look at the final names, so they follow the 8.3 warnings.
TEST_F(TempTree, FinalNamesWarnOfSelfOverwriteAndARunAfterThatCannotStart)
{
    mkdir("dist");
    write("dist/SETUP.EXE", "setup");
    write("dist/my-setup-tool.com", "tool");
    mkdir("dist/a");
    mkdir("dist/b");
    write("dist/a/go.exe", "a");
    write("dist/b/go.exe", "b");
    const std::string tool_mangled = "warning: 'go.exe' stored as 'GO~1.EXE' (8.3 mangling)\n"
                                     "warning: 'my-setup-tool.com' stored as 'MY-SETUP.COM' (8.3 "
                                     "mangling)\n";
    const std::string not_packed =
        "' is not among the packed files, and DOS searches no PATH for it";
    struct Case {
        const char* output;
        std::optional<std::string> run_after;
        std::string warnings;  // after the 8.3 ones
    };
    const Case cases[] = {
        {"out.exe", std::nullopt, ""},
        {"setup.exe", std::nullopt,
         "warning: '" + path("dist/SETUP.EXE") +
             "' is stored as 'SETUP.EXE', the output's own name; extracted in the archive's "
             "folder it would overwrite the archive\n"},
        {"out.exe", "SETUP.EXE /Q", ""},
        {"out.exe", "setup.exe", ""},         // DOS names know no case
        {"out.exe", "GO~1.EXE", ""},          // a de-duplicated name counts
        {"out.exe", "C:\\TOOLS\\X.EXE", ""},  // a drive or folder is not ours to check
        {"out.exe", "BIN/X.EXE", ""},
        {"out.exe", "my-setup-tool.com /S",
         "warning: run-after program 'my-setup-tool.com" + not_packed +
             "; did you mean 'MY-SETUP.COM' (from " + path("dist/my-setup-tool.com") + ")?\n"},
        {"out.exe", "MY-SETUP-TOOL-V2.COM",
         "warning: run-after program 'MY-SETUP-TOOL-V2.COM" + not_packed +
             "; did you mean 'MY-SETUP.COM' (from " + path("dist/my-setup-tool.com") + ")?\n"},
        {"out.exe", "INSTALL.EXE",
         "warning: run-after program 'INSTALL.EXE" + not_packed +
             "; it starts only if the extraction folder already holds it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run_after.value_or(c.output));
        PackCommand p = pack(c.output, {"dist"});
        p.run_after = c.run_after;
        Status st;
        const std::string err = run(std::move(p), &st);
        ASSERT_TRUE(st.ok()) << st.error().what();
        EXPECT_EQ(err, tool_mangled + c.warnings);
    }
}

TEST_F(TempTree, RunAfterRecordsPast65535AreRefusedAndTheOldOutputStays)
{
    // Incompressible content well past 64 KiB of records.
    std::string noise(80000, '\0');
    uint32_t x = 12345;
    for (auto& c : noise) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    write("big.bin", noise);
    write("out.exe", "old content");
    PackCommand p = pack("out.exe", {"big.bin"});
    p.algo = Algo::stored;
    p.run_after = "SETUP.EXE /Q";
    Status st;
    run(std::move(p), &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(), "run-after: cumulative archive prefix (80069 bytes) exceeds the "
                                 "65535 byte u16 run_after_offset "
                                 "ceiling \u2014 too many or too-large file entries to address the "
                                 "command via the on-disk u16 "
                                 "offset");
    std::ifstream in(path("out.exe"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old content")
        << "the refusal comes before the first byte of the new .EXE";
}

TEST_F(TempTree, FileCountLimitAndALargeTreeOfEmptyFiles)
{
    mkdir("many");
    for (int i = 0; i < 65536; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/f%05d", i);
        const int fd = ::open(path(name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Status st;
    PackCommand p = pack("out.exe", {"many"});
    p.algo = Algo::stored;
    run(p, &st);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(), "too many input files (65536); archive header file_count is u16");
    EXPECT_FALSE(exists("out.exe"));

    ::unlink(path("many/f65535").c_str());
    run(p, &st);
    ASSERT_TRUE(st.ok()) << st.error().what();
    auto archive = Archive::read(path("out.exe"));
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(archive->files.size(), 65535u);
}

}  // namespace
}  // namespace ombre
