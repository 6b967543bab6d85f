// Helpers shared by the archive and inspect tests: a scratch directory that
// is removed afterwards, whole-file read and write, and the small archives
// of the format's worked examples.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace ombre::test {

class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ombre-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A stub of n bytes that starts with "MZ", as every stub blob does.
inline std::vector<uint8_t> make_stub(size_t n)
{
    std::vector<uint8_t> stub(n);
    for (size_t i = 0; i < n; ++i)
        stub[i] = static_cast<uint8_t>(i * 7 + 3);
    stub[0] = 'M';
    stub[1] = 'Z';
    return stub;
}

inline FileEntry make_entry(const std::string& text, std::vector<Chunk> chunks, uint32_t crc = 0)
{
    FileEntry e;
    e.name = text + std::string(1, '\0');
    e.chunks = std::move(chunks);
    e.crc32 = crc;
    return e;
}

inline Chunk stored_chunk(const std::string& bytes)
{
    return Chunk{Bytes(bytes.begin(), bytes.end()), static_cast<uint16_t>(bytes.size())};
}

// One empty file A.TXT, stored, tier 8086, reproducible, no command.
inline Archive worked_example()
{
    Archive a;
    a.algorithm = 0;
    a.target_tier = 0;
    a.flags = FLAG_REPRODUCIBLE;
    a.files.push_back(make_entry("A.TXT", {Chunk{}}));
    return a;
}

inline std::vector<uint8_t> hex_bytes(const char* hex)
{
    std::vector<uint8_t> out;
    unsigned v = 0;
    int digits = 0;
    for (const char* p = hex; *p; ++p) {
        const char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            continue;
        v = v << 4 | static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

}  // namespace ombre::test
