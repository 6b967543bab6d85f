// The seven stub blobs, packed by `ombrefold pack` and run in the harness
// at their own CPU tier: extraction byte for byte, attributes, dates,
// run-after, and hostile archives that must end in the stub's message and
// exit code 1 without touching anything outside the stub and C:\. Tests
// skip while a blob is a placeholder or pack cannot build archives yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "archive/stub_buffers.h"
#include "sfx_layout.h"
#include "stub_rig.h"
#include "test_support.h"

namespace dosh::test {
namespace {

// Text-like bytes (words and line breaks) that compress but do not repeat.
std::vector<uint8_t> TextLike(size_t n, uint32_t seed)
{
    // The index below takes x modulo 11, the number of words here, so adding a word means changing
    // both.
    static const char* const kWords[] = {"archive", "stub",      "chunk", "DOS",    "the", "of",
                                         "segment", "paragraph", "8086",  "decode", "file"};
    std::vector<uint8_t> out;
    // Each seed gives its own stream; the word, the separator and the optional digit read
    // different bit ranges of x from one linear congruential step.
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const std::string word = kWords[(x >> 16) % 11];
        out.insert(out.end(), word.begin(), word.end());
        out.push_back((x >> 8) % 9 == 0 ? '\n' : ' ');
        if ((x >> 4) % 7 == 0)
            out.push_back(static_cast<uint8_t>('0' + (x >> 20) % 10));
    }
    // The last word can overshoot n, so the result is cut back to exactly n bytes; an n of 0
    // returns an empty vector.
    out.resize(n);
    return out;
}

using Tree = std::map<std::string, std::vector<uint8_t>>;  // host name -> contents

void WriteTree(const std::filesystem::path& dir, const Tree& tree)
{
    // Created first, so an empty tree still yields the directory that pack is given.
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : tree)
        WriteBytes(dir / name, bytes);
}

// Corpus files, the size edges of a 16384-byte chunk, and names pack must
// mangle into 8.3.
Tree ExtractionTree()
{
    Tree tree;
    const std::filesystem::path corpus = OMBREFOLD_CORPUS;
    // Corpus files are optional, so the tree's size varies; the test compares the record count
    // with this tree, not with a fixed number.
    for (const char* name : {"gpl-3.txt", "services.txt", "coreutils-news.gz"})
        if (std::filesystem::exists(corpus / name))
            tree[name] = ReadBytes(corpus / name);
    tree["EMPTY.DAT"] = {};
    tree["ONE.BIN"] = {0x5A};
    // C16384.BIN fills one 16384-byte chunk exactly; C16385.BIN needs a second chunk of one byte.
    tree["C16384.BIN"] = TextLike(16384, 1);
    tree["C16385.BIN"] = TextLike(16385, 2);
    // Lower case, spaces and a second dot force pack to mangle these two names.
    tree["a long file name.text"] = TextLike(700, 3);
    tree["two.dots.in.name"] = TextLike(90, 4);
    return tree;
}

bool IsUpper83(const std::string& name)
{
    // The base ends at the first dot, so a second dot lands in ext and fails the check. EMPTY.DAT
    // passes; two.dots.in.name gives base two and ext dots.in.name, which is too long; gpl-3.txt
    // fails on its lower case.
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    return !base.empty() && base.size() <= 8 && ext.size() <= 3 &&
           ext.find('.') == std::string::npos &&
           std::none_of(name.begin(), name.end(),
                        [](unsigned char c) { return std::islower(c) || c == ' '; });
}

std::string Listing(const SfxLayout& layout)
{
    std::string lines;
    // The stub's expected stdout: two spaces, the stored name and CRLF for each record, in archive
    // order.
    for (const RecordAt& r : layout.records)
        lines += "  " + r.name + "\r\n";
    return lines;
}

const DosCall* FindCall(const RunResult& r, uint8_t ah, int al = -1)
{
    // Returns the first matching call only; an al of -1 matches any subfunction.
    for (const DosCall& c : r.calls)
        if (c.ah == ah && (al < 0 || c.al == al))
            return &c;
    return nullptr;
}

// Skips a test whose blob cannot run yet.
#define SKIP_UNLESS_RUNNABLE(blob)                                                                 \
    do {                                                                                           \
        if (IsPlaceholder(blob))                                                                   \
            GTEST_SKIP() << (blob).file << " is a placeholder";                                    \
        if (!PackWorks())                                                                          \
            GTEST_SKIP() << "ombrefold pack does not build archives yet";                          \
    } while (0)

// One StubRun per test: every pack and run gets fresh numbered directories under one scratch dir,
// and Extracted and run_dir refer to the latest run.
class StubRun {
public:
    explicit StubRun(const StubBlob& blob) : blob_(blob) {}

    // Packs `tree` with --algo `algo` (and `extra` options) for the blob's
    // target; fails the test when pack refuses or puts another stub in front.
    std::vector<uint8_t> PackTree(const Tree& tree, const std::string& algo,
                                  std::vector<std::string> extra = {})
    {
        // packs_ numbers inputs and outputs alike, so the first PackTree writes in1 and out2.exe,
        // and no later call reuses a name.
        const std::filesystem::path in = work_.path("in" + std::to_string(++packs_));
        WriteTree(in, tree);
        return PackDir(in, algo, std::move(extra));
    }

