// Shared inputs of the LZSA2 tests: the decode vectors, the corpus cut into
// the pieces the archiver codes, and small generated inputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_bytes.h"

namespace ombre::testing {

inline const std::filesystem::path SHARED_DIR = OMBREFOLD_SHARED_DIR;

inline std::vector<uint8_t> read_file(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Piece {
    std::string label;  // file name and offset
    std::vector<uint8_t> bytes;
};

// Every corpus file, sorted by name, cut into pieces of piece_size bytes.
inline std::vector<Piece> corpus_pieces(size_t piece_size)
{
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(SHARED_DIR / "corpus"))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Piece> pieces;
    for (const auto& path : files) {
        const std::vector<uint8_t> data = read_file(path);
        for (size_t off = 0; off < data.size(); off += piece_size) {
            const size_t n = std::min(piece_size, data.size() - off);
            pieces.push_back({path.filename().string() + "@" + std::to_string(off),
                              std::vector<uint8_t>(data.begin() + off, data.begin() + off + n)});
        }
    }
    return pieces;
}

using test::random_bytes;

// n bytes (n <= 512) in which no byte pair occurs twice, so no match exists
// and the whole input must go out as one literal run.
inline std::vector<uint8_t> matchless_bytes(size_t n)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(i < 256 ? i : (i - 256) * 3 + 1));
    return out;
}

}  // namespace ombre::testing
