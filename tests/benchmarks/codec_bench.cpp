// Codec benchmark: every corpus file is cut into 16384-byte pieces, each
// piece is coded alone through the archive's own encoders (as a pack with
// chunk size 16384 would code it) and decoded alone again, and per
// algorithm the sizes and single-threaded speeds are printed. Every piece
// must decode back to its bytes, or the run fails.
//
// Usage: codec_bench [corpus-dir] [decode-rounds]   (../shared/corpus, 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "compress/aplib/aplib.h"
#include "compress/encoders.h"
#include "compress/lzma/lzma.h"
#include "compress/lzsa2/lzsa2.h"

namespace ombre {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t PIECE = 16384;

struct CorpusFile {
    std::string name;
    Bytes data;
};

std::optional<std::vector<CorpusFile>> read_corpus(const std::filesystem::path& dir)
{
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file())
            paths.push_back(e.path());
    if (ec)
        return std::nullopt;
    std::sort(paths.begin(), paths.end());
    std::vector<CorpusFile> files;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        files.push_back({p.filename().string(), Bytes(std::istreambuf_iterator<char>(in), {})});
    }
    return files;
}

// Decodes one chunk alone into dst; the number of bytes produced, or
// nullopt when the decoder refuses the payload.
std::optional<size_t> decode(Algo algo, const Chunk& c, uint8_t* dst)
{
    const size_t usize = c.uncompressed_len;
    switch (algo) {
    case Algo::stored:
        if (c.data.size() != usize)
            return std::nullopt;
        std::memcpy(dst, c.data.data(), usize);
        return usize;
    case Algo::aplib: return aplib_decode_block(c.data, {dst, usize});
    case Algo::lzsa2: return lzsa2_decode_block(c.data, {dst, usize});
    case Algo::lzma: {
        auto run = microlzma_decompress(c.data.data(), c.data.size(), dst, usize);
        if (!run || run->status != XzRet::StreamEnd)
            return std::nullopt;
        return run->out_pos;
    }
    }
    return std::nullopt;
}

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Codes and decodes the whole corpus with one algorithm; false on any
// coding failure or a piece that does not come back.
bool bench(Algo algo, const std::vector<CorpusFile>& files, int rounds)
{
    size_t in_total = 0;
    size_t out_total = 0;
    double enc_s = 0;
    double dec_s = 0;
    Bytes back(PIECE);
    FileEncoder encoder;  // one for all files, as pack keeps it
    for (const CorpusFile& f : files) {
        const auto t0 = Clock::now();
        auto entry = encoder.encode(algo, "BENCH.BIN", 0, f.data, PIECE);
        enc_s += seconds_since(t0);
        if (!entry) {
            std::fprintf(stderr, "%s: %s\n", f.name.c_str(), entry.error().message().c_str());
            return false;
        }
        size_t off = 0;
        for (const Chunk& c : entry->chunks) {
            const auto t1 = Clock::now();
            for (int r = 0; r < rounds; ++r)
                if (decode(algo, c, back.data()) != c.uncompressed_len) {
                    std::fprintf(stderr, "%s: piece at %zu does not decode\n", f.name.c_str(), off);
                    return false;
                }
            dec_s += seconds_since(t1) / rounds;
            if (!std::equal(back.begin(), back.begin() + c.uncompressed_len,
                            f.data.begin() + off)) {
                std::fprintf(stderr, "%s: piece at %zu decodes to other bytes\n", f.name.c_str(),
                             off);
                return false;
            }
            off += c.uncompressed_len;
            out_total += c.data.size();
        }
        in_total += f.data.size();
    }
    std::printf("%-7s %12zu %12zu %8.2f%% %12.2f %12.1f\n",
                std::string(*algo_name(static_cast<uint8_t>(algo))).c_str(), in_total, out_total,
                100.0 * out_total / in_total, in_total / enc_s / 1e6, in_total / dec_s / 1e6);
    return true;
}

}  // namespace
}  // namespace ombre

int main(int argc, char** argv)
{
    using namespace ombre;
    const std::filesystem::path dir = argc > 1 ? argv[1] : "../shared/corpus";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    auto files = read_corpus(dir);
    if (!files || files->empty()) {
        std::fprintf(stderr, "codec_bench: no corpus files in %s\n", dir.c_str());
        return 1;
    }
    std::printf("%zu files, pieces of %llu bytes, each coded alone; MB = 10^6 bytes of input\n",
                files->size(), static_cast<unsigned long long>(PIECE));
    std::printf("%-7s %12s %12s %9s %12s %12s\n", "algo", "bytes in", "bytes out", "ratio",
                "comp MB/s", "decomp MB/s");
    bool ok = true;
    for (Algo algo : {Algo::stored, Algo::aplib, Algo::lzsa2, Algo::lzma})
        ok = bench(algo, *files, rounds) && ok;
    return ok ? 0 : 1;
}
