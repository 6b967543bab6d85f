// The parallel read-and-code stage of pack: the archive is the same for
// every thread count and the same as the whole-file encoders give, the
// first failure in entry order is the one reported, an input swapped for a
// FIFO is refused rather than waited on, and the progress line on a
// pseudo-terminal is drawn, throttled and erased.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "compress/chunk_decode.h"
#include "compress/encoders.h"
#include "pack/encode_pipeline.h"
#include "pack/progress.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"

namespace ombre {
namespace {

const std::string CORPUS = OMBREFOLD_SHARED_DIR "/corpus";

Bytes slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

PackEntry entry_for(const std::string& path, std::string name)
{
    PackEntry e{std::move(name), path, {}};
    ::lstat(path.c_str(), &e.metadata);
    return e;
}

std::vector<std::string> corpus_files()
{
    std::vector<std::string> files;
    if (DIR* d = ::opendir(CORPUS.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(CORPUS + "/" + e->d_name);
        ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

Result<Archive> encode(std::vector<PackEntry> entries, Algo algo, uint64_t chunk_size,
                       unsigned threads, ProgressLine* progress = nullptr)
{
    Archive archive;
    const EncodeSettings settings{algo, chunk_size, false, threads};
    if (Status st = encode_all_entries(entries, settings, archive, progress); !st)
        return std::move(st).error();
    return archive;
}

void expect_same_files(const Archive& a, const Archive& b, const std::string& what)
{
    ASSERT_EQ(a.files.size(), b.files.size()) << what;
    for (size_t i = 0; i < a.files.size(); ++i) {
        const FileEntry& x = a.files[i];
        const FileEntry& y = b.files[i];
        EXPECT_EQ(x.name, y.name) << what;
        EXPECT_EQ(x.crc32, y.crc32) << what << " " << x.name;
        EXPECT_EQ(x.dos_datetime, y.dos_datetime) << what;
        EXPECT_EQ(x.attribute, y.attribute) << what;
        ASSERT_EQ(x.chunks.size(), y.chunks.size()) << what << " " << x.name;
        for (size_t c = 0; c < x.chunks.size(); ++c) {
            EXPECT_EQ(x.chunks[c].uncompressed_len, y.chunks[c].uncompressed_len) << what;
            ASSERT_EQ(x.chunks[c].data, y.chunks[c].data)
                << what << " " << x.name << " chunk " << c;
        }
    }
}

class EncodeEveryAlgo : public ::testing::TestWithParam<Algo> {};

// Threads finish their pieces in any order; the chunks must not follow
// them. Every file of the shared corpus, on one thread and on eight.
TEST_P(EncodeEveryAlgo, SameArchiveOnOneThreadAndOnEight)
{
    const Algo algo = GetParam();
    const std::vector<std::string> files = corpus_files();
    ASSERT_FALSE(files.empty()) << "no corpus in " << CORPUS;
    auto entries = [&] {
        std::vector<PackEntry> list;
        for (size_t i = 0; i < files.size(); ++i)
            list.push_back(entry_for(files[i], "F" + std::to_string(i) + ".BIN"));
        return list;
    };
    auto one = encode(entries(), algo, 16384, 1);
    auto eight = encode(entries(), algo, 16384, 8);
    ASSERT_TRUE(one.ok() && eight.ok());
    expect_same_files(one.value(), eight.value(), "1 vs 8 threads");

    // And each file decodes back to its bytes, its chunks held at their
    // own size.
    for (size_t i = 0; i < files.size(); ++i) {
        const Bytes content = slurp(files[i]);
        const FileEntry& file = eight->files[i];
        EXPECT_EQ(file.crc32, crc32(content.data(), content.size())) << files[i];
        Bytes restored;
        for (const Chunk& c : file.chunks) {
            EXPECT_EQ(c.data.capacity(), c.data.size()) << files[i];
            const size_t at = restored.size();
            restored.resize(at + c.uncompressed_len);
            ASSERT_TRUE(decode_chunk(algo, file.name, c.data,
                                     std::span<uint8_t>(restored).subspan(at, c.uncompressed_len))
                            .ok())
                << files[i];
        }
        EXPECT_EQ(restored, content) << files[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Algos, EncodeEveryAlgo,
                         ::testing::Values(Algo::stored, Algo::aplib, Algo::lzsa2, Algo::lzma),
                         [](const auto& info) {
                             return std::string(*algo_name(static_cast<uint8_t>(info.param)));
                         });

class EncodeInTree : public ::testing::Test {
protected:
    std::string path(const std::string& rel) const { return scratch_.path(rel); }
    test::ScratchDir scratch_;
};

// Reading goes in batches of whole chunks; files that end on, before and
// just past a batch boundary, and an empty one, frame as the whole-file
// encoder frames them.
TEST_F(EncodeInTree, BatchBoundariesFrameAsTheWholeFileEncoder)
{
    struct Case {
        Algo algo;
        uint64_t chunk_size;
    };
    const Case cases[] = {{Algo::stored, 65535},
                          {Algo::stored, 1000},
                          {Algo::lzsa2, 16384},
                          {Algo::lzma, 1000},
                          {Algo::stored, 1}};
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536, 200000};
    for (const Case& c : cases) {
        std::vector<PackEntry> entries;
        std::vector<Bytes> contents;
        for (size_t i = 0; i < std::size(sizes); ++i) {
            const size_t n = c.chunk_size == 1 ? std::min<size_t>(sizes[i], 65535) : sizes[i];
            contents.push_back(test::text_bytes(n, static_cast<uint32_t>(i + 1)));
            const std::string p = path("f" + std::to_string(i));
            spit(p, contents.back());
            entries.push_back(entry_for(p, "F" + std::to_string(i)));
        }
        const std::string what = std::string(*algo_name(static_cast<uint8_t>(c.algo))) + " / " +
                                 std::to_string(c.chunk_size);
        auto archive = encode(std::move(entries), c.algo, c.chunk_size, 3);
        ASSERT_TRUE(archive.ok()) << what << ": " << archive.error().what();
        Archive whole;
        for (size_t i = 0; i < contents.size(); ++i) {
            auto file =
                compress_file(c.algo, "F" + std::to_string(i), 0, contents[i], c.chunk_size);
            ASSERT_TRUE(file.ok()) << what;
            whole.files.push_back(std::move(file).value());
        }
        expect_same_files(archive.value(), whole, what);
    }
}

// A sequential run reads each file whole before coding it and stops at
// the first failure; with many threads the report must be that one.
TEST_F(EncodeInTree, FirstFailureInEntryOrderIsReported)
{
    const Bytes text = test::text_bytes(300000, 9);
    spit(path("ok1"), text);
    spit(path("ok2"), text);
    spit(path("small"), Bytes(1000, 's'));
    // Its status said 10 bytes; by the read it has 70000, too many chunks
    // of one byte. The count names the whole length, as a whole read would.
    spit(path("grown"), Bytes(10, 'g'));
    PackEntry grown = entry_for(path("grown"), "GROWN");
    spit(path("grown"), Bytes(70000, 'g'));

    struct Case {
        std::vector<PackEntry> entries;
        uint64_t chunk_size;
        std::string message;
        std::vector<std::string> causes;
    };
    std::vector<Case> cases;
    cases.push_back({{entry_for(path("ok1"), "A"), entry_for(path("gone1"), "B"),
                      entry_for(path("gone2"), "C"), entry_for(path("ok2"), "D")},
                     65535,
                     "read " + path("gone1"),
                     {"No such file or directory (os error 2)"}});
    cases.push_back({{entry_for(path("small"), "A"), grown, entry_for(path("gone1"), "C")},
                     1,
                     path("grown") + ": file would need 70000 chunks; on-disk chunk_count is u16",
                     {}});
    for (unsigned threads : {1u, 8u}) {
        for (Case& c : cases) {
            SCOPED_TRACE(c.message + " on " + std::to_string(threads));
            auto archive = encode(c.entries, Algo::stored, c.chunk_size, threads);
            ASSERT_FALSE(archive.ok());
            EXPECT_EQ(archive.error().what(), c.message);
            EXPECT_EQ(archive.error().causes(), c.causes);
        }
    }
}

// The walk saw a regular file; by the read a FIFO stands at its path.
// Opening it must neither wait for a writer nor read from it.
TEST_F(EncodeInTree, InputSwappedForAFifoIsRefusedNotWaitedOn)
{
    spit(path("a.txt"), Bytes(100, 'a'));
    std::vector<PackEntry> entries{entry_for(path("a.txt"), "A.TXT")};
    ASSERT_EQ(::unlink(path("a.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("a.txt").c_str(), 0600), 0);

    auto done = std::async(std::launch::async,
                           [&] { return encode(std::move(entries), Algo::stored, 65535, 2); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Free the waiting open (O_RDWR never blocks on a FIFO) so the test
        // can end, and fail.
        const int fd = ::open(path("a.txt").c_str(), O_RDWR);
        ::close(fd);
        FAIL() << "pack waited on the FIFO";
    }
    auto archive = done.get();
    ASSERT_FALSE(archive.ok());
    EXPECT_EQ(archive.error().what(), path("a.txt") + ": no longer a regular file");
    EXPECT_TRUE(archive.error().causes().empty());
}

TEST(UsableCpuCount, FollowsTheAffinityMask)
{
    // The mask is per thread; a thread of its own keeps the test's.
    std::thread([] {
        cpu_set_t all;
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        const int available = CPU_COUNT(&all);
        EXPECT_EQ(usable_cpu_count(), static_cast<unsigned>(available));
        cpu_set_t set;
        CPU_ZERO(&set);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &set);
                ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
                EXPECT_EQ(usable_cpu_count(), static_cast<unsigned>(++taken));
            }
    }).join();
}

// --- the progress line ----------------------------------------------

// A pseudo-terminal whose far end the test reads.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 24;
        ok_ = ::openpty(&master_, &slave_, nullptr, nullptr, &ws) == 0;
    }
    ~PseudoTerminal()
    {
        if (ok_) {
            ::close(master_);
            ::close(slave_);
        }
    }
    bool ok() const { return ok_; }
    int slave() const { return slave_; }
    void set_columns(unsigned short columns) const
    {
        winsize ws{};
        ws.ws_col = columns;
        ws.ws_row = 24;
        ::ioctl(slave_, TIOCSWINSZ, &ws);
    }
    // Everything written to the terminal so far.
    std::string drain() const
    {
        std::string text;
        pollfd p{master_, POLLIN, 0};
        char buf[4096];
        while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }

private:
    int master_ = -1, slave_ = -1;
    bool ok_ = false;
};

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    ProgressLine::Clock fn()
    {
        return [this] { return now; };
    }
};

TEST(ProgressText, SaysFilesBytesRateAndTimeLeft)
{
    EXPECT_EQ(progress_text(12, 345, 40'200'000, 120'500'000, 8.0),
              "12/345 files, 40.2/120.5 MB, 5.0 MB/s, 0:16 left");
    EXPECT_EQ(progress_text(0, 3, 0, 5'000'000, 1.0), "0/3 files, 0.0/5.0 MB, 0.0 MB/s, -- left");
    EXPECT_EQ(progress_text(1, 9, 1'000'000, 8'201'000'000, 1.0),
              "1/9 files, 1.0/8201.0 MB, 1.0 MB/s, 2:16:40 left");
}

TEST(ProgressLine, NothingOffATerminal)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(ProgressLine::on_terminal(fds[1], 1, 1), nullptr);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ProgressLine, DrawsAfterASecondAtMostFiveTimesASecondAndErasesItself)
{
    PseudoTerminal tty;
    if (!tty.ok())
        GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_NE(ProgressLine::on_terminal(tty.slave(), 1, 1), nullptr);

    ManualClock clock;
    {
        ProgressLine line(tty.slave(), 4, 4'000'000, clock.fn());
        clock.now += std::chrono::milliseconds(900);
        line.update(1, 1'000'000);
        EXPECT_EQ(tty.drain(), "") << "nothing within the first second";
        clock.now += std::chrono::milliseconds(100);
        line.update(1, 1'000'000);
        EXPECT_EQ(tty.drain(), "\r1/4 files, 1.0/4.0 MB, 1.0 MB/s, 0:03 left\x1b[K");
        clock.now += std::chrono::milliseconds(150);
        line.update(2, 2'000'000);
        EXPECT_EQ(tty.drain(), "") << "no redraw within 200 ms";
        clock.now += std::chrono::milliseconds(50);
        tty.set_columns(20);
        line.update(2, 2'400'000);
        EXPECT_EQ(tty.drain(), "\r2/4 files, 2.4/4.0 \x1b[K") << "cut one short of the width";
    }
    EXPECT_EQ(tty.drain(), "\r\x1b[K") << "erased when the work ends";
}

// Through the pipeline: the line follows the batches and is gone when
// the stage returns, also when it fails.
TEST_F(EncodeInTree, ProgressOnAPseudoTerminalIsErasedAtTheEndAndOnFailure)
{
    PseudoTerminal tty;
    if (!tty.ok())
        GTEST_SKIP() << "no pseudo-terminal here";
    spit(path("a"), test::text_bytes(1 << 20, 1));
    spit(path("b"), test::text_bytes(1 << 20, 2));

    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        std::vector<PackEntry> entries{entry_for(path("a"), "A"), entry_for(path("b"), "B")};
        if (fails)
            entries.push_back(entry_for(path("gone"), "C"));
        ManualClock clock;
        // Every reading of the clock is a quarter second on.
        ProgressLine::Clock ticking = [&clock] {
            clock.now += std::chrono::milliseconds(250);
            return clock.now;
        };
        ProgressLine line(tty.slave(), entries.size(), 2u << 20, ticking);
        auto archive = encode(std::move(entries), Algo::stored, 65535, 4, &line);
        EXPECT_EQ(archive.ok(), !fails);
        line.clear();
        const std::string shown = tty.drain();
        EXPECT_NE(shown.find("\r2/"), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\n'), std::string::npos) << "one line only";
        ASSERT_GE(shown.size(), 4u);
        EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K");
    }
}

}  // namespace
}  // namespace ombre
