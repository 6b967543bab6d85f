// A depacker run alone on the chunk payloads of a packed archive: no DOS,
// no archive walk, only the routine's own instructions, counted as the
// harness counts a whole program (steps, bus bytes, the 8088 estimate).
//
// Two kinds of code are run this way: a stub blob exactly as committed,
// whose depacker entries are found through its decoder table (each row is
// entry, csize message, usize message, and the messages are the stub's
// own length-prefixed texts), and a flat image assembled elsewhere (the
// public depackers) with its entry given. Each chunk is one near call with
// the registers the routine expects and a return address that ends the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus_meter.h"
#include "stub_rig.h"

namespace dosh::test {

// One chunk payload of a packed archive and the record it belongs to.
struct Payload {
    size_t record = 0;
    std::vector<uint8_t> data;
    uint16_t usize = 0;
};

// Every chunk payload of a packed SFX, in archive order; nullopt when it
// does not parse.
std::optional<std::vector<Payload>> ChunkPayloads(const std::vector<uint8_t>& sfx);

struct DepackTotals {
    std::string failure;   // empty when every chunk decoded to its usize bytes
    uint64_t steps = 0;    // every REP iteration counted
    uint64_t decoded = 0;  // output bytes
    BusCounts bus;
    bool estimated = false;                     // bus.cycles_8088 holds the 8088 estimate
    std::vector<std::vector<uint8_t>> records;  // decoded bytes per record
};

// How a routine takes a chunk: the stub's (SI payload, CX csize, DI output,
// DX usize; CF clear on success) or the public depackers' (SI payload, DI
// output; AX = bytes written).
enum class Convention { kStub, kPublic };

struct Depacker {
    std::string name;
    std::vector<uint8_t> image;  // loaded at `load_offset` of its segment
    uint16_t load_offset = 0;
    uint16_t entry = 0;
    uint16_t stack_top = 0;
    uint16_t payload_at = 0, output_at = 0;
    Convention convention = Convention::kStub;
    bool estimate_8088 = false;  // 8086 code: charge the timing table too
};

// The depacker of `algo` ("aplib" or "lzsa2") in a generic stub blob;
// nullopt with `why` set when the blob has no such decoder row.
std::optional<Depacker> BlobDepacker(const StubBlob& blob, const std::string& algo,
                                     std::string& why);

// A public depacker: nasm assembles `source` behind a driver (bits 16,
// org 0x100, the file included, the entry's address after it) in `work`.
std::optional<Depacker> PublicDepacker(const std::string& name, const std::filesystem::path& source,
                                       const std::string& entry, const std::filesystem::path& work,
                                       std::string& why);

// Calls the depacker once per payload, in order; the first failure ends the
// run. A stub depacker that writes anywhere from its image to the payload's
// end but its chunk's usize output bytes fails, whatever it returns.
DepackTotals RunDepacker(const Depacker& depacker, const std::vector<Payload>& payloads);

}  // namespace dosh::test
