// Small helpers the DOS tests share: whole-file reads and writes and where
// the assembled programs are; scratch folders come from the host tests'
// support library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace dosh::test {

using ombre::test::ScratchDir;

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
std::string ReadText(const std::filesystem::path& file);

// A program from tests/dos/selftest or tests/dos/fixtures, as assembled.
std::filesystem::path AssembledProgram(const std::string& file_name);

}  // namespace dosh::test
