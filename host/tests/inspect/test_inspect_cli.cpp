// `ombrefold inspect` as a user runs it: the report on stdout with status 0,
// or exactly the reader's one-line error on stderr, nothing on stdout and
// status 1, for every damaged file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/damaged_cases.h"
#include "archive/sfx_fixture.h"
#include "archive/writer.h"
#include "inspect/inspect.h"

namespace ombre {
namespace {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built binary with `inspect <path>`; stdout and stderr go to files
// so neither pipe can fill while the other is read.
RunResult run_inspect_binary(const test::ScratchDir& dir, const std::string& path)
{
    const std::string out_path = dir.path("stdout");
    const std::string err_path = dir.path("stderr");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execl(OMBREFOLD_BIN, OMBREFOLD_BIN, "inspect", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    RunResult r;
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    const auto slurp_text = [](const std::string& p) {
        const Bytes b = test::slurp(p);
        return std::string(b.begin(), b.end());
    };
    r.out = slurp_text(out_path);
    r.err = slurp_text(err_path);
    return r;
}

TEST(InspectCommand, DamagedFileGivesReaderErrorAndNoOutput)
{
    test::ScratchDir dir;
    const std::string path = dir.path("bad.exe");
    for (const auto& c : test::damaged_cases()) {
        test::spit(path, c.file);
        const RunResult r = run_inspect_binary(dir, path);
        EXPECT_EQ(r.status, 1) << c.fault;
        EXPECT_EQ(r.out, "") << c.fault;
        EXPECT_EQ(r.err, "Error: " + path + ": " + c.message + "\n") << c.fault;
    }
}

TEST(InspectCommand, MissingFileGetsOpenContextAndCause)
{
    test::ScratchDir dir;
    const std::string path = dir.path("none.exe");
    const RunResult r = run_inspect_binary(dir, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: open " + path +
                         "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(InspectCommand, ValidArchivePrintsReportOnly)
{
    test::ScratchDir dir;
    const std::string path = dir.path("ok\xFF.exe");
    Archive a = test::worked_example();
    a.run_after = std::string("SETUP.EXE /Q") + '\0';
    a.files.push_back(test::make_entry("B.BIN", {test::stored_chunk("abc")}, 0x352441C2));
    ASSERT_TRUE(write_sfx(path, test::make_stub(7082), a).ok());

    const RunResult r = run_inspect_binary(dir, path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    Result<Archive> back = Archive::read(path);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(r.out, render_inspect_report(path, *back));
    EXPECT_NE(r.out.find("file         : " + dir.path("ok\\xff.exe") + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("run-after    : SETUP.EXE /Q (at archive offset 80)\n"),
              std::string::npos);
}

// Every prefix of a small valid SFX, and the archive cut at every offset
// with the trailer kept, must end in status 1 with nothing on stdout: no
// crash, no partial report.
TEST(InspectCommand, CutAtEveryOffsetFailsCleanly)
{
    test::ScratchDir dir;
    const std::string path = dir.path("cut.exe");
    Archive a;
    a.run_after = std::string("GO") + '\0';
    a.files.push_back(test::make_entry("ONE.TXT", {test::stored_chunk("hi")}, 1));
    ASSERT_TRUE(write_sfx(path, test::make_stub(4), a).ok());
    const Bytes sfx = test::slurp(path);
    const Bytes trailer(sfx.end() - TRAILER_LEN, sfx.end());

    for (size_t len = 0; len < sfx.size(); ++len) {
        test::spit(path, Bytes(sfx.begin(), sfx.begin() + static_cast<ptrdiff_t>(len)));
        const RunResult r = run_inspect_binary(dir, path);
        EXPECT_EQ(r.status, 1) << len;
        EXPECT_EQ(r.out, "") << len;
        EXPECT_TRUE(r.err.starts_with("Error: " + path + ": ")) << len;
    }
    // Cuts inside the archive that leave the trailer in place: the trailer's
    // bytes stand where the missing fields were, and at the latest the
    // command read meets its non-printable 0x04, a NUL or the end.
    for (size_t len = 4; len + TRAILER_LEN < sfx.size(); ++len) {
        Bytes cut(sfx.begin(), sfx.begin() + static_cast<ptrdiff_t>(len));
        cut.insert(cut.end(), trailer.begin(), trailer.end());
        test::spit(path, cut);
        const RunResult r = run_inspect_binary(dir, path);
        EXPECT_EQ(r.status, 1) << len;
        EXPECT_EQ(r.out, "") << len;
        EXPECT_TRUE(r.err.starts_with("Error: " + path + ": ")) << len;
    }
}

}  // namespace
}  // namespace ombre