    std::vector<uint8_t> PackDir(const std::filesystem::path& in, const std::string& algo,
                                 std::vector<std::string> extra = {})
    {
        std::vector<std::string> options = {"--algo", algo, "--target", blob_.target};
        // extra goes after --algo and --target, so a case can add options such as --run-after or
        // --preserve-timestamps.
        options.insert(options.end(), extra.begin(), extra.end());
        const std::filesystem::path out = work_.path("out" + std::to_string(++packs_) + ".exe");
        const ToolResult packed = Pack(options, out, {in});
        EXPECT_EQ(packed.status, 0) << packed.output;
        std::vector<uint8_t> sfx = ReadBytes(out);
        const std::vector<uint8_t> stub = BlobBytes(blob_);
        // The output must start with this blob's exact bytes and carry an archive after them; any
        // other stub in front fails here.
        EXPECT_TRUE(sfx.size() > stub.size() && std::equal(stub.begin(), stub.end(), sfx.begin()))
            << "pack --target " << blob_.target << " --algo " << algo << " did not use "
            << blob_.file;
        return sfx;
    }

    // Runs `sfx` as C:\<name> in a fresh C:\ at the blob's tier.
    RunResult Run(const std::vector<uint8_t>& sfx, RunOptions options = {},
                  const std::string& name = "TEST.EXE")
    {
        return Start(sfx, options, blob_.tier, name);
    }
    // The same on another processor.
    RunResult RunAt(const std::vector<uint8_t>& sfx, CpuTier cpu)
    {
        // Default options at any tier, for checking behaviour below or above the blob's own.
        return Start(sfx, {}, cpu, "TEST.EXE");
    }

    // Files the last run left in C:\ besides the program.
    std::set<std::string> Extracted() const
    {
        std::set<std::string> names;
        // Lists only the top level of the run directory and skips the program's own file by the
        // name it ran under.
        for (const auto& e : std::filesystem::directory_iterator(run_dir_))
            if (e.path().filename() != program_)
                names.insert(e.path().filename().string());
        return names;
    }
    const std::filesystem::path& run_dir() const { return run_dir_; }

private:
    RunResult Start(const std::vector<uint8_t>& sfx, RunOptions options, CpuTier cpu,
                    const std::string& name)
    {
        // A new directory for each run, so files from an earlier run never count.
        run_dir_ = work_.path("run" + std::to_string(++runs_));
        std::filesystem::create_directories(run_dir_);
        program_ = name;
        // cpu and the instruction cap override whatever the caller's options held.
        options.cpu = cpu;
        // Cap on emulated instructions, so a stub caught in a loop ends the run rather than the
        // test waiting on it.
        options.max_instructions = 400'000'000;
        return RunSfx(sfx, run_dir_, options, name);
    }

    // A reference: the blobs live in StubBlobs()'s static vector for the whole process.
    const StubBlob& blob_;
    ScratchDir work_;
    std::filesystem::path run_dir_;
    // Name the program ran under, kept for Extracted.
    std::string program_;
    int packs_ = 0, runs_ = 0;
};

