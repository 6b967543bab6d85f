// dos_stub_figures: what the stubs' depackers cost per decoded byte, beside
// the public 8088 depackers on the same payloads.
//
// The corpus is packed (16384-byte chunks, the default) once per algorithm,
// and every chunk payload is decoded by each generic blob's own depacker
// entry, called alone in a bare machine (no DOS, no archive walk), and by
// the public depackers assembled from ../shared/reference/8088 when that
// folder exists. Then, unless --depack-only, every blob runs whole in the
// DOS harness on its own packed archive, the archive walk included and
// DOS's work not. Every file must come back.
//
// Per decoded byte: steps (every REP iteration counted), instruction bytes
// fetched (once per instruction start), data bytes read and written, their
// sum (bus bytes), est. 8088 cycles = 4 x bus bytes, and the timing-table
// estimate (each instruction the larger of its 8088 clocks and 4 x its bus
// bytes; 8086-tier code only). The last columns divide both estimates by
// those of the public fast depacker of the same algorithm.
//
// usage: dos_stub_figures [--depack-only] [--blob NAME]... [--algo NAME]...
//                         [--reference DIR] [CORPUS]
//   NAME as in the blob's file (8086, 286, ..., lzma); default: all
//   DIR holds 8088/ with the public depackers (default ../shared/reference)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "depack_rig.h"
#include "stub_rig.h"
#include "test_support.h"

using namespace dosh;
using namespace dosh::test;

namespace {

constexpr size_t kThreads = 4;

struct PublicSource {
    std::string algo, name, file, entry;
    bool fast;
};

const PublicSource kPublic[] = {
    {"aplib", "aplib_8088_fast", "apultra/aplib_8088_fast.S", "apl_decompress", true},
    {"aplib", "aplib_8088_small", "apultra/aplib_8088_small.S", "apl_decompress", false},
    {"lzsa2", "decompress_speed_v2", "lzsa/decompress_speed_v2.S", "lzsa2_decompress_speed", true},
    {"lzsa2", "decompress_small_v2", "lzsa/decompress_small_v2.S", "lzsa2_decompress", false},
};

struct Figures {
    double steps = 0, fetched = 0, read = 0, written = 0;
    std::optional<double> timed;  // timing-table estimate per byte

    double bus() const { return fetched + read + written; }
    double est() const { return 4 * bus(); }
};

Figures PerByte(uint64_t steps, const BusCounts& bus, bool estimated, uint64_t bytes)
{
    const double n = bytes ? static_cast<double>(bytes) : 1.0;
    Figures f{steps / n, bus.fetched / n, bus.data_read / n, bus.data_written / n, std::nullopt};
    if (estimated)
        f.timed = bus.cycles_8088 / n;
    return f;
}

std::string BlobName(const StubBlob& blob)
{
    return blob.file.substr(5, blob.file.size() - 9);
}

void PrintHeader()
{
    std::printf("%-20s %-6s %8s %8s %7s %7s %8s %9s %9s %7s %7s\n", "depacker", "algo", "steps/B",
                "fetch/B", "read/B", "write/B", "bus B/B", "est cyc/B", "timed c/B", "est/pub",
                "tim/pub");
}

void PrintRow(const std::string& name, const std::string& algo, const Figures& f,
              const Figures* fast)
{
    char timed[16] = "-", ratio_est[16] = "-", ratio_timed[16] = "-";
    if (f.timed)
        std::snprintf(timed, sizeof timed, "%.1f", *f.timed);
    if (fast) {
        std::snprintf(ratio_est, sizeof ratio_est, "%.3f", f.est() / fast->est());
        if (f.timed && fast->timed)
            std::snprintf(ratio_timed, sizeof ratio_timed, "%.3f", *f.timed / *fast->timed);
    }
    std::printf("%-20s %-6s %8.2f %8.2f %7.2f %7.2f %8.2f %9.1f %9s %7s %7s\n", name.c_str(),
                algo.c_str(), f.steps, f.fetched, f.read, f.written, f.bus(), f.est(), timed,
                ratio_est, ratio_timed);
}

// True when `got` holds exactly the files in `inputs`, in any order (names
// may have been mangled into 8.3, so they are matched by content).
bool SameFiles(std::vector<std::vector<uint8_t>> got, std::vector<std::vector<uint8_t>> inputs)
{
    if (got.size() != inputs.size() || got.empty())
        return false;
    for (const auto& g : got) {
        const auto it = std::find(inputs.begin(), inputs.end(), g);
        if (it == inputs.end())
            return false;
        inputs.erase(it);
    }
    return true;
}

bool Wanted(const std::vector<std::string>& filter, const std::string& name)
{
    return filter.empty() || std::find(filter.begin(), filter.end(), name) != filter.end();
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: dos_stub_figures [--depack-only] [--blob NAME]... [--algo NAME]...\n"
                 "                        [--reference DIR] [CORPUS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::filesystem::path corpus = OMBREFOLD_CORPUS;
    std::filesystem::path reference_root = OMBREFOLD_REFERENCE;
    bool depack_only = false;
    std::vector<std::string> blobs_wanted, algos_wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--depack-only")
            depack_only = true;
        else if (arg == "--blob" && i + 1 < argc)
            blobs_wanted.push_back(argv[++i]);
        else if (arg == "--algo" && i + 1 < argc)
            algos_wanted.push_back(argv[++i]);
        else if (arg == "--reference" && i + 1 < argc)
            reference_root = argv[++i];
        else if (arg.starts_with("--"))
            return Usage();
        else
            corpus = arg;
    }

