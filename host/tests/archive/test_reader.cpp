// Archive::read and parse_archive: round trips through the writer, one
// damaged file per error in check order, truncation at every offset, the
// input cap, and the cases the reader must accept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/reader.h"
#include "archive/writer.h"
#include "common/fd.h"
#include "damaged_cases.h"
#include "sfx_fixture.h"

namespace ombre {
namespace {

using test::raw_header;
using test::raw_record;
using test::raw_sfx;
using test::RawHeader;
using test::ScratchDir;

void expect_same(const Archive& a, const Archive& b)
{
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.algorithm, b.algorithm);
    EXPECT_EQ(a.target_tier, b.target_tier);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.run_after, b.run_after);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t i = 0; i < a.files.size(); ++i) {
        const FileEntry& x = a.files[i];
        const FileEntry& y = b.files[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.dos_datetime, y.dos_datetime);
        EXPECT_EQ(x.crc32, y.crc32);
        EXPECT_EQ(x.attribute, y.attribute);
        ASSERT_EQ(x.chunks.size(), y.chunks.size());
        for (size_t k = 0; k < x.chunks.size(); ++k) {
            EXPECT_EQ(x.chunks[k].data, y.chunks[k].data);
            EXPECT_EQ(x.chunks[k].uncompressed_len, y.chunks[k].uncompressed_len);
        }
    }
}

Result<Archive> write_and_read(const ScratchDir& dir, const Archive& a, size_t stub_len)
{
    const std::string path = dir.path("rt.exe");
    Status st = write_sfx(path, test::make_stub(stub_len), a);
    if (!st)
        return std::move(st).error();
    return Archive::read(path);
}

TEST(ReadArchive, WorkedExamplesRoundTrip)
{
    ScratchDir dir;
    Archive plain = test::worked_example();
    Archive with_cmd = plain;
    with_cmd.run_after = std::string("SETUP.EXE /Q") + '\0';
    with_cmd.flags |= FLAG_RUN_AFTER;
    Archive empty;
    empty.flags = FLAG_REPRODUCIBLE;

    for (const Archive* a : {&plain, &with_cmd, &empty}) {
        Result<Archive> back = write_and_read(dir, *a, 7082);
        ASSERT_TRUE(back.ok()) << back.error().what();
        expect_same(*back, *a);
    }
    EXPECT_EQ(write_and_read(dir, with_cmd, 7082)->run_after_offset, 51);
}

// Payloads larger than the read-ahead and write buffers, many small chunks,
// and every attribute and date byte kept as stored.
TEST(ReadArchive, LargeAndManyChunkArchiveRoundTrips)
{
    ScratchDir dir;
    Archive a;
    a.algorithm = 2;
    a.target_tier = 5;
    a.flags = 0x8004;
    for (int f = 0; f < 6; ++f) {
        FileEntry e = test::make_entry("F" + std::to_string(f) + ".BIN", {}, 0x01020304u * f);
        e.attribute = static_cast<uint8_t>(0x21 + f);
        e.dos_datetime = 0x285D645Cu + f;
        for (int c = 0; c < 5; ++c) {
            Bytes data(65535 - c * 1000 * f);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(i * 31 + f + c);
            e.chunks.push_back(Chunk{std::move(data), static_cast<uint16_t>(1000 + c)});
        }
        for (int c = 0; c < 300; ++c)
            e.chunks.push_back(Chunk{Bytes(1, static_cast<uint8_t>(c)), 1});
        a.files.push_back(std::move(e));
    }
    Result<Archive> back = write_and_read(dir, a, 7082);
    ASSERT_TRUE(back.ok()) << back.error().what();
    expect_same(*back, a);
}

TEST(ReadArchive, EveryDamagedFileGivesItsFirstFault)
{
    ScratchDir dir;
    const std::string path = dir.path("bad\xFF.exe");
    for (const auto& c : test::damaged_cases()) {
        test::spit(path, c.file);
        Result<Archive> r = Archive::read(path);
        ASSERT_FALSE(r.ok()) << c.fault;
        EXPECT_EQ(r.error().render_report(),
                  "Error: " + dir.path("bad\\xff.exe") + ": " + c.message + "\n")
            << c.fault;
    }
}

// Sparse files: the size test needs no real data.
TEST(ReadArchive, InputCapAllowsExactly512MiB)
{
    ScratchDir dir;
    const std::string path = dir.path("big.exe");
    for (const uint64_t size : {HOST_UNPACK_INPUT_CAP, HOST_UNPACK_INPUT_CAP + 1}) {
        {
            UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            ASSERT_TRUE(fd.valid());
            ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
        }
        Result<Archive> r = Archive::read(path);
        ASSERT_FALSE(r.ok());
        if (size == HOST_UNPACK_INPUT_CAP)
            EXPECT_EQ(r.error().what(), path + ": trailer magic mismatch (expected OFTR)");
        else
            EXPECT_EQ(r.error().what(),
                      path + ": input SFX is 536870913 bytes; host-side unpack caps at 536870912 "
                             "bytes (Archive::read is non-streaming)");
    }
}

