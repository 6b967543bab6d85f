// Random-mutation robustness run of the seven stub blobs.
//
// Packs a few small trees with `ombrefold pack` for every blob and
// algorithm (with and without a run-after command), then damages 1 to 8
// bytes inside one archive region at a time (trailer, header, a record's
// fields, a chunk header, a payload, the run-after command) and runs each
// mutant at the blob's own tier. Every run must end through DOS with exit
// code 0 or 1 inside the instruction bound, with no harness failure and no
// path refused. Prints one line per blob and exits 1 on any violation,
// naming the mutant so it can be replayed.
//
//   dos_stub_mutation [MUTANTS_PER_BLOB [SEED]]
//
// The count defaults to STUB_MUTANTS from the environment, else 40; blobs
// run on parallel threads (STUB_MUTATION_THREADS, default: all cores).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sfx_layout.h"
#include "stub_rig.h"
#include "test_support.h"

namespace dosh::test {
namespace {

// Where a mutant's bytes land; one kind per mutant.
enum class Region {
    kTrailer,
    kHeader,
    kNameLen,
    kName,
    kAttrs,
    kTimestamp,
    kUsz,
    kChunkCount,
    kChunkHeader,
    kPayload,
    kFileCrc,
    kRunAfter,
    kCount
};

const char* RegionName(Region r)
{
    static const char* const kNames[] = {"trailer",      "header",  "name_len", "name",
                                         "attrs",        "ts",      "usz",      "chunk_count",
                                         "chunk_header", "payload", "filecrc",  "run_after"};
    return kNames[static_cast<int>(r)];
}

struct Span {
    size_t at = 0, size = 0;
};

struct Base {
    std::string what;  // algo and tree, for reports
    std::vector<uint8_t> sfx;
    std::vector<std::vector<Span>> spans;  // by Region
};

// The byte ranges of every field the stub reads, from the parsed layout.
std::optional<Base> Describe(std::string what, std::vector<uint8_t> sfx)
{
    const auto layout = ParseSfx(sfx);
    if (!layout)
        return std::nullopt;
    Base b{std::move(what), std::move(sfx),
           std::vector<std::vector<Span>>(static_cast<int>(Region::kCount))};
    auto add = [&](Region r, size_t at, size_t size) {
        if (size > 0)
            b.spans[static_cast<int>(r)].push_back({at, size});
    };
    add(Region::kTrailer, b.sfx.size() - 8, 8);
    add(Region::kHeader, layout->archive_offset, 25);
    for (const RecordAt& rec : layout->records) {
        const size_t n = b.sfx[rec.name_len_at];
        const size_t fields = rec.name_len_at + 1 + n;
        add(Region::kNameLen, rec.name_len_at, 1);
        add(Region::kName, rec.name_len_at + 1, n);
        add(Region::kAttrs, fields, 1);
        add(Region::kTimestamp, fields + 1, 4);
        add(Region::kUsz, fields + 5, 4);
        add(Region::kChunkCount, fields + 9, 2);
        size_t end = fields + 11;
        for (const ChunkAt& c : rec.chunks) {
            add(Region::kChunkHeader, c.header, 4);
            add(Region::kPayload, c.header + 4, c.csize);
            end = c.header + 4 + c.csize;
        }
        add(Region::kFileCrc, end, 4);
    }
    if (layout->flags & 1) {
        const size_t at = size_t{layout->archive_offset} + layout->run_after_offset;
        size_t end = at;
        while (end < b.sfx.size() - 8 && b.sfx[end] != 0)
            ++end;
        add(Region::kRunAfter, at, std::min<size_t>(end + 1 - at, 128));
    }
    return b;
}

struct Mutant {
    size_t base = 0;
    Region region = Region::kTrailer;
    std::vector<std::pair<size_t, uint8_t>> writes;  // offset, new byte
};

// 1-8 bytes in one span of one region: XOR with a random bit pattern, a
// random byte, or an edge value.
Mutant MakeMutant(const std::vector<Base>& bases, std::mt19937_64& rng)
{
    Mutant m;
    std::uniform_int_distribution<size_t> pick_base(0, bases.size() - 1);
    for (;;) {
        m.base = pick_base(rng);
        m.region = static_cast<Region>(rng() % static_cast<int>(Region::kCount));
        if (!bases[m.base].spans[static_cast<int>(m.region)].empty())
            break;
    }
    const Base& b = bases[m.base];
    const auto& spans = b.spans[static_cast<int>(m.region)];
    const Span s = spans[rng() % spans.size()];
    const int count = 1 + static_cast<int>(rng() % 8);
    static const uint8_t kEdges[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x2E, 0x5C, 0x3A, 0x20};
    for (int i = 0; i < count; ++i) {
        const size_t at = s.at + rng() % s.size;
        const uint8_t old = b.sfx[at];
        uint8_t value;
        switch (rng() % 3) {
        case 0: value = old ^ static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: value = static_cast<uint8_t>(rng()); break;
        default: value = kEdges[rng() % sizeof kEdges]; break;
        }
        m.writes.emplace_back(at, value);
    }
    return m;
}

std::string MutantText(const Mutant& m, const std::vector<Base>& bases)
{
    std::string out = bases[m.base].what + " region " + RegionName(m.region) + " writes";
    char buf[32];
    for (const auto& [at, value] : m.writes) {
        std::snprintf(buf, sizeof buf, " %zx=%02x", at, value);
        out += buf;
    }
    return out;
}

// Corpus snippets, an empty and a 1-byte file.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SmallTree()
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tree;
    const std::filesystem::path corpus = OMBREFOLD_CORPUS;
    const struct {
        const char* name;
        size_t offset, size;
    } snippets[] = {{"gpl-3.txt", 1000, 2500}, {"seabios.bin", 4096, 1800}, {"stl_algo.h", 0, 600}};
    for (const auto& s : snippets) {
        std::vector<uint8_t> bytes = ReadBytes(corpus / s.name);
        if (bytes.size() < s.offset + s.size)
            continue;
        tree.emplace_back(s.name, std::vector<uint8_t>(bytes.begin() + s.offset,
                                                       bytes.begin() + s.offset + s.size));
    }
    tree.emplace_back("EMPTY.DAT", std::vector<uint8_t>{});
    tree.emplace_back("ONE.BIN", std::vector<uint8_t>{0x5A});
    return tree;
}

struct Tally {
    uint64_t mutants = 0, exit0 = 0, exit1 = 0, violations = 0;
    uint64_t max_instructions = 0;
    std::vector<std::string> reports;
    // Per region: mutants, exit 0.
    std::vector<std::pair<uint64_t, uint64_t>> by_region =
        std::vector<std::pair<uint64_t, uint64_t>>(static_cast<int>(Region::kCount));
};

constexpr uint64_t kInstructionBound = 60'000'000;

// Packs the bases for one blob and runs `count` mutants of them.
Tally RunBlob(const StubBlob& blob, uint64_t count, uint64_t seed)
{
    Tally t;
    ScratchDir work;
    const std::filesystem::path in = work.path("in");
    std::filesystem::create_directories(in);
    for (const auto& [name, bytes] : SmallTree())
        WriteBytes(in / name, bytes);
    std::vector<Base> bases;
    int packs = 0;
    for (const std::string& algo : blob.algos)
        for (const bool run_after : {false, true}) {
            std::vector<std::string> options = {"--algo", algo, "--target", blob.target};
            if (run_after)
                options.insert(options.end(), {"--run-after", "TAIL.COM X"});
            const std::filesystem::path out = work.path("out" + std::to_string(++packs) + ".exe");
            const ToolResult packed = Pack(options, out, {in});
            const std::string what = blob.file + " " + algo + (run_after ? " run-after" : "");
            auto base = packed.status == 0 ? Describe(what, ReadBytes(out)) : std::nullopt;
            if (!base) {
                t.reports.push_back("cannot pack " + what + ": " + packed.output);
                ++t.violations;
                continue;
            }
            bases.push_back(std::move(*base));
        }
    if (bases.empty())
        return t;

    const std::filesystem::path run_dir = work.path("run");
    auto run = [&](const std::vector<uint8_t>& sfx) {
        std::filesystem::remove_all(run_dir);
        std::filesystem::create_directories(run_dir);
        RunOptions options;
        options.cpu = blob.tier;
        options.max_instructions = kInstructionBound;
        return RunSfx(sfx, run_dir, options);
    };
    // Undamaged archives must extract, or every mutant's exit 1 means nothing.
    for (const Base& b : bases) {
        const RunResult r = run(b.sfx);
        if (!r.ok() || r.exit_code != 0) {
            ++t.violations;
            t.reports.push_back("undamaged " + b.what + " does not extract: " + r.failure +
                                r.output);
        }
    }

    std::mt19937_64 rng(seed);
    for (uint64_t i = 0; i < count; ++i) {
        const Mutant m = MakeMutant(bases, rng);
        std::vector<uint8_t> sfx = bases[m.base].sfx;
        for (const auto& [at, value] : m.writes)
            sfx[at] = value;
        const RunResult r = run(sfx);
        ++t.mutants;
        t.max_instructions = std::max(t.max_instructions, r.instructions);
        std::string problem;
        if (!r.ok()) {
            problem = "harness: " + r.failure;
        } else if (r.exit_code != 0 && r.exit_code != 1) {
            problem = "exit code " + std::to_string(r.exit_code);
        } else {
            for (const DosCall& c : r.calls)
                if (c.path_refused)
                    problem = "path refused: " + ToJson(c);
        }
        if (!problem.empty()) {
            ++t.violations;
            if (t.reports.size() < 20)
                t.reports.push_back("mutant " + std::to_string(i) + " (seed " +
                                    std::to_string(seed) + ") " + MutantText(m, bases) + ": " +
                                    problem);
        } else {
            ++(r.exit_code == 0 ? t.exit0 : t.exit1);
        }
        auto& region = t.by_region[static_cast<int>(m.region)];
        ++region.first;
        region.second += r.ok() && r.exit_code == 0;
    }
    return t;
}

uint64_t ParseCount(const char* text, uint64_t fallback)
{
    if (text == nullptr || *text == 0)
        return fallback;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    return *end == 0 ? v : fallback;
}

}  // namespace
}  // namespace dosh::test

