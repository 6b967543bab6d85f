// Size and speed over the corpus cut into 16384-byte pieces, each coded
// alone. Disabled by default; run with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>

#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compress/aplib/aplib.h"

namespace ombre {
namespace {

TEST(AplibBench, DISABLED_CorpusInSixteenKiBPieces)
{
    // Thread CPU time, so a busy machine skews the figures less.
    struct Clock {
        static double now()
        {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
        }
    };
    constexpr size_t PIECE = 16384;
    size_t in_total = 0;
    size_t out_total = 0;
    double enc_s = 0;
    double dec_s = 0;
    AplibBlockEncoder encoder;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(OMBREFOLD_SHARED_DIR "/corpus"))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> data{std::istreambuf_iterator<char>(f), {}};
        size_t file_out = 0;
        const double enc_before = enc_s;
        for (size_t off = 0; off < data.size(); off += PIECE) {
            const size_t n = std::min(PIECE, data.size() - off);
            std::vector<uint8_t> packed(aplib_encode_bound(n));
            const auto t0 = Clock::now();
            const auto size = encoder.encode({data.data() + off, n}, packed);
            const auto t1 = Clock::now();
            ASSERT_TRUE(size.has_value());
            std::vector<uint8_t> back(n);
            constexpr int ROUNDS = 20;
            for (int r = 0; r < ROUNDS; ++r)
                ASSERT_EQ(aplib_decode_block({packed.data(), *size}, back), n);
            const auto t2 = Clock::now();
            ASSERT_TRUE(std::equal(back.begin(), back.end(), data.begin() + off));
            enc_s += t1 - t0;
            dec_s += (t2 - t1) / ROUNDS;
            file_out += *size;
        }
        std::printf("%-22s %8zu -> %8zu  %.2f MB/s\n", path.filename().c_str(), data.size(),
                    file_out, data.size() / (enc_s - enc_before) / 1e6);
        in_total += data.size();
        out_total += file_out;
    }
    std::printf("total %zu -> %zu bytes; compress %.2f MB/s, decompress %.1f MB/s\n", in_total,
                out_total, in_total / enc_s / 1e6, in_total / dec_s / 1e6);
}

// Our size per decode vector beside the third-party payload's.
TEST(AplibBench, DISABLED_VectorSizes)
{
    for (const char* name :
         {"bios-16384", "elf-16384", "source-16384", "text-16384", "runs-300", "tail-1000"}) {
        const auto read = [](const std::string& path) {
            std::ifstream f(path, std::ios::binary);
            return std::vector<uint8_t>{std::istreambuf_iterator<char>(f), {}};
        };
        const std::string stem = std::string(OMBREFOLD_SHARED_DIR "/vectors/") + name;
        const auto bin = read(stem + ".bin");
        const auto theirs = read(stem + ".aplib");
        std::vector<uint8_t> packed(aplib_encode_bound(bin.size()));
        const auto size = aplib_encode_block(bin, packed);
        ASSERT_TRUE(size.has_value());
        std::printf("%-14s %6zu bytes: theirs %6zu, ours %6zu\n", name, bin.size(), theirs.size(),
                    *size);
    }
}

}  // namespace
}  // namespace ombre