TEST(ReadArchive, MissingFileGetsOpenContext)
{
    Result<Archive> r = Archive::read("/nonexistent/x.exe");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().render_report(), "Error: open /nonexistent/x.exe\n\nCaused by:\n    No "
                                         "such file or directory (os error 2)\n");
}

TEST(ReadArchive, DirectoryFailsAtTrailerReadWithOsTextAlone)
{
    ScratchDir dir;
    Result<Archive> r = Archive::read(dir.path(""));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().causes().empty());
    EXPECT_FALSE(r.error().what().starts_with(dir.path("")));
}

TEST(ReadArchive, AcceptsWhatTheWriterNeverProduces)
{
    ScratchDir dir;
    const std::string path = dir.path("ok.exe");
    const std::string name = std::string("A.TXT") + '\0';

    // No chunks at all, a budget larger than the payloads, and junk between
    // the archive and the trailer.
    RawHeader h;
    h.file_count = 2;
    h.total_compressed = 1000;
    h.flags = 0x0002;
    test::spit(path, raw_sfx(16, {raw_header(h), raw_record(name, 0, {}),
                                  raw_record(std::string("b.c") + '\0', 3, {{3, 3, 3}}),
                                  Bytes(5000, 0xEE)}));
    Result<Archive> r = Archive::read(path);
    ASSERT_TRUE(r.ok()) << r.error().what();
    ASSERT_EQ(r->files.size(), 2u);
    EXPECT_TRUE(r->files[0].chunks.empty());
    EXPECT_EQ(r->files[1].name, std::string("b.c") + '\0');
    EXPECT_EQ(r->flags, 0x0002);
    EXPECT_FALSE(r->run_after.has_value());
}

TEST(ReadArchive, CommandRightAfterHeaderAnd127BytesAreAccepted)
{
    ScratchDir dir;
    const std::string path = dir.path("ok.exe");
    const std::string longest = std::string(123, '~') + ".EXE" + '\0';
    RawHeader h;
    h.flags = FLAG_RUN_AFTER;
    h.run_after_offset = 25;
    test::spit(path, raw_sfx(16, {raw_header(h), test::text_bytes(longest)}));
    Result<Archive> r = Archive::read(path);
    ASSERT_TRUE(r.ok()) << r.error().what();
    EXPECT_EQ(r->run_after, longest);
    EXPECT_EQ(r->run_after_offset, 25);
}

// A valid archive with a command, two files and several chunks.
Bytes small_archive_bytes(const ScratchDir& dir)
{
    Archive a;
    a.run_after = std::string("GO.EXE") + '\0';
    a.files.push_back(
        test::make_entry("ONE.TXT", {test::stored_chunk("hello"), test::stored_chunk("!")}, 7));
    a.files.push_back(test::make_entry("E", {Chunk{}}));
    const std::string path = dir.path("small.exe");
    EXPECT_TRUE(write_sfx(path, test::make_stub(0), a).ok());
    Bytes sfx = test::slurp(path);
    sfx.resize(sfx.size() - TRAILER_LEN);
    return sfx;
}

TEST(ParseArchive, TruncatedAtEveryOffsetGivesIoError)
{
    ScratchDir dir;
    const Bytes archive = small_archive_bytes(dir);
    const std::string path = dir.path("cut.bin");
    for (size_t len = 0; len <= archive.size(); ++len) {
        test::spit(path, Bytes(archive.begin(), archive.begin() + static_cast<ptrdiff_t>(len)));
        UniqueFd fd(::open(path.c_str(), O_RDONLY));
        ASSERT_TRUE(fd.valid());
        Result<Archive, ArchiveError> r = parse_archive(fd.get());
        if (len == archive.size()) {
            EXPECT_TRUE(r.ok());
            continue;
        }
        ASSERT_FALSE(r.ok()) << len;
        EXPECT_EQ(r.error().message(), "io: failed to fill whole buffer") << len;
    }
}

TEST(ReadArchive, SfxCutAtEveryOffsetGivesAnError)
{
    ScratchDir dir;
    Bytes sfx = small_archive_bytes(dir);
    sfx.insert(sfx.end(), TRAILER_MAGIC, TRAILER_MAGIC + 4);
    sfx.insert(sfx.end(), 4, 0);
    const std::string path = dir.path("cut.exe");
    for (size_t len = 0; len < sfx.size(); ++len) {
        test::spit(path, Bytes(sfx.begin(), sfx.begin() + static_cast<ptrdiff_t>(len)));
        EXPECT_FALSE(Archive::read(path).ok()) << len;
    }
}

// --- ArchiveIndex: the reader unpack streams from --------------------------

