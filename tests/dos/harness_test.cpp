// Self-tests of the harness on tiny nasm programs: each test names the
// harness fault it would catch.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

namespace dosh {
namespace {

using test::AssembledProgram;
using test::ReadBytes;
using test::ReadText;
using test::ScratchDir;

// Copies the program into a fresh C:\ and runs it there.
class HarnessTest : public ::testing::Test {
protected:
    RunResult Run(const std::string& program, const std::string& tail = "", RunOptions options = {})
    {
        const std::filesystem::path copy = dir_.path(program);
        std::filesystem::copy_file(AssembledProgram(program), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        options.program = copy;
        options.dir = dir_.root();
        options.tail = tail;
        return RunProgram(options);
    }
    std::filesystem::path Host(const std::string& name) const { return dir_.path(name); }

    ScratchDir dir_;
};

TEST_F(HarnessTest, ScreenServicesAreCapturedInOrderAndExitCodeIsKept)
{
    const RunResult r = Run("HELLO.EXE");
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.output, "Hello, world\r\n!");
    EXPECT_EQ(r.exit_code, 7);
}

TEST_F(HarnessTest, LoaderBuildsPspEnvironmentPathRelocationsAndStack)
{
    const RunResult r = Run("LOADER.EXE", " ARG1 ARG2");
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.output, "C:\\LOADER.EXE| ARG1 ARG2|");
    EXPECT_EQ(r.exit_code, 0) << "bits: 1 reloc, 2 PSP, 4 DS/ES, 8 block size, 16 SS:SP, 32 CR";
}

TEST_F(HarnessTest, MinimumAllocationBeyond640KFailsTheLoad)
{
    std::vector<uint8_t> exe = ReadBytes(AssembledProgram("HELLO.EXE"));
    exe[0x0A] = 0x00;  // minimum allocation A000h paragraphs
    exe[0x0B] = 0xA0;
    test::WriteBytes(Host("BIG.EXE"), exe);
    RunOptions options;
    options.program = Host("BIG.EXE");
    options.dir = dir_.root();
    const RunResult r = RunProgram(options);
    EXPECT_EQ(r.failure.rfind("load: ", 0), 0u) << r.failure;
}

TEST_F(HarnessTest, VersionIsSettableSoDos2IsRefused)
{
    RunOptions dos2;
    dos2.dos_major = 2;
    dos2.dos_minor = 11;
    const RunResult old = Run("VERSION.COM", "", dos2);
    ASSERT_TRUE(old.ok()) << old.failure;
    EXPECT_EQ(old.exit_code, 1);
    EXPECT_EQ(old.output, "old DOS");
    EXPECT_EQ(Run("VERSION.COM").exit_code, 0);
}

TEST_F(HarnessTest, InstructionAboveTheCpuTierFailsTheRun)
{
    const CpuTier tiers[] = {CpuTier::k8086,    CpuTier::k286,        CpuTier::k386, CpuTier::k486,
                             CpuTier::kPentium, CpuTier::kPentiumMmx, CpuTier::kP2,  CpuTier::kP3};
    for (int insn = 0; insn < 8; ++insn) {
        for (int cpu = 0; cpu < 8; ++cpu) {
            RunOptions options;
            options.cpu = tiers[cpu];
            const RunResult r =
                Run("TIER.COM", std::string(" ") + static_cast<char>('a' + insn), options);
            SCOPED_TRACE(std::string(CpuTierName(tiers[insn])) + " instruction on " +
                         std::string(CpuTierName(tiers[cpu])));
            if (insn <= cpu) {
                EXPECT_TRUE(r.ok()) << r.failure;
                EXPECT_EQ(r.exit_code, 0);
            } else {
                EXPECT_NE(r.failure.find("needs " + std::string(CpuTierName(tiers[insn]))),
                          std::string::npos)
                    << r.failure;
            }
        }
    }
}

// A CPU check that always saw the emulator's own processor would pass on
// every tier; each tier must look like its processor to PUSHF, PUSHFD and
// CPUID.
TEST_F(HarnessTest, EachTierAnswersACpuCheckAsItsProcessorWould)
{
    const CpuTier tiers[] = {CpuTier::k8086,    CpuTier::k286,        CpuTier::k386, CpuTier::k486,
                             CpuTier::kPentium, CpuTier::kPentiumMmx, CpuTier::kP2,  CpuTier::kP3};
    for (int found = 0; found < 8; ++found) {
        SCOPED_TRACE(CpuTierName(tiers[found]));
        RunOptions options;
        options.cpu = tiers[found];
        const RunResult r = Run("WHICHCPU.COM", "", options);
        ASSERT_TRUE(r.ok()) << r.failure;
        EXPECT_EQ(r.exit_code, found) << "0 8086 .. 7 Pentium III";
    }
}

TEST_F(HarnessTest, RunawayProgramIsStoppedAtTheInstructionBound)
{
    RunOptions options;
    options.max_instructions = 10000;
    const RunResult r = Run("RUNAWAY.COM", "", options);
    EXPECT_NE(r.failure.find("instruction bound of 10000"), std::string::npos) << r.failure;
}

TEST_F(HarnessTest, EveryRepIterationCountsAsOneStep)
{
    const RunResult r = Run("COUNTING.COM");
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.instructions, 15u);
    EXPECT_EQ(r.rep_instructions, 3u);
    EXPECT_EQ(r.rep_iterations, 1000u + 0u + 10u);
    EXPECT_EQ(r.steps, 15u - 3u + 1010u);
}