// Every failure the stub reports: its line last, exit code 1, no path
// outside C:\ tried, and the harness saw nothing out of bounds. An empty
// `message` accepts any text: only the contract's texts are fixed.
void ExpectStubError(const RunResult& r, const std::string& message, bool exec_tried = false)
{
    // An ASSERT here returns from this helper only; the caller's later checks still run.
    ASSERT_TRUE(r.ok()) << "harness: " << r.failure;
    EXPECT_EQ(r.exit_code, 1);
    // Searching from size-2 skips the final newline and finds the one before the last line; with
    // no earlier newline the whole output is the last line. For "x\r\nombrefold: bad name\r\n"
    // last becomes "ombrefold: bad name\r\n".
    const size_t start = r.output.rfind('\n', r.output.size() >= 2 ? r.output.size() - 2 : 0);
    const std::string last = r.output.substr(start == std::string::npos ? 0 : start + 1);
    if (message.empty()) {
        // 13 is the prefix's 11 characters plus CRLF, so a free-text message still needs at least
        // one character.
        EXPECT_TRUE(last.rfind("ombrefold: ", 0) == 0 && last.size() > 13 &&
                    last.compare(last.size() - 2, 2, "\r\n") == 0)
            << "output: " << r.output;
    } else {
        EXPECT_EQ(last, "ombrefold: " + message + "\r\n") << "output: " << r.output;
    }
    for (const DosCall& c : r.calls)
        EXPECT_FALSE(c.path_refused) << ToJson(c);
    // Unless the case expects a run-after attempt, no EXEC call may appear at all.
    if (!exec_tried) {
        EXPECT_EQ(FindCall(r, 0x4B), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Extraction, for every blob and every algorithm it serves.

struct BlobAlgo {
    size_t blob;
    std::string algo;
};

// gtest uses this to print a parameter as its blob file and algorithm.
void PrintTo(const BlobAlgo& p, std::ostream* os)
{
    *os << StubBlobs()[p.blob].file << " --algo " << p.algo;
}

std::vector<BlobAlgo> AllBlobAlgos()
{
    std::vector<BlobAlgo> out;
    // Indices, not references, are the parameter; six three-algorithm blobs and stub_lzma.bin give
    // 19 cases.
    for (size_t i = 0; i < StubBlobs().size(); ++i)
        for (const std::string& a : StubBlobs()[i].algos)
            out.push_back({i, a});
    return out;
}

std::string BlobAlgoName(const testing::TestParamInfo<BlobAlgo>& info)
{
    // Drops the 4-character .bin and turns '-' into '_', since gtest names take only letters,
    // digits and underscores; stub_8086.bin with stored becomes stub_8086_stored.
    std::string name =
        StubBlobs()[info.param.blob].file.substr(0, StubBlobs()[info.param.blob].file.size() - 4) +
        "_" + info.param.algo;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

class StubExtraction : public testing::TestWithParam<BlobAlgo> {};

TEST_P(StubExtraction, RecreatesEveryFileByteForByteAndListsItsName)
{
    const StubBlob& blob = StubBlobs()[GetParam().blob];
    SKIP_UNLESS_RUNNABLE(blob);
    StubRun stub(blob);
    const Tree tree = ExtractionTree();
    const std::vector<uint8_t> sfx = stub.PackTree(tree, GetParam().algo);
    // ParseSfx reads back the layout pack wrote, which gives the expected names and records.
    const auto layout = ParseSfx(sfx);
    ASSERT_TRUE(layout);
    // One record per input, whether or not the corpus files were found.
    ASSERT_EQ(layout->records.size(), tree.size());

    const RunResult r = stub.Run(sfx);
    ASSERT_TRUE(r.ok()) << "harness: " << r.failure << "\noutput: " << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Nothing but the listing may be printed on success.
    EXPECT_EQ(r.output, Listing(*layout));

    std::set<std::string> stored;
    for (const RecordAt& rec : layout->records)
        stored.insert(rec.name);
    ASSERT_EQ(stub.Extracted(), stored);
    // Each extracted file is exactly one input; names already 8.3 stay.
    std::set<std::string> matched;
    // Files are matched by contents rather than by name, since pack may have renamed them; two
    // files matching one input fail as extracted twice.
    for (const std::string& name : stored) {
        const std::vector<uint8_t> got = ReadBytes(stub.run_dir() / name);
        const auto input = std::find_if(tree.begin(), tree.end(),
                                        [&](const auto& kv) { return kv.second == got; });
        ASSERT_NE(input, tree.end()) << name << " matches no input (" << got.size() << " bytes)";
        EXPECT_TRUE(matched.insert(input->first).second) << input->first << " extracted twice";
        if (IsUpper83(input->first)) {
            EXPECT_EQ(name, input->first);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllBlobs, StubExtraction, testing::ValuesIn(AllBlobAlgos()), BlobAlgoName);

// ---------------------------------------------------------------------------
// Behaviour beyond extraction, per blob, with the blob's first compressing
// algorithm.

class StubBehaviour : public testing::TestWithParam<size_t> {
protected:
    const StubBlob& blob() const { return StubBlobs()[GetParam()]; }
    // The last listed algorithm: lzsa2 for six blobs, lzma for stub_lzma.bin.
    std::string algo() const { return blob().algos.back(); }
    Tree SmallTree() const
    {
        // B.TXT's 20000 bytes span two 16384-byte chunks, which
        // StoppedExtractionLeavesNoPartialFile asserts.
        return {{"A.TXT", TextLike(3000, 11)}, {"B.TXT", TextLike(20000, 12)}};
    }
};

std::string BlobName(const testing::TestParamInfo<size_t>& info)
{
    std::string name =
        StubBlobs()[info.param].file.substr(0, StubBlobs()[info.param].file.size() - 4);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

TEST_P(StubBehaviour, CreatesWithStoredAttributesAndSetsOnlyPackedDates)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    // Packed from a directory rather than through PackTree, so the dates set below reach pack.
    ScratchDir in;
    WriteTree(in.root(), SmallTree());
    // 400 days back, so stored stamps cannot match the time of extraction.
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const char* name : {"A.TXT", "B.TXT"})
        std::filesystem::last_write_time(in.path(name), when);

    // The same input is packed twice, with and without --preserve-timestamps, each into its own
    // archive and run.
    for (const bool preserve : {true, false}) {
        SCOPED_TRACE(preserve ? "--preserve-timestamps" : "reproducible");
        const std::vector<uint8_t> sfx =
            stub.PackDir(in.root(), algo(),
                         preserve ? std::vector<std::string>{"--preserve-timestamps"}
                                  : std::vector<std::string>{});
        const auto layout = ParseSfx(sfx);
        ASSERT_TRUE(layout);
        const RunResult r = stub.Run(sfx);
        ASSERT_TRUE(r.ok()) << r.failure;
        ASSERT_EQ(r.exit_code, 0) << r.output;

        size_t creates = 0, stamps = 0;
        for (const DosCall& c : r.calls) {
            // Creates must come in record order; the nth create is checked against the nth record.
            if (c.ah == 0x3C) {
                ASSERT_LT(creates, layout->records.size());
                const RecordAt& rec = layout->records[creates++];
                EXPECT_EQ(c.path, rec.name);
                EXPECT_EQ(*c.attr & 0x27, rec.attrs & 0x27)
                    << "read-only, hidden, system, archive bits";
            }
            if (c.ah == 0x57 && c.al == 1) {
                ASSERT_LT(stamps, layout->records.size());
                // A set-date call is charged to the most recent create, so each stamp must follow
                // its own file's create.
                const RecordAt& rec = layout->records[creates - 1];
                EXPECT_NE(rec.ts, 0u);
                // ts holds the DOS date in its high 16 bits and the time in its low 16.
                EXPECT_EQ(*c.date, rec.ts >> 16) << rec.name;
                EXPECT_EQ(*c.time, rec.ts & 0xFFFF) << rec.name;
                ++stamps;
            }
        }
        EXPECT_EQ(creates, layout->records.size());
        // Without the option no file gets a date set at all.
        EXPECT_EQ(stamps, preserve ? layout->records.size() : 0u);
    }
}

// Pack always stores 0x20; other attribute bytes come from damaging it. The
// stub may create the file without read-only and set that bit after close.
TEST_P(StubBehaviour, ReadOnlyHiddenSystemAndArchiveBitsReachTheFile)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    const std::vector<uint8_t> good = stub.PackTree(SmallTree(), algo());
    const auto layout = ParseSfx(good);
    ASSERT_TRUE(layout);
    const RecordAt& first = layout->records[0];
    // The attribute byte sits after the name-length byte, the name and one more byte: for a
    // five-letter name with name_len_at N it is N + 7.
    const size_t attrs_at = first.name_len_at + 1 + first.name.size() + 1;
    // 0x27 is all four kept bits, then read-only, hidden and system each alone, then none, then
    // archive with the volume and directory bits.
    for (const uint8_t attrs : {0x27, 0x01, 0x02, 0x04, 0x00, 0x20 | 0x08 | 0x10}) {
        SCOPED_TRACE("attrs " + std::to_string(attrs));
        std::vector<uint8_t> sfx = good;
        sfx[attrs_at] = attrs;
        const RunResult r = stub.Run(sfx);
        ASSERT_TRUE(r.ok()) << r.failure;
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::optional<uint16_t> created, final_attr;
        for (const DosCall& c : r.calls) {
            if (c.path != first.name)
                continue;
            if (c.ah == 0x3C)
                created = final_attr = c.attr;
            if (c.ah == 0x43 && c.al == 1)
                final_attr = c.attr;
        }
        ASSERT_TRUE(created);
        // Read-only is left out here, since it may arrive by a later set-attributes call.
        EXPECT_EQ(*created & 0x26, attrs & 0x26) << "hidden, system, archive at create";
        // For 0x38 the file must end with archive alone, 0x20.
        EXPECT_EQ(*final_attr & 0x3F, attrs & 0x27) << "all four kept, volume and directory never";
        EXPECT_EQ(ReadBytes(stub.run_dir() / first.name), SmallTree().at("A.TXT"));
    }
}

TEST_P(StubBehaviour, RunAfterStartsTheProgramWithADosCommandTail)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    Tree tree = SmallTree();
    // From the checks below, TAIL.COM writes its command tail, without the CR, to TAIL.TXT.
    tree["TAIL.COM"] = ReadBytes(AssembledProgram("TAIL.COM"));
    // A DOS command tail keeps the space after the program name and ends in CR; with no arguments
    // it is the CR alone.
    const struct {
        const char* command;
        const char* name;
        const char* tail;
    } cases[] = {
        {"TAIL.COM ARG1 ARG2", "TAIL.COM", " ARG1 ARG2\r"},
        {"TAIL.COM", "TAIL.COM", "\r"},
    };
    RunOptions run_child;
    // The harness actually runs the extracted child.
    run_child.run_children = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::vector<uint8_t> sfx = stub.PackTree(tree, algo(), {"--run-after", c.command});
        const RunResult r = stub.Run(sfx, run_child);
        ASSERT_TRUE(r.ok()) << r.failure;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const DosCall* exec = FindCall(r, 0x4B);
        ASSERT_NE(exec, nullptr);
        EXPECT_EQ(exec->path, std::string(c.name));
        EXPECT_EQ(exec->tail, std::string(c.tail));
        EXPECT_EQ(exec->env, RunOptions().environment) << "the stub's own environment";
        EXPECT_LE(*exec->paragraphs, 0x1010) << "memory the stub does not need is released";
        EXPECT_EQ(exec->child_exit, 0);
        const std::string tail = c.tail;
        // TAIL.TXT is the tail minus its final CR.
        EXPECT_EQ(ReadBytes(stub.run_dir() / "TAIL.TXT"),
                  std::vector<uint8_t>(tail.begin(), tail.end() - 1))
            << "the child got its tail";
        // The stub itself ends with terminate (4Ch) after the child returns.
        EXPECT_EQ(r.calls.back().ah, 0x4C);
    }
    RunOptions failing;
    failing.exec_fails = true;
    // With EXEC made to fail, the stub must report an error in words of its own choice; the EXEC
    // attempt itself is allowed.
    ExpectStubError(stub.Run(stub.PackTree(tree, algo(), {"--run-after", "TAIL.COM X"}), failing),
                    "", true);
}

TEST_P(StubBehaviour, RefusesDosBefore3)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    RunOptions dos2;
    // Reported as DOS 2.11, which the stub must refuse before creating any file.
    dos2.dos_major = 2;
    dos2.dos_minor = 11;
    const RunResult r = stub.Run(stub.PackTree(SmallTree(), algo()), dos2);
    ExpectStubError(r, "");
    EXPECT_EQ(FindCall(r, 0x3C), nullptr);
}

// An install batch must see that the program it ran failed.
TEST_P(StubBehaviour, RunAfterProgramsReturnCodeIsTheStubsExitCode)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    Tree tree = SmallTree();
    tree["EXIT7.COM"] = ReadBytes(AssembledProgram("EXIT7.COM"));
    RunOptions run_child;
    run_child.run_children = true;
    const RunResult r =
        stub.Run(stub.PackTree(tree, algo(), {"--run-after", "EXIT7.COM"}), run_child);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 7) << r.output;
    // The child's failure is passed on silently: no ombrefold line.
    EXPECT_EQ(r.output.find("ombrefold: "), std::string::npos) << r.output;
    const DosCall* exec = FindCall(r, 0x4B);
    ASSERT_NE(exec, nullptr);
    EXPECT_EQ(exec->child_exit, 7);
    // 4Dh fetches the child's return code; the stub must read 7 there and exit with it.
    const DosCall* code = FindCall(r, 0x4D);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->done, 7);
}

