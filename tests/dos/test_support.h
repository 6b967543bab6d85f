// Small helpers the DOS tests share: a scratch folder that cleans up after
// itself, whole-file reads and writes, and where the assembled programs are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dosh::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
std::string ReadText(const std::filesystem::path& file);

// A program from tests/dos/selftest or tests/dos/fixtures, as assembled.
std::filesystem::path AssembledProgram(const std::string& file_name);

}  // namespace dosh::test