TEST_F(HarnessTest, BusBytesAndClocksAreBilledPerInstructionAndDosWorkIsNot)
{
    RunOptions options;
    options.estimate_8088 = true;
    const RunResult r = Run("BUS.COM", "", options);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.output, "bus");
    EXPECT_EQ(r.bus.fetched, 43u)
        << "18 instructions, the skipped NOP not fetched, REP fetched once";
    EXPECT_EQ(r.bus.data_read, 8u + 2u + 2u) << "movsw x4, pop, add; not the message DOS printed";
    EXPECT_EQ(r.bus.data_written, 8u + 2u + 2u + 2u) << "movsw x4, push, mov, add";
    // Per instruction max(clocks, 4 x bus bytes): 12 12 12, rep movsw 9 + 4 x
    // (17 + 8), 8, shl by 3: 8 + 12, push 15, pop 12, 12, je taken 16, jne 8,
    // mov 20, add 16 + 6 + 8 = 30 < 32, 12 8, int 51 + 20, 12, int 71.
    EXPECT_EQ(r.bus.cycles_8088, 462u);
}

TEST_F(HarnessTest, InstructionWithoutAn8088TimingFailsTheEstimatedRun)
{
    RunOptions options;
    options.estimate_8088 = true;
    const RunResult r = Run("NOTIMING.COM", "", options);
    EXPECT_NE(r.failure.find("no 8088 timing for instruction 9B"), std::string::npos) << r.failure;
    options.estimate_8088 = false;
    options.count_bus = true;
    EXPECT_TRUE(Run("NOTIMING.COM", "", options).ok()) << "bus bytes alone need no timing";
}

TEST_F(HarnessTest, AccessesOutsideTheProgramsMemoryFailTheRun)
{
    const struct {
        char what;
        const char* failure;  // nullptr: the access is the program's own
    } cases[] = {
        {'a', "outside program memory"},  // interrupt table
        {'b', "outside program memory"},  // the paragraph past its block
        {'c', nullptr},                   // the last byte of its block
        {'d', "execution outside the program's image"},
        {'e', "read buffer at linear"},   // DOS asked to fill memory past the block
        {'f', "outside program memory"},  // bss given back through 4Ah
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("case ") + c.what);
        const RunResult r = Run("WILD.EXE", std::string(" ") + c.what);
        if (c.failure == nullptr) {
            EXPECT_TRUE(r.ok()) << r.failure;
        } else {
            EXPECT_NE(r.failure.find(c.failure), std::string::npos) << r.failure;
        }
    }
}

TEST_F(HarnessTest, ServiceDos3LacksFailsTheRunWithItsNumber)
{
    const RunResult r = Run("UNSUPPORTED.COM");
    EXPECT_EQ(r.failure.rfind("unsupported DOS service AH=6C", 0), 0u) << r.failure;
}

TEST_F(HarnessTest, FileServicesWorkOnTheHostFolderAndRecordAttributeAndDate)
{
    const RunResult r = Run("FILES.COM");
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 0) << "number of the failed step";
    EXPECT_EQ(ReadText(Host("DATA.TXT")), "abXYef");
    const auto create =
        std::find_if(r.calls.begin(), r.calls.end(), [](const DosCall& c) { return c.ah == 0x3C; });
    ASSERT_NE(create, r.calls.end());
    EXPECT_EQ(create->path, "C:\\DATA.TXT");
    EXPECT_EQ(create->attr, 0x20);
    const auto stamp = std::find_if(r.calls.begin(), r.calls.end(),
                                    [](const DosCall& c) { return c.ah == 0x57 && c.al == 1; });
    ASSERT_NE(stamp, r.calls.end());
    EXPECT_EQ(stamp->date, 0x5A21);
    EXPECT_EQ(stamp->time, 0x6000);
}

