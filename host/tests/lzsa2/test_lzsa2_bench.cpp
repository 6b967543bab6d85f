// Size and speed figures over the corpus cut into 16384-byte pieces, each
// coded alone. Disabled in CI; run with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "compress/lzsa2/lzsa2.h"
#include "lzsa2/lzsa2_test_data.h"

namespace ombre {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Lzsa2Bench, DISABLED_CorpusPieces)
{
    const auto pieces = testing::corpus_pieces(16384);
    size_t in_total = 0;
    size_t out_total = 0;
    std::vector<std::vector<uint8_t>> blocks;
    Lzsa2BlockEncoder encoder;  // as compress_lzsa2 codes a file's pieces
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& piece : pieces) {
        std::vector<uint8_t> block(lzsa2_encode_bound(piece.bytes.size()));
        const auto size = encoder.encode(piece.bytes, block);
        ASSERT_TRUE(size.has_value());
        block.resize(*size);
        in_total += piece.bytes.size();
        out_total += block.size();
        blocks.push_back(std::move(block));
    }
    const double encode_s = seconds_since(t0);

    std::vector<uint8_t> out(16384);
    constexpr int ROUNDS = 50;
    const auto t1 = std::chrono::steady_clock::now();
    for (int r = 0; r < ROUNDS; ++r)
        for (size_t i = 0; i < pieces.size(); ++i)
            ASSERT_EQ(lzsa2_decode_block(blocks[i], std::span(out).first(pieces[i].bytes.size())),
                      pieces[i].bytes.size());
    const double decode_s = seconds_since(t1);

    std::string file;
    size_t file_out = 0;
    for (size_t i = 0; i <= pieces.size(); ++i) {
        const std::string name =
            i < pieces.size() ? pieces[i].label.substr(0, pieces[i].label.find('@')) : "";
        if (name != file && !file.empty())
            std::printf("%-20s %8zu\n", file.c_str(), file_out);
        if (name != file)
            file_out = 0;
        file = name;
        if (i < pieces.size())
            file_out += blocks[i].size();
    }
    std::printf("total %zu -> %zu bytes in %zu pieces\n", in_total, out_total, pieces.size());
    std::printf("encode %.2f MB/s, decode %.0f MB/s\n", in_total / encode_s / 1e6,
                in_total * double{ROUNDS} / decode_s / 1e6);
}

// Our block size against the published one for each decode vector.
TEST(Lzsa2Bench, DISABLED_VectorSizes)
{
    for (const auto& e : std::filesystem::directory_iterator(testing::SHARED_DIR / "vectors")) {
        if (e.path().extension() != ".lzsa2")
            continue;
        auto bin = e.path();
        bin.replace_extension(".bin");
        const auto in = testing::read_file(bin);
        std::vector<uint8_t> block(lzsa2_encode_bound(in.size()));
        const auto size = lzsa2_encode_block(in, block);
        ASSERT_TRUE(size.has_value());
        std::printf("%-20s ours %6zu published %6zu\n", e.path().stem().c_str(), *size,
                    static_cast<size_t>(std::filesystem::file_size(e.path())));
    }
}

}  // namespace
}  // namespace ombre
