// Fuzz target: Archive::read on arbitrary bytes, as a file on disk would
// present them (trailer seek, header, records, payload budget, command).
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "archive/archive.h"
#include "common/fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ombre::UniqueFd fd(::memfd_create("sfx", MFD_CLOEXEC));
    if (!fd.valid() || ombre::write_all(fd.get(), data, size) != 0)
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    auto archive = ombre::Archive::read(path);
    if (archive.ok()) {
        // Every accepted record must hold what the reader promises.
        for (const auto& f : archive->files)
            if (f.name.size() < 2 || f.name.size() > 13 || f.name.back() != '\0')
                __builtin_trap();
    }
    return 0;
}