TEST_F(HarnessTest, PathsLeavingTheCurrentDirectoryOrNamingDevicesAreRefused)
{
    const RunResult r = Run("FILES.COM");
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 0);
    const auto refused = std::count_if(r.calls.begin(), r.calls.end(),
                                       [](const DosCall& c) { return c.path_refused; });
    EXPECT_EQ(refused, 6);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_.root()).parent_path() / "ESCAPE.TXT"));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.root()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DATA.TXT", "FILES.COM"}));
}

TEST_F(HarnessTest, TruenameSpellsPathsOutAndDeleteRemovesTheFileOnce)
{
    const RunResult r = Run("PATHS.COM");
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 0) << "number of the failed step";
    std::vector<std::string> answers;
    for (const DosCall& c : r.calls)
        if (c.ah == 0x60)
            answers.push_back(c.canonical ? *c.canonical : "error " + std::to_string(c.error));
    EXPECT_EQ(answers,
              (std::vector<std::string>{"C:\\SETUP.EXE", "C:\\A.TXT", "C:\\B.TXT", "C:\\C.TXT",
                                        "C:\\D\\E.TXT", "error 3", "error 3"}));
    EXPECT_FALSE(std::filesystem::exists(Host("GONE.TXT")));
    const auto second_delete = std::find_if(r.calls.rbegin(), r.calls.rend(),
                                            [](const DosCall& c) { return c.ah == 0x41; });
    ASSERT_NE(second_delete, r.calls.rend());
    EXPECT_EQ(second_delete->error, 2) << "file not found";
}

TEST_F(HarnessTest, ReadFailureOnRequestReachesTheProgram)
{
    RunOptions options;
    options.fail_read_after = 0;
    const RunResult r = Run("FILES.COM", "", options);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 8);  // the read step
}

TEST_F(HarnessTest, TailFixtureWritesItsCommandTail)
{
    const RunResult r = Run("TAIL.COM", " ARG1 ARG2");
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(ReadText(Host("TAIL.TXT")), " ARG1 ARG2");
    EXPECT_EQ(r.bytes_written, 10u);
}

TEST_F(HarnessTest, FullDiskGivesAShortWriteAndKeepsWhatFit)
{
    RunOptions options;
    options.disk_full_after = 3;
    const RunResult r = Run("TAIL.COM", " ARG1", options);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(ReadText(Host("TAIL.TXT")), " AR");
}

TEST_F(HarnessTest, ExecIsRecordedWithNameTailEnvironmentAndBlockSize)
{
    const RunResult r = Run("EXEC.COM");
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 0);
    const auto exec =
        std::find_if(r.calls.begin(), r.calls.end(), [](const DosCall& c) { return c.ah == 0x4B; });
    ASSERT_NE(exec, r.calls.end());
    EXPECT_EQ(exec->path, "TAIL.COM");
    EXPECT_EQ(exec->tail, " A B\r");
    EXPECT_EQ(exec->env, (std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"}));
    EXPECT_EQ(exec->paragraphs, 0x1000);

    RunOptions failing;
    failing.exec_fails = true;
    EXPECT_EQ(Run("EXEC.COM", "", failing).exit_code, 1);
}

TEST_F(HarnessTest, ExecRunsTheChildInLentMemoryAndResumesTheParent)
{
    std::filesystem::copy_file(AssembledProgram("TAIL.COM"), Host("TAIL.COM"));
    RunOptions options;
    options.run_children = true;
    const RunResult r = Run("EXEC.COM", "", options);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 0) << "the parent saw EXEC succeed";
    EXPECT_EQ(ReadText(Host("TAIL.TXT")), " A B");
    const auto exec =
        std::find_if(r.calls.begin(), r.calls.end(), [](const DosCall& c) { return c.ah == 0x4B; });
    ASSERT_NE(exec, r.calls.end());
    EXPECT_EQ(exec->child_exit, 0);
    EXPECT_EQ(r.calls.back().ah, 0x4C);

    std::filesystem::remove(Host("TAIL.COM"));
    EXPECT_EQ(Run("EXEC.COM", "", options).exit_code, 1) << "a missing child fails the EXEC";
}

TEST_F(HarnessTest, ReturnCodeOfTheChildIsHandedOutOnce)
{
    std::filesystem::copy_file(AssembledProgram("EXIT7.COM"), Host("EXIT7.COM"));
    RunOptions options;
    options.run_children = true;
    const RunResult r = Run("RETCODE.COM", "", options);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.exit_code, 7) << "1: EXEC failed, 99: the second 4Dh did not answer 0";
}

}  // namespace
}  // namespace dosh