// The stub runs as C:\TEST.EXE; creating an entry of that name would cut
// the archive off under it. Canonical paths are compared, so an own path
// spelled another way is caught too, and nothing at all is written: the
// entry sorts last. Under another name the same archive extracts it.
TEST_P(StubBehaviour, RefusesAnEntryThatIsTheRunningArchive)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    Tree tree = SmallTree();
    tree["TEST.EXE"] = TextLike(500, 13);
    const std::vector<uint8_t> sfx = stub.PackTree(tree, algo());
    // Each spelling of the stub's own path in the harness must be recognised.
    for (const char* own_path : {"", "c:test.exe"}) {
        SCOPED_TRACE(own_path);
        RunOptions options;
        options.program_path = own_path;
        const RunResult r = stub.Run(sfx, options);
        ExpectStubError(r, "TEST.EXE: would overwrite this archive");
        EXPECT_EQ(FindCall(r, 0x3C), nullptr);
        EXPECT_TRUE(stub.Extracted().empty());
        // The running archive is left byte for byte as it was.
        EXPECT_EQ(ReadBytes(stub.run_dir() / "TEST.EXE"), sfx);
    }
    // Run as SETUP.EXE, the same archive extracts TEST.EXE with its stored contents.
    const RunResult other = stub.Run(sfx, {}, "SETUP.EXE");
    ASSERT_TRUE(other.ok()) << other.failure;
    EXPECT_EQ(other.exit_code, 0) << other.output;
    EXPECT_EQ(ReadBytes(stub.run_dir() / "TEST.EXE"), tree.at("TEST.EXE"));
}

