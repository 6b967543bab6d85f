// What the stub tests and the figures program share: the seven blobs with
// the target and algorithms each serves, `ombrefold pack`, and running a
// packed .EXE in the harness as C:\TEST.EXE.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cpu_tier.h"
#include "harness.h"

namespace dosh::test {

struct StubBlob {
    std::string file;                // under stubs/blobs/
    std::string target;              // --target that selects it
    CpuTier tier;                    // --cpu it must run on
    std::vector<std::string> algos;  // --algo values it decodes
};

const std::vector<StubBlob>& StubBlobs();

std::vector<uint8_t> BlobBytes(const StubBlob& blob);
// Placeholder blobs (an MZ header and zeros) stand in until the real stubs
// are built; nothing can be run on them.
bool IsPlaceholder(const StubBlob& blob);

struct ToolResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// `ombrefold pack OPTIONS... OUTPUT INPUTS...`
ToolResult Pack(const std::vector<std::string>& options, const std::filesystem::path& output,
                const std::vector<std::filesystem::path>& inputs);

// True once `ombrefold pack` builds archives (it reports otherwise while
// the host side is unfinished).
bool PackWorks();

// Writes `sfx` as `name` (TEST.EXE) into `dir` and runs it there.
RunResult RunSfx(const std::vector<uint8_t>& sfx, const std::filesystem::path& dir,
                 RunOptions options, const std::string& name = "TEST.EXE");

}  // namespace dosh::test