int main(int argc, char** argv)
{
    using namespace dosh::test;
    const uint64_t per_blob =
        ParseCount(argc > 1 ? argv[1] : nullptr, ParseCount(std::getenv("STUB_MUTANTS"), 40));
    const uint64_t seed = ParseCount(argc > 2 ? argv[2] : nullptr, 20261215);
    const auto& blobs = StubBlobs();
    for (const StubBlob& b : blobs)
        if (IsPlaceholder(b) || !PackWorks()) {
            std::printf("skipped: %s is a placeholder or pack does not build archives\n",
                        b.file.c_str());
            return 0;
        }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = static_cast<unsigned>(std::clamp<uint64_t>(
        ParseCount(std::getenv("STUB_MUTATION_THREADS"), cores), 1, blobs.size()));
    std::vector<Tally> tallies(blobs.size());
    std::mutex next_lock;
    size_t next = 0;
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w)
        pool.emplace_back([&] {
            for (;;) {
                size_t i;
                {
                    std::lock_guard lock(next_lock);
                    if (next >= blobs.size())
                        return;
                    i = next++;
                }
                tallies[i] = RunBlob(blobs[i], per_blob, seed + i);
                std::lock_guard lock(next_lock);
                std::fprintf(stderr, "done: %s\n", blobs[i].file.c_str());
            }
        });
    for (std::thread& t : pool)
        t.join();

    uint64_t violations = 0;
    std::printf("%-22s %8s %8s %8s %10s %12s\n", "blob", "mutants", "exit 0", "exit 1",
                "violations", "max insns");
    for (size_t i = 0; i < blobs.size(); ++i) {
        const Tally& t = tallies[i];
        std::printf(
            "%-22s %8llu %8llu %8llu %10llu %12llu\n", blobs[i].file.c_str(),
            static_cast<unsigned long long>(t.mutants), static_cast<unsigned long long>(t.exit0),
            static_cast<unsigned long long>(t.exit1), static_cast<unsigned long long>(t.violations),
            static_cast<unsigned long long>(t.max_instructions));
        for (const std::string& r : t.reports)
            std::printf("  %s\n", r.c_str());
        violations += t.violations;
    }
    std::printf("\n%-14s %8s %8s\n", "region", "mutants", "exit 0");
    for (int g = 0; g < static_cast<int>(Region::kCount); ++g) {
        uint64_t n = 0, ok = 0;
        for (const Tally& t : tallies) {
            n += t.by_region[g].first;
            ok += t.by_region[g].second;
        }
        std::printf("%-14s %8llu %8llu\n", RegionName(static_cast<Region>(g)),
                    static_cast<unsigned long long>(n), static_cast<unsigned long long>(ok));
    }
    return violations == 0 ? 0 : 1;
}