// A file cut short by a full disk or by a chunk that does not decode is
// deleted before the stub exits: a file left behind is a complete one. The
// message names the file when the failure is the file's.
TEST_P(StubBehaviour, StoppedExtractionLeavesNoPartialFile)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    const std::vector<uint8_t> good = stub.PackTree(SmallTree(), algo());
    const auto layout = ParseSfx(good);
    ASSERT_TRUE(layout);
    const RecordAt& second = layout->records[1];
    ASSERT_EQ(second.name, "B.TXT");
    ASSERT_EQ(second.chunks.size(), 2u);
    std::vector<uint8_t> short_chunk = good;  // its stream ends a byte before usize
    // usize is the u16 two bytes into the chunk header; raising it by one leaves the stream a byte
    // short.
    PutU16(short_chunk, second.chunks[1].header + 2,
           static_cast<uint16_t>(second.chunks[1].usize + 1));
    RunOptions full;
    full.disk_full_after = 5000;  // A.TXT fits, B.TXT's first chunk does not
    const struct {
        const char* what;
        const std::vector<uint8_t>& sfx;
        RunOptions options;
        std::string message;
    } cases[] = {
        {"disk full", good, full, "B.TXT: write error"},
        {"chunk short of its usize", short_chunk, {}, "corrupt chunk data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = stub.Run(c.sfx, c.options);
        ExpectStubError(r, c.message);
        // A.TXT, finished before either failure, stays whole.
        EXPECT_EQ(stub.Extracted(), std::set<std::string>{"A.TXT"});
        EXPECT_EQ(ReadBytes(stub.run_dir() / "A.TXT"), SmallTree().at("A.TXT"));
        // B.TXT must be removed with DOS delete (41h), and the delete must succeed.
        const DosCall* removed = FindCall(r, 0x41);
        ASSERT_NE(removed, nullptr);
        EXPECT_EQ(removed->path, "B.TXT");
        EXPECT_EQ(removed->error, 0);
    }
}

