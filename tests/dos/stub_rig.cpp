// Blob table, pack through fork/exec, and the harness run of an SFX.
#include "stub_rig.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace dosh::test {

// Built once on first call. The order fixes each blob's index, which the tests use as their
// parameter. stub_lzma.bin shares target 386 and tier k386 with stub_386.bin but decodes only
// lzma, so the blob pack puts in front depends on --algo as well as --target.
const std::vector<StubBlob>& StubBlobs()
{
    static const std::vector<StubBlob> blobs = {
        {"stub_8086.bin", "8086", CpuTier::k8086, {"stored", "aplib", "lzsa2"}},
        {"stub_286.bin", "286", CpuTier::k286, {"stored", "aplib", "lzsa2"}},
        {"stub_386.bin", "386", CpuTier::k386, {"stored", "aplib", "lzsa2"}},
        {"stub_pentium.bin", "pentium", CpuTier::kPentium, {"stored", "aplib", "lzsa2"}},
        {"stub_pentium_mmx.bin", "pentium-mmx", CpuTier::kPentiumMmx, {"stored", "aplib", "lzsa2"}},
        {"stub_p3.bin", "p3", CpuTier::kP3, {"stored", "aplib", "lzsa2"}},
        {"stub_lzma.bin", "386", CpuTier::k386, {"lzma"}},
    };
    return blobs;
}

std::vector<uint8_t> BlobBytes(const StubBlob& blob)
{
    return ReadBytes(std::filesystem::path(STUB_BLOBS) / blob.file);
}

bool IsPlaceholder(const StubBlob& blob)
{
    // Reads the whole file on each call; a blob of 512 bytes or fewer counts as a placeholder.
    return BlobBytes(blob).size() <= 512;
}

ToolResult Pack(const std::vector<std::string>& options, const std::filesystem::path& output,
                const std::vector<std::filesystem::path>& inputs)
{
    std::vector<std::string> args = {OMBREFOLD_BIN, "pack"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(output.string());
    for (const auto& in : inputs)
        args.push_back(in.string());
    std::vector<char*> argv;
    // These pointers point into args, which must stay alive and unchanged until execv.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ToolResult result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        // The child sends stdout and stderr into the one pipe, so output gathers both.
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execv(argv[0], argv.data());
        // Reached only when execv fails; the parent then sees status 127.
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file after the child
    // exits.
    close(pipe_fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
        result.output.append(buf, n);
    close(pipe_fds[0]);
    int status = 0;
    // status stays -1 when fork fails or the child does not exit normally, as when a signal ends
    // it.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

bool PackWorks()
{
    // Evaluated once per process: one pack of a one-byte file decides for every test.
    static const bool works = [] {
        ScratchDir dir;
        WriteBytes(dir.path("A.TXT"), {'a'});
        return Pack({}, dir.path("OUT.EXE"), {dir.path("A.TXT")}).status == 0;
    }();
    return works;
}

RunResult RunSfx(const std::vector<uint8_t>& sfx, const std::filesystem::path& dir,
                 RunOptions options, const std::string& name)
{
    WriteBytes(dir / name, sfx);
    // options is a copy, so the caller's RunOptions keeps its own program and dir.
    options.program = dir / name;
    options.dir = dir;
    return RunProgram(options);
}

}  // namespace dosh::test
