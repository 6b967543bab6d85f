// pack and unpack through the real binary when the file system says no: a
// full disk, no free inode, a read-only mount, a directory or a regular file
// where a path is needed, an input that cannot be read. Each run must end
// with the exact one-report text and status 1. A file is put in place
// only once it is complete: the failing one leaves what stood at its name
// as it was and no temporary file behind; files finished before it stay.
// Running out of memory is one more such failure.
//
// Small tmpfs mounts make the faults real. Where mounting is not allowed
// (an unprivileged or locked-down runner) those tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "archive/archive.h"
#include "support/run_binary.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"

namespace ombre {
namespace {

using test::run_ombrefold;
using test::RunResult;
using test::RunSetup;

using Args = std::vector<std::string>;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using Names = std::vector<std::string>;

// Every name in dir, sorted, so a temporary file left behind shows.
Names names_in(const std::string& dir)
{
    Names names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Incompressible, reproducible bytes, so stored sizes are known in advance.
std::string noise(size_t n, uint32_t seed)
{
    const std::vector<uint8_t> bytes = test::random_bytes(n, seed);
    return std::string(bytes.begin(), bytes.end());
}

std::string os_cause(const std::string& context, const char* os_text, int code)
{
    return "Error: " + context + "\n\nCaused by:\n    " + os_text + " (os error " +
           std::to_string(code) + ")\n";
}

// A tmpfs mounted over dir for the life of the object.
class Tmpfs {
public:
    Tmpfs(const std::string& dir, const char* options, unsigned long flags = 0) : dir_(dir)
    {
        ::mkdir(dir.c_str(), 0755);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", flags, options) == 0)
            mounted_ = true;
        else
            error_ = errno;
    }
    ~Tmpfs()
    {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const char* why() const { return std::strerror(error_); }

    // Creates empty files until the mount has no inode left; returns how
    // many it made. Kernel inode accounting differs, so fill rather than
    // count.
    int use_up_inodes() const
    {
        for (int i = 0;; ++i) {
            const std::string p = dir_ + "/.fill" + std::to_string(i);
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                return i;
            ::close(fd);
        }
    }
    void free_inode(int i) const { ::unlink((dir_ + "/.fill" + std::to_string(i)).c_str()); }

private:
    std::string dir_;
    bool mounted_ = false;
    int error_ = 0;
};

#define MOUNT_OR_SKIP(m)                                                                           \
    do {                                                                                           \
        if (!(m).mounted())                                                                        \
            GTEST_SKIP() << "cannot mount a tmpfs here: " << (m).why();                            \
    } while (0)

class Faults : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Mounts are gone by now (test-body objects); a leftover one is
        // detached so the scratch removal cannot walk into it.
        ::umount2(path("m").c_str(), MNT_DETACH);
    }

    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    // Runs ombrefold in the scratch directory, so paths in messages are
    // the short relative ones given here.
    RunResult run(const Args& args) const
    {
        RunSetup setup;
        setup.cwd = root_;
        return run_ombrefold(args, setup);
    }

    // Three stored entries, A.BIN (10000 bytes), B.BIN (100000 bytes) and
    // C.BIN (5 bytes), packed into arc.exe outside any test mount.
    void make_three_entry_archive()
    {
        a_ = noise(10000, 1);
        b_ = noise(100000, 2);
        c_ = "last\n";
        ASSERT_EQ(::mkdir(path("src").c_str(), 0755), 0);
        spit(path("src/a.bin"), a_);
        spit(path("src/b.bin"), b_);
        spit(path("src/c.bin"), c_);
        const RunResult r =
            run({"pack", "--algo", "stored", "--chunk-size", "65535", "arc.exe", "src"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    test::ScratchDir scratch_;
    std::string root_ = scratch_.root();
    std::string a_, b_, c_;
};

// --- pack ---------------------------------------------------------------

TEST_F(Faults, PackOnFullDiskReportsBareOsErrorAndLeavesTheOldOutput)
{
    spit(path("in.bin"), noise(200000, 7));
    // Room for the old output and the stub, not for the 200000-byte payload.
    Tmpfs m(path("m"), "size=64k");
    MOUNT_OR_SKIP(m);
    const std::string old = noise(5000, 8);
    spit(path("m/out.exe"), old);
    const RunResult r =
        run({"pack", "--algo", "stored", "--chunk-size", "65535", "m/out.exe", "in.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Write failures carry no context line.
    EXPECT_EQ(r.err, "Error: No space left on device (os error 28)\n");
    EXPECT_EQ(slurp(path("m/out.exe")), old);
    EXPECT_EQ(names_in(path("m")), Names{"out.exe"});
}

// A refusal that the record sizes decide comes before the first byte.
TEST_F(Faults, PackRunAfterPastTheOffsetCeilingLeavesTheOldOutput)
{
    spit(path("in.bin"), noise(80000, 9));
    spit(path("out.exe"), "old content");
    const RunResult r = run({"pack", "--algo", "stored", "--chunk-size", "65535", "--run-after",
                             "SETUP.EXE", "out.exe", "in.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "Error: run-after: cumulative archive prefix (80056 bytes) exceeds the 65535 byte u16 "
        "run_after_offset ceiling \u2014 too many or too-large file entries to address the command "
        "via the on-disk u16 offset\n");
    EXPECT_EQ(slurp(path("out.exe")), "old content");
    EXPECT_EQ(names_in(root_), (Names{"in.bin", "out.exe"}));
}

TEST_F(Faults, PackToFullDeviceFailsOnTheStubWriteAndLeavesTheDevice)
{
    // A node of the /dev/full device of our own: were the writer ever to
    // remove its output after a failure, it would take only this one.
    const std::string dev = path("full");
    if (::mknod(dev.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    {
        const int fd = ::open(dev.c_str(), O_WRONLY);
        const bool full = fd >= 0 && ::write(fd, "x", 1) < 0 && errno == ENOSPC;
        if (fd >= 0)
            ::close(fd);
        if (!full)
            GTEST_SKIP() << "the device node does not act as /dev/full here";
    }
    spit(path("a.txt"), "hello\n");
    const RunResult r = run({"pack", "full", "a.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: No space left on device (os error 28)\n");
    struct stat after;
    ASSERT_EQ(::lstat(dev.c_str(), &after), 0) << "the output must not be removed";
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, ::makedev(1, 7));
}

TEST_F(Faults, PackWithNoFreeInodeFailsAtCreateAfterReadingInputs)
{
    spit(path("a.txt"), "hello\n");
    Tmpfs m(path("m"), "size=64k,nr_inodes=16");
    MOUNT_OR_SKIP(m);
    spit(path("m/old.exe"), "old content");
    m.use_up_inodes();
    // The new .EXE needs an inode of its own even where an old one stands.
    for (const char* output : {"m/out.exe", "m/old.exe"}) {
        SCOPED_TRACE(output);
        const RunResult r = run({"pack", output, "a.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, os_cause(std::string("create ") + output, "No space left on device", 28));
    }
    EXPECT_FALSE(exists(path("m/out.exe")));
    EXPECT_EQ(slurp(path("m/old.exe")), "old content");
}

TEST_F(Faults, PackIntoReadOnlyMountFailsAtCreate)
{
    spit(path("a.txt"), "hello\n");
    // Permission bits do not stop root; a read-only mount does.
    Tmpfs m(path("m"), "size=64k", MS_RDONLY);
    MOUNT_OR_SKIP(m);
    const RunResult r = run({"pack", "m/out.exe", "a.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, os_cause("create m/out.exe", "Read-only file system", 30));
    EXPECT_FALSE(exists(path("m/out.exe")));
}

TEST_F(Faults, PackOutputThatCannotBeAFileIsRefusedAndLeftAsItWas)
{
    spit(path("a.txt"), "hello\n");
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    spit(path("dir/keep"), "kept");

    struct Case {
        const char* output;
        std::string err;
    };
    const Case cases[] = {
        {"dir", os_cause("create dir", "Is a directory", 21)},
        {"missing/out.exe", os_cause("create missing/out.exe", "No such file or directory", 2)},
        // Not a missing path, so the canonical-path step already refuses it.
        {"a.txt/out.exe",
         "Error: canonicalize output a.txt/out.exe: Not a directory (os error 20)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult r = run({"pack", c.output, "a.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(is_dir(path("dir")));
    EXPECT_EQ(slurp(path("dir/keep")), "kept");
    EXPECT_FALSE(exists(path("missing")));
    EXPECT_EQ(slurp(path("a.txt")), "hello\n");
}

TEST_F(Faults, PackReadErrorNamesTheInputAndLeavesTheOldOutput)
{
    // Reading a process's own memory at offset 0 fails with EIO: a regular
    // file whose read itself fails, with no special file system needed.
    {
        const int fd = ::open("/proc/self/mem", O_RDONLY);
        char byte;
        const bool eio = fd >= 0 && ::read(fd, &byte, 1) < 0 && errno == EIO;
        if (fd >= 0)
            ::close(fd);
        if (!eio)
            GTEST_SKIP() << "/proc/self/mem does not fail with EIO here";
    }
    spit(path("a.txt"), "hello\n");
    spit(path("out.exe"), "old content");
    // A.TXT sorts before MEM, so one file has been read and encoded already.
    const RunResult r = run({"pack", "out.exe", "a.txt", "/proc/self/mem"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, os_cause("read /proc/self/mem", "Input/output error", 5));
    EXPECT_EQ(slurp(path("out.exe")), "old content")
        << "nothing may be written before every input is read";
}

// A file of that many bytes that holds no data: it costs no disk and reads
// as zeros, at the speed of the page cache.
void make_sparse(const std::string& path, uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// What the walk's sizes rule out is refused before any file is read: each
// run also names /proc/self/mem, whose read fails and whose entry (MEM)
// comes first, so a refusal after reading would be that read error.
TEST_F(Faults, PackRefusesWhatTheSizesRuleOutBeforeReadingAnyFile)
{
    {
        const int fd = ::open("/proc/self/mem", O_RDONLY);
        char byte;
        const bool eio = fd >= 0 && ::read(fd, &byte, 1) < 0 && errno == EIO;
        if (fd >= 0)
            ::close(fd);
        if (!eio)
            GTEST_SKIP() << "/proc/self/mem does not fail with EIO here";
    }
    constexpr uint64_t GIB = uint64_t{1} << 30;
    // The stub's size, from an archive of no files: stub, header, trailer.
    ASSERT_EQ(::mkdir(path("empty").c_str(), 0755), 0);
    ASSERT_EQ(run({"pack", "--algo", "stored", "probe.exe", "empty"}).status, 0);
    struct stat probe;
    ASSERT_EQ(::stat(path("probe.exe").c_str(), &probe), 0);
    const uint64_t stub = static_cast<uint64_t>(probe.st_size) - 25 - 8;
    spit(path("out.exe"), "old content");

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint64_t>> files;  // sparse, in the "in" folder
        Args options;
        std::string err;
    };
    const uint64_t two_gib_exe = stub + 25 + (16 + 9 + 4 * 32769 + 2 * GIB) + (16 + 4 + 4 + 0) + 8;
    const Case cases[] = {
        {"a 5 GiB file", {{"zbig.bin", 5 * GIB}}, {}, "Error: in/zbig.bin: file exceeds 4 GiB\n"},
        {"more chunks than a record counts",
         {{"zbig.bin", 65536}},
         {"--chunk-size", "1"},
         "Error: in/zbig.bin: file would need 65536 chunks; on-disk chunk_count is u16\n"},
        {"4 GiB in all, stored",
         {{"zbig1.bin", 3 * GIB}, {"zbig2.bin", 3 * GIB}},
         {"--algo", "stored", "--chunk-size", "65535"},
         "Error: archive payload exceeds 4 GiB (uncompressed 6442450944 / compressed "
         "6442450944)\n"},
        // 900 MiB is 57600 chunks of 16 KiB, within a record's count.
        {"4 GiB in all, coded",
         {{"zbig1.bin", 900 << 20},
          {"zbig2.bin", 900 << 20},
          {"zbig3.bin", 900 << 20},
          {"zbig4.bin", 900 << 20},
          {"zbig5.bin", 900 << 20}},
         {},
         "Error: archive payload exceeds 4 GiB (uncompressed 4718592000)\n"},
        {"a stored .EXE past 2 GiB",
         {{"zbig.bin", 2 * GIB}},
         {"--algo", "stored", "--chunk-size", "65535"},
         "Error: output .EXE is " + std::to_string(two_gib_exe) +
             " bytes; DOS lseek caps at 2 GiB\n"},
    };
    ASSERT_EQ(::mkdir(path("in").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : names_in(path("in")))
            ::unlink(path("in/" + name).c_str());
        for (const auto& [name, size] : c.files)
            make_sparse(path("in/" + name), size);
        Args args{"pack"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"out.exe", "/proc/self/mem", "in"});
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(slurp(path("out.exe")), "old content");
}

// --- unpack -------------------------------------------------------------

TEST_F(Faults, UnpackOnFullDiskKeepsEarlierFilesAndTheOldFileOfTheFailingOne)
{
    make_three_entry_archive();
    // A.BIN fits, B.BIN does not.
    Tmpfs m(path("m"), "size=64k");
    MOUNT_OR_SKIP(m);
    ASSERT_EQ(::mkdir(path("m/out").c_str(), 0755), 0);
    spit(path("m/out/B.BIN"), "old B");
    const RunResult r = run({"unpack", "arc.exe", "-d", "m/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, os_cause("write m/out/B.BIN", "No space left on device", 28));

    EXPECT_EQ(slurp(path("m/out/A.BIN")), a_);
    EXPECT_EQ(slurp(path("m/out/B.BIN")), "old B") << "the failing entry's old file stays whole";
    EXPECT_EQ(names_in(path("m/out")), (Names{"A.BIN", "B.BIN"}))
        << "no temporary file, no later entry";
}

TEST_F(Faults, UnpackWithNoFreeInodeStopsAtTheEntryThatCannotBeCreated)
{
    make_three_entry_archive();
    Tmpfs m(path("m"), "size=1m,nr_inodes=16");
    MOUNT_OR_SKIP(m);
    ASSERT_EQ(::mkdir(path("m/out").c_str(), 0755), 0);
    const int made = m.use_up_inodes();
    ASSERT_GT(made, 0);
    m.free_inode(made - 1);  // room for A.BIN only
    const RunResult r = run({"unpack", "arc.exe", "-d", "m/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, os_cause("write m/out/B.BIN", "No space left on device", 28));
    EXPECT_EQ(slurp(path("m/out/A.BIN")), a_);
    EXPECT_FALSE(exists(path("m/out/B.BIN")));
    EXPECT_FALSE(exists(path("m/out/C.BIN")));
}

TEST_F(Faults, UnpackIntoReadOnlyMountFailsAtTheFirstWriteOrTheDirectory)
{
    make_three_entry_archive();
    Tmpfs m(path("m"), "size=64k", MS_RDONLY);
    MOUNT_OR_SKIP(m);

    // The existing directory is accepted; its first file cannot be made.
    RunResult r = run({"unpack", "arc.exe", "-d", "m"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, os_cause("write m/A.BIN", "Read-only file system", 30));

    r = run({"unpack", "arc.exe", "-d", "m/sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, os_cause("create m/sub", "Read-only file system", 30));
    EXPECT_FALSE(exists(path("m/A.BIN")));
    EXPECT_FALSE(exists(path("m/sub")));
}

TEST_F(Faults, UnpackDestThatCannotBeADirectoryFailsBeforeAnyEntry)
{
    make_three_entry_archive();
    spit(path("plain"), "plain file");
    const std::string long_name(300, 'x');

    struct Case {
        std::string dest;
        std::string err;
    };
    const Case cases[] = {
        {"plain", os_cause("create plain", "File exists", 17)},
        {"plain/sub", os_cause("create plain/sub", "Not a directory", 20)},
        // The failure is at the last level: the context still names the
        // whole dest, and the parents made on the way stay.
        {"new/deeper/" + long_name,
         os_cause("create new/deeper/" + long_name, "File name too long", 36)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest.substr(0, 20));
        const RunResult r = run({"unpack", "arc.exe", "-d", c.dest});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(slurp(path("plain")), "plain file");
    EXPECT_TRUE(is_dir(path("new/deeper")));
    EXPECT_FALSE(exists(path("A.BIN")));
    EXPECT_FALSE(exists(path("new/deeper/A.BIN")));
}

TEST_F(Faults, UnpackEntryNamedLikeAnExistingDirectoryStopsThere)
{
    make_three_entry_archive();
    ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("out/B.BIN").c_str(), 0755), 0);
    spit(path("out/B.BIN/inside"), "untouched");
    // Longer than the entry, so a missing truncation would show.
    spit(path("out/A.BIN"), std::string(20000, 'o'));

    const RunResult r = run({"unpack", "arc.exe", "-d", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, os_cause("write out/B.BIN", "Is a directory", 21));
    EXPECT_EQ(slurp(path("out/A.BIN")), a_) << "an earlier entry is replaced in place";
    EXPECT_EQ(slurp(path("out/B.BIN/inside")), "untouched");
    EXPECT_FALSE(exists(path("out/C.BIN")));
}

// --- out of memory ------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// A stored archive of one entry, BIG.BIN, in `chunks` chunks of 65535 zero
// bytes that the reader must all hold; or, with `payload` false, chunks
// that carry nothing and only declare their 65535 bytes.
void write_zero_archive(const std::string& path, size_t chunks, bool payload)
{
    ombre::Archive a;
    a.algorithm = static_cast<uint8_t>(ombre::Algo::stored);
    ombre::FileEntry e;
    e.name = std::string("BIG.BIN") + '\0';
    e.chunks.assign(chunks, ombre::Chunk{payload ? ombre::Bytes(65535, 0) : ombre::Bytes{}, 65535});
    a.files.push_back(std::move(e));
    ombre::Bytes stub(64, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    ombre::Status st = ombre::write_sfx(path, stub, a);
    ASSERT_TRUE(st.ok()) << st.error().what();
}

// Each command runs under an address-space ceiling that the named bytes do
// not fit in; the allocation that fails must end in the report, not an
// abort, and leave no output behind.
TEST_F(Faults, OutOfMemoryIsReportedAndLeavesNoOutput)
{
    if (UNDER_ADDRESS_SANITIZER)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
    // 4096 chunks declaring 65535 bytes each: a 16 KiB archive whose entry
    // asks for 256 MiB, the largest the cap lets through.
    write_zero_archive(path("declares.exe"), 4096, false);
    write_zero_archive(path("big.exe"), 768, true);  // 48 MiB of payload
    {
        const int fd = ::open(path("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 250 << 20), 0);  // sparse: costs no disk
        ::close(fd);
    }
    spit(path("out.exe"), "old content");

    constexpr uint64_t MIB = 1 << 20;
    struct Case {
        const char* what;
        Args args;
        uint64_t address_space;
    };
    const Case cases[] = {
        {"unpack of an entry declaring 256 MiB",
         {"unpack", "declares.exe", "-d", "dest1"},
         200000 * 1024},
        {"unpack of an archive larger than memory", {"unpack", "big.exe", "-d", "dest2"}, 32 * MIB},
        {"inspect of an archive larger than memory", {"inspect", "big.exe"}, 32 * MIB},
        // Only a batch of the 250 MiB input is held at a time; its stored
        // copy does not fit.
        {"pack of an input larger than memory",
         {"pack", "--algo", "stored", "--chunk-size", "65535", "out.exe", "big.bin"},
         200000 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunSetup setup;
        setup.cwd = root_;
        setup.limits = {{RLIMIT_AS, c.address_space}};
        const RunResult r = run_ombrefold(c.args, setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: out of memory\n");
    }
    EXPECT_EQ(names_in(path("dest1")), Names{}) << "the destination is made before the entry";
    EXPECT_FALSE(exists(path("dest2")));
    EXPECT_EQ(slurp(path("out.exe")), "old content");
    EXPECT_EQ(names_in(root_), (Names{"big.bin", "big.exe", "declares.exe", "dest1", "out.exe"}));
}

}  // namespace
}  // namespace ombre
