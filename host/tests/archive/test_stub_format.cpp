// The stub assembles the numbers it shares with the host from nasm includes:
// its buffer sizes from stubs/format.inc (the host bounds payloads, chunks
// and the run-after command by stub_buffers.h) and each depacker's stream
// constants from stubs/depack/<algo>_format.inc (the host encoders write by
// compress/<algo>/format.h). Either side edited alone would let the host
// write what the stub cannot read, so each include must hold exactly the
// host's values.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "archive/stub_buffers.h"
#include "compress/aplib/format.h"
#include "compress/lzsa2/format.h"

namespace ombre {
namespace {

using Equs = std::map<std::string, long>;

// The "NAME equ VALUE" lines of a stub include, comments dropped; values in
// decimal or 0x hex, as the includes write them.
Equs nasm_equs(const std::string& relative_path)
{
    Equs equs;
    std::ifstream in(std::string(OMBREFOLD_SOURCE_DIR) + "/" + relative_path);
    EXPECT_TRUE(in) << relative_path;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line.substr(0, line.find(';')));
        std::string name, equ, value;
        if (words >> name >> equ >> value && equ == "equ")
            equs[name] = std::stol(value, nullptr, 0);
    }
    return equs;
}

TEST(StubFormat, BufferSizesEqualTheHostBounds)
{
    const Equs host = {
        {"G_SRC_BYTES", long{G_SRC_BYTES}},
        {"G_LZMA_SRC_BYTES", long{G_LZMA_SRC_BYTES}},
        {"G_DST_BYTES", long{G_DST_BYTES}},
        {"RUN_AFTER_BYTES", long{RUN_AFTER_BUF}},
    };
    EXPECT_EQ(nasm_equs("stubs/format.inc"), host);
}

TEST(StubFormat, AplibConstantsEqualTheEncoders)
{
    const Equs host = {
        {"APLIB_NEAR_OFFSET", long{APLIB_NEAR_OFFSET}},
        {"APLIB_MID_OFFSET", long{APLIB_MID_OFFSET}},
        {"APLIB_FAR_OFFSET", long{APLIB_FAR_OFFSET}},
        {"APLIB_HIGH_PART_BIAS", long{APLIB_HIGH_PART_BIAS}},
        {"APLIB_REPEAT_MATCH_GAMMA", long{APLIB_REPEAT_MATCH_GAMMA}},
        {"APLIB_SHORT_MIN_LENGTH", long{APLIB_SHORT_MIN_LENGTH}},
        {"APLIB_SHORT_MAX_LENGTH", long{APLIB_SHORT_MAX_LENGTH}},
        {"APLIB_END_MARKER", long{APLIB_END_MARKER}},
        {"APLIB_NIBBLE_MAX_OFFSET", long{APLIB_NIBBLE_MAX_OFFSET}},
    };
    EXPECT_EQ(nasm_equs("stubs/depack/aplib_format.inc"), host);
}

TEST(StubFormat, Lzsa2ConstantsEqualTheEncoders)
{
    using namespace lzsa2;
    const Equs host = {
        {"LZSA2_LITERALS_SHIFT", long{LITERALS_SHIFT}},
        {"LZSA2_LITERALS_EXTENDED", long{LITERALS_EXTENDED}},
        {"LZSA2_LENGTH_EXTENDED", long{LENGTH_EXTENDED}},
        {"LZSA2_MIN_MATCH", long{MIN_MATCH}},
        {"LZSA2_OFFSET_NIBBLE", long{OFFSET_NIBBLE}},
        {"LZSA2_OFFSET_BYTE", long{OFFSET_BYTE}},
        {"LZSA2_OFFSET_NIBBLE_BYTE", long{OFFSET_NIBBLE_BYTE}},
        {"LZSA2_OFFSET_WORD", long{OFFSET_WORD}},
        {"LZSA2_OFFSET_REPEAT", long{OFFSET_REPEAT}},
        {"LZSA2_OFFSET_Z", long{OFFSET_Z}},
        {"LZSA2_OFFSET_SHIFT", long{OFFSET_SHIFT}},
        {"LZSA2_NIBBLE_DISTANCE_MAX", long{NIBBLE_DISTANCE_MAX}},
        {"LZSA2_BYTE_DISTANCE_MAX", long{BYTE_DISTANCE_MAX}},
        {"LZSA2_NIBBLE_BYTE_DISTANCE_MAX", long{NIBBLE_BYTE_DISTANCE_MAX}},
        {"LZSA2_NIBBLE_ESCAPE", long{NIBBLE_ESCAPE}},
        {"LZSA2_LITERALS_NIBBLE_FIRST", long{LITERALS_NIBBLE_FIRST}},
        {"LZSA2_LITERALS_BYTE_FIRST", long{LITERALS_BYTE_FIRST}},
        {"LZSA2_LITERALS_WORD_FIRST", long{LITERALS_WORD_FIRST}},
        {"LZSA2_LENGTH_NIBBLE_FIRST", long{LENGTH_NIBBLE_FIRST}},
        {"LZSA2_LENGTH_BYTE_FIRST", long{LENGTH_BYTE_FIRST}},
        {"LZSA2_LENGTH_WORD_FIRST", long{LENGTH_WORD_FIRST}},
        {"LZSA2_LONG_LITERALS_MARKER", long{LONG_LITERALS_MARKER}},
        {"LZSA2_EOD_MARKER", long{EOD_MARKER}},
        {"LZSA2_LONG_MATCH_MARKER", long{LONG_MATCH_MARKER}},
    };
    EXPECT_EQ(nasm_equs("stubs/depack/lzsa2_format.inc"), host);
}

}  // namespace
}  // namespace ombre