// DOS will not create over a read-only file: the first entry comes out
// read-only, the second has its name.
TEST_P(StubBehaviour, CannotCreateNamesTheEntry)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    const std::vector<uint8_t> good = stub.PackTree(SmallTree(), algo());
    const auto layout = ParseSfx(good);
    ASSERT_TRUE(layout);
    // Both records now extract as B.TXT; the first is marked read-only and archive, so creating
    // the second over it fails.
    std::vector<uint8_t> sfx = WithName(good, layout->records[0], "B.TXT");
    const RecordAt& first = layout->records[0];
    sfx[first.name_len_at + 1 + first.name.size() + 1] = 0x21;  // read-only, archive
    const RunResult r = stub.Run(sfx);
    ExpectStubError(r, "B.TXT: cannot create file");
    // The surviving B.TXT holds the first record's bytes, which are A.TXT's contents.
    EXPECT_EQ(ReadBytes(stub.run_dir() / "B.TXT"), SmallTree().at("A.TXT"));
}

// Below its tier a stub says which processor it needs, before it opens
// any file; from its tier up it extracts. The P6 check is the CMOV bit,
// which the Pentium II has as well.
TEST_P(StubBehaviour, RefusesAProcessorBelowItsTier)
{
    SKIP_UNLESS_RUNNABLE(blob());
    struct Need {
        CpuTier lowest;
        const char* message;
    };
    // stub_8086.bin runs everywhere, so its message is never checked; stub_p3.bin's lowest passing
    // tier is kP2, as the CMOV check accepts it.
    static const std::map<std::string, Need> needs = {
        {"stub_8086.bin", {CpuTier::k8086, ""}},
        {"stub_286.bin", {CpuTier::k286, "needs a 286"}},
        {"stub_386.bin", {CpuTier::k386, "needs a 386"}},
        {"stub_pentium.bin", {CpuTier::kPentium, "needs a Pentium"}},
        {"stub_pentium_mmx.bin", {CpuTier::kPentiumMmx, "needs a Pentium MMX"}},
        {"stub_p3.bin", {CpuTier::kP2, "needs a Pentium III"}},
        {"stub_lzma.bin", {CpuTier::k386, "needs a 386"}},
    };
    // at throws for a file missing from needs, so a new blob needs a row here.
    const Need& need = needs.at(blob().file);
    StubRun stub(blob());
    const std::vector<uint8_t> sfx = stub.PackTree(SmallTree(), algo());
    // Walks every tier from k8086 to kP3 by integer value, which relies on the enum's order.
    for (int t = 0; t <= static_cast<int>(CpuTier::kP3); ++t) {
        const CpuTier cpu = static_cast<CpuTier>(t);
        SCOPED_TRACE(std::string(CpuTierName(cpu)));
        const RunResult r = stub.RunAt(sfx, cpu);
        if (cpu < need.lowest) {
            ExpectStubError(r, need.message);
            // Below the tier only writes (40h) and terminate (4Ch) may happen, so no file is
            // opened.
            for (const DosCall& c : r.calls)
                EXPECT_TRUE(c.ah == 0x40 || c.ah == 0x4C) << "only the message: " << ToJson(c);
        } else {
            ASSERT_TRUE(r.ok()) << r.failure;
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_EQ(stub.Extracted().size(), 2u);
        }
    }
}

TEST_P(StubBehaviour, DamagedContainerEndsInItsMessage)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    const std::vector<uint8_t> good = stub.PackTree(SmallTree(), algo());
    const auto layout = ParseSfx(good);
    ASSERT_TRUE(layout);
    // The trailer is the last 8 bytes: magic at its start and the archive offset as a u32 at +4.
    // header is where the archive begins.
    const size_t trailer = good.size() - 8, header = layout->archive_offset;
    // An lzma-only blob takes algorithm 0 as its wrong value and answers with its own message.
    const bool lzma = blob().algos == std::vector<std::string>{"lzma"};
    using Mutation = std::function<void(std::vector<uint8_t>&)>;
    // An empty message: the text is the stub's own choice.
    const struct {
        const char* what;
        Mutation mutate;
        std::string message;
        // False where the stub may already have written files before it fails.
        bool extracts_nothing;
    } cases[] = {
        {"trailer magic", [&](auto& b) { b[trailer] = 'X'; }, "", true},
        {"archive offset above 2 GiB", [&](auto& b) { PutU32(b, trailer + 4, 0x80000000u); }, "",
         true},
        {"archive offset past the end", [&](auto& b) { PutU32(b, trailer + 4, 0x10000000u); }, "",
         true},
        {"archive magic", [&](auto& b) { b[header + 3] = 'X'; }, "", true},
        {"version 2", [&](auto& b) { b[header + 4] = 2; }, "", true},
        {"version 0", [&](auto& b) { b[header + 4] = 0; }, "", true},
        {lzma ? "algorithm 0" : "algorithm 3", [&](auto& b) { b[header + 5] = lzma ? 0 : 3; },
         lzma ? "lzma stub: not an lzma archive" : "bad algo", true},
        {"algorithm 255", [&](auto& b) { b[header + 5] = 255; },
         lzma ? "lzma stub: not an lzma archive" : "bad algo", true},
        {"name_len 1", [&](auto& b) { b[layout->records[0].name_len_at] = 1; }, "bad name", true},
        {"name_len 14", [&](auto& b) { b[layout->records[0].name_len_at] = 14; }, "bad name", true},
        {"name_len 255", [&](auto& b) { b[layout->records[0].name_len_at] = 255; }, "bad name",
         true},
        {"more files than records", [&](auto& b) { PutU16(b, header + 9, 3); }, "", false},
        {"truncated in a payload",
         [&](auto& b) {
             // Cuts inside B.TXT's first chunk, 4 header bytes plus 6 payload bytes in, then puts
             // the 8-byte trailer back so the container is still found.
             const std::vector<uint8_t> tail(b.end() - 8, b.end());
             b.resize(layout->records[1].chunks[0].header + 10);
             b.insert(b.end(), tail.begin(), tail.end());
         },
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.mutate(bad);
        ExpectStubError(stub.Run(bad), c.message);
        if (c.extracts_nothing) {
            EXPECT_TRUE(stub.Extracted().empty());
        }
    }
}

