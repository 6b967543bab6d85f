// A hostile header must not make the reader reserve what the file does not
// back. The global allocator is replaced in this test binary so the bytes
// requested while one read runs can be counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "archive/archive.h"
#include "damaged_cases.h"
#include "sfx_fixture.h"

namespace {

bool g_counting = false;
size_t g_requested = 0;

}  // namespace

// Kept out of line: inlined, GCC pairs malloc with delete or new with free
// and warns of a mismatch.
[[gnu::noinline]] void* operator new(size_t n)
{
    if (g_counting)
        g_requested += n;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace ombre {
namespace {

using test::raw_header;
using test::raw_record;
using test::raw_sfx;
using test::RawHeader;

size_t bytes_requested_by_read(const std::string& path)
{
    g_requested = 0;
    g_counting = true;
    Result<Archive> r = Archive::read(path);
    g_counting = false;
    EXPECT_FALSE(r.ok());
    if (!r.ok()) {
        EXPECT_NE(r.error().what().find("io: failed to fill whole buffer"), std::string::npos);
    }
    return g_requested;
}

TEST(ReaderAllocation, HugeDeclaredCountsReserveOnlyWhatTheFileBacks)
{
    test::ScratchDir dir;
    const std::string path = dir.path("hostile.exe");
    RawHeader h;
    h.file_count = 65535;
    h.total_compressed = 0xFFFFFFFF;
    const std::string name = std::string("A") + '\0';

    // The first record claims 65535 chunks and holds two empty ones.
    Bytes rec = raw_record(name, 0, {{0, 0, 0}, {0, 0, 0}}, 65535);
    rec.resize(rec.size() - 4);
    test::spit(path, raw_sfx(16, {raw_header(h), rec}));
    EXPECT_LT(bytes_requested_by_read(path), 160u * 1024);

    // A chunk that claims 65535 payload bytes costs at most that one buffer.
    rec = raw_record(name, 65535, {{65535, 65535, 100}}, 65535);
    test::spit(path, raw_sfx(16, {raw_header(h), rec}));
    EXPECT_LT(bytes_requested_by_read(path), 224u * 1024);
}

}  // namespace
}  // namespace ombre
