// dos_stub_figures: what a stub costs per decoded byte, in the harness.
//
// Packs the whole corpus (16384-byte chunks, the default) for each
// algorithm of the 8086 blob (and lzma on its own blob), runs it at the
// blob's tier, checks every file came back, and prints executed steps
// (every REP iteration counted), instruction starts and DOS bytes read and
// written, each per decoded byte.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "stub_rig.h"
#include "test_support.h"

using namespace dosh;
using namespace dosh::test;

int main(int argc, char** argv) {
  const std::filesystem::path corpus = argc > 1 ? argv[1] : OMBREFOLD_CORPUS;
  TempDir work;
  const auto in = work.path() / "in";
  std::filesystem::create_directories(in);
  uint64_t decoded = 0;
  for (const auto& e : std::filesystem::directory_iterator(corpus)) {
    if (!e.is_regular_file()) continue;
    std::filesystem::copy_file(e.path(), in / e.path().filename());
    decoded += e.file_size();
  }
  std::printf("corpus: %s, %llu bytes\n", corpus.c_str(), static_cast<unsigned long long>(decoded));
  std::printf("%-12s %-6s %12s %10s %10s %8s %8s %8s\n", "blob", "algo", "steps", "steps/B",
              "insns/B", "rep/B", "read/B", "write/B");
  int status = 0;
  for (const StubBlob& blob : StubBlobs()) {
    if (blob.file != "stub_8086.bin" && blob.file != "stub_lzma.bin") continue;
    if (IsPlaceholder(blob)) {
      std::printf("%-12s placeholder blob, skipped\n", blob.file.c_str());
      continue;
    }
    for (const std::string& algo : blob.algos) {
      const auto out = work.path() / (algo + ".exe");
      const ToolResult packed = Pack({"--algo", algo, "--target", blob.target}, out, {in});
      if (packed.status != 0) {
        std::printf("%-12s %-6s pack failed: %s\n", blob.file.c_str(), algo.c_str(), packed.output.c_str());
        status = 1;
        continue;
      }
      const auto run = work.path() / ("run-" + algo);
      std::filesystem::create_directories(run);
      RunOptions options;
      options.cpu = blob.tier;
      options.max_instructions = 20'000'000'000;
      const RunResult r = RunSfx(ReadBytes(out), run, options);
      // Names may be mangled into 8.3: match the files by content.
      std::vector<std::vector<uint8_t>> inputs;
      for (const auto& e : std::filesystem::directory_iterator(in)) inputs.push_back(ReadBytes(e.path()));
      bool same = r.ok() && r.exit_code == 0;
      size_t extracted = 0;
      for (const auto& e : std::filesystem::directory_iterator(run)) {
        if (e.path().filename() == "TEST.EXE") continue;
        ++extracted;
        const auto it = std::find(inputs.begin(), inputs.end(), ReadBytes(e.path()));
        if (it == inputs.end()) same = false;
        else inputs.erase(it);
      }
      same = same && inputs.empty() && extracted > 0;
      if (!same) status = 1;
      const double n = static_cast<double>(decoded);
      const std::string name = blob.file.substr(5, blob.file.size() - 9);  // stub_NAME.bin
      std::printf("%-12s %-6s %12llu %10.2f %10.2f %8.2f %8.3f %8.3f%s\n", name.c_str(),
                  algo.c_str(), static_cast<unsigned long long>(r.steps), r.steps / n,
                  r.instructions / n, r.rep_iterations / n, r.bytes_read / n, r.bytes_written / n,
                  same ? "" : ("  FAILED: " + r.failure + " exit " + std::to_string(r.exit_code)).c_str());
    }
  }
  return status;
}