TEST_P(StubBehaviour, UnsafeStoredNamesAreRefused)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    const std::vector<uint8_t> good = stub.PackTree(SmallTree(), algo());
    const auto layout = ParseSfx(good);
    ASSERT_TRUE(layout);
    // Parent and separator paths, drive prefixes, device names in any case with or without
    // extension, broken 8.3 shapes, wildcards, a space and a control byte.
    for (const char* name :
         {"..",   "..\\A.TXT", "A\\B.TXT", "C:A.TXT",       "C:\\A.TXT", "A/B",    "CON",
          "con",  "Con.txt",   "NUL.TXT",  "AUX.X",         "LPT1",      "COM9",   "PRN",
          ".TXT", "A..TXT",    "A.B.C",    "TOOLONGNAME.T", "A.TEXT",    "A*.TXT", "A?B",
          "A B",  "A\x01B",    "CLOCK$",   "clock$.txt",    "Clock$.X"}) {
        SCOPED_TRACE(name);
        // WithName rewrites record 0's stored name in the packed bytes.
        const RunResult r = stub.Run(WithName(good, layout->records[0], name));
        ExpectStubError(r, "bad name");
        EXPECT_EQ(FindCall(r, 0x3C), nullptr);
    }
    // Every name is checked before the first file is written.
    const RunResult second = stub.Run(WithName(good, layout->records[1], "..\\B.TXT"));
    ExpectStubError(second, "bad name");
    EXPECT_EQ(FindCall(second, 0x3C), nullptr);
}

// Names beside the device names are plain files.
TEST_P(StubBehaviour, NamesCloseToDeviceNamesExtract)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    const std::vector<uint8_t> good = stub.PackTree(SmallTree(), algo());
    const auto layout = ParseSfx(good);
    ASSERT_TRUE(layout);
    // Neighbours of device names: extra characters, COM0, LPT10 and an extra letter before the
    // extension.
    for (const char* name :
         {"CLOCK", "CLOCKS", "CLOCK$$", "CLOCK$1.TXT", "COM0", "LPT10", "CONX", "NULL.TXT"}) {
        SCOPED_TRACE(name);
        const RunResult r = stub.Run(WithName(good, layout->records[0], name));
        ASSERT_TRUE(r.ok()) << r.failure;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(ReadBytes(stub.run_dir() / name), SmallTree().at("A.TXT"));
    }
}

// DOS EXEC runs any file that is not an MZ image as a .COM, so a stored
// command naming another kind of file would jump into its bytes. The
// extension is that of the file name after the last '\', '/' or ':'.
TEST_P(StubBehaviour, RunAfterStartsOnlyComAndExePrograms)
{
    SKIP_UNLESS_RUNNABLE(blob());
    StubRun stub(blob());
    // The stored command is replaced per case with WithRunAfter, so one pack serves every case.
    const std::vector<uint8_t> good =
        stub.PackTree(SmallTree(), algo(), {"--run-after", "TAIL.COM ARG"});
    const auto layout = ParseSfx(good);
    ASSERT_TRUE(layout);
    const struct {
        const char* command;
        const char* program;  // nullptr: refused
    } cases[] = {
        {"GO.EXE", "GO.EXE"},
        {"go.com ARG", "go.com"},
        {"Setup.Exe /Q", "Setup.Exe"},
        {"X.EXE", "X.EXE"},
        {"BIN\\GO.EXE", "BIN\\GO.EXE"},
        {"C:GO.COM", "C:GO.COM"},
        {"..\\X.EXE", "..\\X.EXE"},
        {"A/B.EXE", "A/B.EXE"},
        {"GO.EXE RUN.BAT", "GO.EXE"},
        {"GO.BAT", nullptr},
        {"README.TXT", nullptr},
        {"GO", nullptr},
        {"GO.EXE.TXT", nullptr},
        {"BIN.EXE\\GO", nullptr},
        {"GO.EX", nullptr},
        {"GO.EXEC", nullptr},
        {"GOEXE", nullptr},
        {".EXE", nullptr},
        {"BIN\\.COM", nullptr},
        {"C:.COM", nullptr},
        {"GO.EXE\\", nullptr},
        {"GO .EXE", nullptr},
        {" GO.EXE", nullptr},
    };
    // The program is the first space-separated word: GO.EXE RUN.BAT runs GO.EXE. BIN.EXE\GO is
    // refused because its last component GO has no extension, and C:.COM because the name after
    // ':' is an extension alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = stub.Run(WithRunAfter(good, *layout, c.command));
        if (!c.program) {
            ExpectStubError(r, "program not .COM or .EXE");
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.failure;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const DosCall* exec = FindCall(r, 0x4B);
        ASSERT_NE(exec, nullptr);
        EXPECT_EQ(exec->path, std::string(c.program));
    }
}

