// Files as byte vectors.
#include "test_support.h"

#include <fstream>
#include <iterator>

namespace dosh::test {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::filesystem::path& file)
{
    const std::vector<uint8_t> bytes = ReadBytes(file);
    return {bytes.begin(), bytes.end()};
}

std::filesystem::path AssembledProgram(const std::string& file_name)
{
    return std::filesystem::path(DOS_PROGRAMS) / file_name;
}

}  // namespace dosh::test