    ScratchDir work;
    const std::filesystem::path in = work.path("in");
    std::filesystem::create_directories(in);
    uint64_t decoded = 0;
    std::vector<std::vector<uint8_t>> inputs;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(corpus, ec)) {
        if (!e.is_regular_file())
            continue;
        std::filesystem::copy_file(e.path(), in / e.path().filename());
        inputs.push_back(ReadBytes(e.path()));
        decoded += e.file_size();
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "dos_stub_figures: no files in %s\n", corpus.c_str());
        return 1;
    }
    std::printf("corpus: %s, %zu files, %llu bytes, 16384-byte chunks; figures per decoded byte\n",
                corpus.c_str(), inputs.size(), static_cast<unsigned long long>(decoded));
    int status = 0;

    // Depackers alone, on the payloads of one pack per algorithm.
    const std::filesystem::path reference = reference_root / "8088";
    const bool have_reference = std::filesystem::is_directory(reference);
    std::printf("\ndepackers alone, called once per chunk payload (no DOS, no archive walk)\n");
    if (!have_reference)
        std::printf("no public depackers at %s: side-by-side figures skipped\n", reference.c_str());
    PrintHeader();
    std::map<std::string, Figures> public_fast;
    for (const std::string algo : {"aplib", "lzsa2"}) {
        if (!Wanted(algos_wanted, algo))
            continue;
        const std::filesystem::path sfx_path = work.path(algo + "-payloads.exe");
        const ToolResult packed = Pack({"--algo", algo, "--target", "8086"}, sfx_path, {in});
        const auto payloads =
            packed.status == 0 ? ChunkPayloads(ReadBytes(sfx_path)) : std::nullopt;
        if (!payloads) {
            std::printf("%s: pack failed or unreadable: %s\n", algo.c_str(), packed.output.c_str());
            status = 1;
            continue;
        }
        std::vector<std::pair<Depacker, bool>> depackers;  // and whether it is the public fast one
        if (have_reference)
            for (const PublicSource& p : kPublic) {
                if (p.algo != algo)
                    continue;
                std::string why;
                auto d = PublicDepacker(p.name, reference / p.file, p.entry, work.root(), why);
                if (!d) {
                    std::printf("%-20s %-6s %s\n", p.name.c_str(), algo.c_str(), why.c_str());
                    status = 1;
                    continue;
                }
                depackers.emplace_back(std::move(*d), p.fast);
            }
        for (const StubBlob& blob : StubBlobs()) {
            if (!Wanted(blob.algos, algo) || !Wanted(blobs_wanted, BlobName(blob)) ||
                IsPlaceholder(blob))
                continue;
            std::string why;
            auto d = BlobDepacker(blob, algo, why);
            if (!d) {
                std::printf("%-20s %-6s %s\n", BlobName(blob).c_str(), algo.c_str(), why.c_str());
                status = 1;
                continue;
            }
            d->name = BlobName(blob);
            depackers.emplace_back(std::move(*d), false);
        }
        // One machine per depacker: they run side by side, printed in order.
        std::vector<DepackTotals> totals(depackers.size());
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (size_t w = 0; w < std::min<size_t>(kThreads, depackers.size()); ++w)
            workers.emplace_back([&] {
                for (size_t i; (i = next++) < depackers.size();)
                    totals[i] = RunDepacker(depackers[i].first, *payloads);
            });
        for (std::thread& w : workers)
            w.join();
        for (size_t i = 0; i < depackers.size(); ++i) {
            const auto& [d, fast] = depackers[i];
            const DepackTotals& t = totals[i];
            if (!t.failure.empty() || !SameFiles(t.records, inputs)) {
                std::printf("%-20s %-6s FAILED: %s\n", d.name.c_str(), algo.c_str(),
                            t.failure.empty() ? "decoded files differ from the corpus"
                                              : t.failure.c_str());
                status = 1;
                continue;
            }
            const Figures f = PerByte(t.steps, t.bus, t.estimated, t.decoded);
            if (fast)
                public_fast[algo] = f;
            const auto it = public_fast.find(algo);
            PrintRow(d.name, algo, f, fast || it == public_fast.end() ? nullptr : &it->second);
        }
    }
    if (depack_only)
        return status;

    // Each blob whole under DOS.
    std::printf(
        "\nwhole stubs in the DOS harness (archive walk included, DOS's work not), against the\n"
        "public fast depacker alone\n");
    PrintHeader();
    for (const StubBlob& blob : StubBlobs()) {
        if (!Wanted(blobs_wanted, BlobName(blob)))
            continue;
        if (IsPlaceholder(blob)) {
            std::printf("%-20s placeholder blob, skipped\n", blob.file.c_str());
            continue;
        }
        for (const std::string& algo : blob.algos) {
            if (!Wanted(algos_wanted, algo))
                continue;
            const std::filesystem::path out = work.path(BlobName(blob) + "-" + algo + ".exe");
            const ToolResult packed = Pack({"--algo", algo, "--target", blob.target}, out, {in});
            if (packed.status != 0) {
                std::printf("%-20s %-6s pack failed: %s\n", BlobName(blob).c_str(), algo.c_str(),
                            packed.output.c_str());
                status = 1;
                continue;
            }
            const std::filesystem::path run = work.path("run-" + BlobName(blob) + "-" + algo);
            std::filesystem::create_directories(run);
            RunOptions options;
            options.cpu = blob.tier;
            options.max_instructions = 20'000'000'000;
            options.count_bus = true;
            options.estimate_8088 = blob.tier == CpuTier::k8086;
            const RunResult r = RunSfx(ReadBytes(out), run, options);
            std::vector<std::vector<uint8_t>> extracted;
            for (const auto& e : std::filesystem::directory_iterator(run))
                if (e.path().filename() != "TEST.EXE")
                    extracted.push_back(ReadBytes(e.path()));
            if (!r.ok() || r.exit_code != 0 || !SameFiles(extracted, inputs)) {
                std::printf("%-20s %-6s FAILED: %s exit %d\n", BlobName(blob).c_str(), algo.c_str(),
                            r.failure.empty() ? "extracted files differ from the corpus"
                                              : r.failure.c_str(),
                            r.exit_code);
                status = 1;
                continue;
            }
            const auto it = public_fast.find(algo);
            PrintRow(BlobName(blob), algo, PerByte(r.steps, r.bus, options.estimate_8088, decoded),
                     it == public_fast.end() ? nullptr : &it->second);
        }
    }
    return status;
}