// The range must stay equal to the seven entries of StubBlobs().
INSTANTIATE_TEST_SUITE_P(AllBlobs, StubBehaviour, testing::Range<size_t>(0, 7), BlobName);

// ---------------------------------------------------------------------------
// Chunk headers and payloads, per blob and compressing algorithm.

std::vector<BlobAlgo> CompressingBlobAlgos()
{
    std::vector<BlobAlgo> out;
    // Drops the six stored cases, leaving 13.
    for (const BlobAlgo& ba : AllBlobAlgos())
        if (ba.algo != "stored")
            out.push_back(ba);
    return out;
}

class StubChunks : public testing::TestWithParam<BlobAlgo> {};

TEST_P(StubChunks, OversizedOrInconsistentChunkHeadersEndInTheirMessage)
{
    const StubBlob& blob = StubBlobs()[GetParam().blob];
    const std::string& algo = GetParam().algo;
    SKIP_UNLESS_RUNNABLE(blob);
    StubRun stub(blob);
    const std::vector<uint8_t> good =
        stub.PackTree({{"A.TXT", TextLike(3000, 21)}, {"B.TXT", TextLike(20000, 22)}}, algo);
    const auto layout = ParseSfx(good);
    ASSERT_TRUE(layout);
    // The lzma blob has its own source-buffer limit.
    const uint16_t src_limit = algo == "lzma" ? ombre::G_LZMA_SRC_BYTES : ombre::G_SRC_BYTES;
    const struct {
        const char* what;
        uint16_t csize, usize;
        std::string message;
    } cases[] = {
        {"csize one above the buffer", static_cast<uint16_t>(src_limit + 1), 100, algo + " csize"},
        {"csize 65535", 65535, 100, algo + " csize"},
        {"usize 16385", 100, 16385, algo + " usize"},
        {"usize 65535", 100, 65535, algo + " usize"},
        {"zero csize, usize 5", 0, 5, "zero csize, nonzero usize"},
    };
    // In either file: every chunk header is checked before the first file
    // is written.
    for (const RecordAt& record : layout->records) {
        // Only each record's first chunk header is damaged: csize at +0 and usize at +2, both u16.
        const size_t chunk = record.chunks[0].header;
        for (const auto& c : cases) {
            SCOPED_TRACE(record.name + ": " + c.what);
            std::vector<uint8_t> bad = good;
            PutU16(bad, chunk, c.csize);
            PutU16(bad, chunk + 2, c.usize);
            const RunResult r = stub.Run(bad);
            ExpectStubError(r, c.message);
            EXPECT_EQ(FindCall(r, 0x3C), nullptr);
        }
    }
}

// Random payload bytes must be caught by the bounds-checked depackers (or
// by luck decode to the right length); never out of bounds, never a hang.
TEST_P(StubChunks, RandomPayloadsNeverEscapeTheStub)
{
    const StubBlob& blob = StubBlobs()[GetParam().blob];
    SKIP_UNLESS_RUNNABLE(blob);
    StubRun stub(blob);
    const std::vector<uint8_t> good = stub.PackTree(
        {{"A.TXT", TextLike(3000, 31)}, {"B.TXT", TextLike(20000, 32)}}, GetParam().algo);
    const auto layout = ParseSfx(good);
    ASSERT_TRUE(layout);
    // x is not reset between seeds or chunks, and the seed is added at each step, so every seed
    // damages differently.
    uint32_t x = 12345;
    for (int seed = 0; seed < 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<uint8_t> bad = good;
        for (const RecordAt& rec : layout->records)
            for (const ChunkAt& c : rec.chunks)
                for (size_t i = c.header + 4; i < c.header + 4 + c.csize; ++i) {
                    x = x * 1103515245u + 12345u + static_cast<uint32_t>(seed);
                    // Keep the first bytes on some seeds so decoding gets further in.
                    if (seed % 2 == 0 || i >= c.header + 4 + 64)
                        bad[i] = static_cast<uint8_t>(x >> 16);
                }
        const RunResult r = stub.Run(bad);
        ASSERT_TRUE(r.ok()) << "harness: " << r.failure;
        // A lucky decode may exit 0; any other end must be a proper stub error.
        if (r.exit_code != 0) {
            ExpectStubError(r, "");
        }
        for (const DosCall& c : r.calls)
            EXPECT_FALSE(c.path_refused);
    }
}

INSTANTIATE_TEST_SUITE_P(AllBlobs, StubChunks, testing::ValuesIn(CompressingBlobAlgos()),
                         BlobAlgoName);

}  // namespace
}  // namespace dosh::test
