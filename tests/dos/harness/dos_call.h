// One INT 21h request as the program made it, and what DOS answered.
//
// Tests read these records instead of scraping output; --trace writes them
// as JSON lines. Fields a service does not use stay at their defaults and
// are left out of the JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dosh {

struct DosCall {
    uint8_t ah = 0;
    uint8_t al = 0;
    std::string path;           // file or program name as the program passed it
    bool path_refused = false;  // escapes C:\, other drive, device, or not 8.3
    std::optional<uint16_t> handle;
    std::optional<uint16_t> count;  // bytes asked for (3Fh, 40h)
    std::optional<uint16_t> done;   // bytes moved
    std::optional<uint16_t> attr;   // 3Ch, 43h
    std::optional<uint16_t> date;   // 57h
    std::optional<uint16_t> time;
    std::optional<uint32_t> position;    // 42h result
    std::optional<std::string> canonical;  // 60h: the full path DOS answered
    std::optional<std::string> tail;     // 4Bh command tail, length byte dropped, CR kept
    std::vector<std::string> env;        // 4Bh environment strings
    std::optional<uint16_t> paragraphs;  // 48h, 4Ah request; at 4Bh the program's block
    std::optional<int> child_exit;       // 4Bh with children run: the child's exit code
    uint16_t error = 0;                  // DOS error code when CF was set
};

std::string ToJson(const DosCall& call);

}  // namespace dosh
