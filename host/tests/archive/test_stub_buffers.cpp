// The stub assembles its buffer sizes from stubs/format.inc; the host bounds
// payloads, chunks and the run-after command by stub_buffers.h. Either edited
// alone would let the host write what the stub cannot read.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "archive/stub_buffers.h"

namespace ombre {
namespace {

// The "NAME equ VALUE" lines of an include, comments dropped.
std::map<std::string, long> nasm_equs(const std::string& path)
{
    std::map<std::string, long> equs;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line.substr(0, line.find(';')));
        std::string name, equ;
        long value = 0;
        if (words >> name >> equ >> value && equ == "equ")
            equs[name] = value;
    }
    return equs;
}

TEST(StubBuffers, StubFormatIncludeHoldsTheHostSizes)
{
    const std::map<std::string, long> stub =
        nasm_equs(std::string(OMBREFOLD_SOURCE_DIR) + "/stubs/format.inc");
    const std::map<std::string, long> host = {
        {"G_SRC_BYTES", long{G_SRC_BYTES}},
        {"G_LZMA_SRC_BYTES", long{G_LZMA_SRC_BYTES}},
        {"G_DST_BYTES", long{G_DST_BYTES}},
        {"RUN_AFTER_BYTES", long{RUN_AFTER_BUF}},
    };
    EXPECT_EQ(stub, host);
}

}  // namespace
}  // namespace ombre