// What the index finds, payloads read back through it, against what
// Archive::read holds of the same file.
void expect_index_matches(const std::string& path)
{
    Result<Archive> loaded = Archive::read(path);
    Result<ArchiveIndex> index = ArchiveIndex::open(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().what();
    ASSERT_TRUE(index.ok()) << index.error().what();
    EXPECT_EQ(static_cast<uint8_t>(index->algorithm()), loaded->algorithm);
    ASSERT_EQ(index->files().size(), loaded->files.size());
    for (size_t i = 0; i < loaded->files.size(); ++i) {
        const FileEntry& want = loaded->files[i];
        const IndexedEntry& got = index->files()[i];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.crc32, want.crc32);
        EXPECT_EQ(got.attribute, want.attribute);
        EXPECT_EQ(got.dos_datetime, want.dos_datetime);
        ASSERT_EQ(got.chunks.size(), want.chunks.size());
        for (size_t k = 0; k < want.chunks.size(); ++k) {
            const ChunkLocation& c = got.chunks[k];
            EXPECT_EQ(c.usize, want.chunks[k].uncompressed_len);
            Bytes payload(c.csize);
            ASSERT_TRUE(index->read_payload(c, payload.data()).ok());
            EXPECT_EQ(payload, want.chunks[k].data) << i << "/" << k;
        }
    }
}

TEST(ArchiveIndex, LocatesEveryPayloadArchiveReadLoads)
{
    ScratchDir dir;
    Archive a;
    for (int f = 0; f < 4; ++f) {
        FileEntry e = test::make_entry("F" + std::to_string(f) + ".BIN", {}, 0x01020304u * f);
        e.attribute = static_cast<uint8_t>(0x21 + f);
        e.dos_datetime = 0x285D645Cu + f;
        // Payloads below, at and above the read-ahead buffer's size.
        for (const size_t size : {0, 1, 4095, 4096, 4097, 65535}) {
            Bytes data(size);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<uint8_t>(i * 31 + f + size);
            e.chunks.push_back(Chunk{std::move(data), 7});
        }
        a.files.push_back(std::move(e));
    }
    const std::string path = dir.path("idx.exe");
    ASSERT_TRUE(write_sfx(path, test::make_stub(100), a).ok());
    expect_index_matches(path);

    // With a command after the records.
    Archive small = test::worked_example();
    small.run_after = std::string("GO.EXE") + '\0';
    const std::string small_path = dir.path("small.exe");
    ASSERT_TRUE(write_sfx(small_path, test::make_stub(0), small).ok());
    expect_index_matches(small_path);
}

// The index passes over payloads without reading them, yet must refuse
// exactly what Archive::read refuses, with the same text: every damaged
// file, and an archive cut at every offset behind a trailer that still
// points at it (so the parse, not the trailer test, meets the end).
TEST(ArchiveIndex, RefusesWhatArchiveReadRefusesWithItsMessage)
{
    ScratchDir dir;
    const std::string path = dir.path("bad.exe");
    auto expect_same_verdict = [&](const Bytes& file, const std::string& what) {
        test::spit(path, file);
        Result<Archive> loaded = Archive::read(path);
        Result<ArchiveIndex> index = ArchiveIndex::open(path);
        ASSERT_EQ(index.ok(), loaded.ok()) << what;
        if (!loaded.ok()) {
            EXPECT_EQ(index.error().render_report(), loaded.error().render_report()) << what;
        }
    };
    for (const auto& c : test::damaged_cases())
        expect_same_verdict(c.file, c.fault);

    // The second archive's payload is longer than the trailer, so a cut in
    // it leaves the payload running past the end of the file.
    Archive long_payload;
    long_payload.files.push_back(test::make_entry("A.BIN", {Chunk{Bytes(100, 7), 100}}));
    ASSERT_TRUE(write_sfx(dir.path("long.exe"), test::make_stub(0), long_payload).ok());
    Bytes second = test::slurp(dir.path("long.exe"));
    second.resize(second.size() - TRAILER_LEN);
    for (const Bytes& archive : {small_archive_bytes(dir), second}) {
        for (size_t len = 0; len <= archive.size(); ++len) {
            Bytes cut(archive.begin(), archive.begin() + static_cast<ptrdiff_t>(len));
            cut.insert(cut.end(), TRAILER_MAGIC, TRAILER_MAGIC + 4);
            cut.insert(cut.end(), 4, 0);
            expect_same_verdict(cut, "cut at " + std::to_string(len));
        }
    }
}

TEST(ArchiveIndex, PayloadThatIsGoneByTheTimeItIsReadNamesTheInput)
{
    ScratchDir dir;
    const std::string path = dir.path("shrinks.exe");
    Archive a;
    a.files.push_back(test::make_entry("A.BIN", {Chunk{Bytes(5000, 1), 5000}}));
    ASSERT_TRUE(write_sfx(path, test::make_stub(16), a).ok());
    Result<ArchiveIndex> index = ArchiveIndex::open(path);
    ASSERT_TRUE(index.ok());
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    Bytes payload(5000);
    Status st = index->read_payload(index->files()[0].chunks[0], payload.data());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().render_report(), "Error: " + path + ": io: failed to fill whole buffer\n");
}

}  // namespace
}  // namespace ombre
