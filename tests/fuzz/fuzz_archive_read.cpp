// Fuzz target: Archive::read on arbitrary bytes, as a file on disk would
// present them (trailer, header, records, payload budget, command), and
// ArchiveIndex::open on the same file, which must reach the same verdict
// with the same message and locate the very payloads Archive::read loads.
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "archive/archive.h"
#include "archive/reader.h"
#include "common/fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ombre::UniqueFd fd(::memfd_create("sfx", MFD_CLOEXEC));
    if (!fd.valid() || ombre::write_all(fd.get(), data, size) != 0)
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    auto archive = ombre::Archive::read(path);
    auto index = ombre::ArchiveIndex::open(path);
    if (archive.ok() != index.ok())
        __builtin_trap();
    if (!archive.ok()) {
        if (archive.error().render_report() != index.error().render_report())
            __builtin_trap();
        return 0;
    }
    // Every accepted record must hold what the reader promises.
    if (index->files().size() != archive->files.size())
        __builtin_trap();
    for (size_t i = 0; i < archive->files.size(); ++i) {
        const auto& f = archive->files[i];
        const auto& located = index->files()[i];
        if (f.name.size() < 2 || f.name.size() > 13 || f.name.back() != '\0' ||
            located.name != f.name || located.chunks.size() != f.chunks.size())
            __builtin_trap();
        for (size_t k = 0; k < f.chunks.size(); ++k) {
            const auto& c = located.chunks[k];
            if (c.usize != f.chunks[k].uncompressed_len || c.csize != f.chunks[k].data.size() ||
                uint64_t{c.offset} + c.csize > size ||
                !std::equal(f.chunks[k].data.begin(), f.chunks[k].data.end(), data + c.offset))
                __builtin_trap();
        }
    }
    return 0;
}
