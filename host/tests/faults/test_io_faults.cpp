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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "faults/supervised_run.h"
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
        "warning: run-after program 'SETUP.EXE' is not among the packed files, and DOS searches no "
        "PATH for it; it starts only if the extraction folder already holds it\n"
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

// Reading /proc/self/mem at offset 0 fails (EIO), so an input read before
// the output is checked would show as that read error instead.
TEST_F(Faults, PackOutputThatCannotBeAFileIsRefusedBeforeAnyInputIsRead)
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
        {"dir/", os_cause("create dir/", "Is a directory", 21)},
        {"missing/out.exe", os_cause("create missing/out.exe", "No such file or directory", 2)},
        {"missing/deeper/out.exe",
         os_cause("create missing/deeper/out.exe", "No such file or directory", 2)},
        // Not a missing path, so the canonical-path step already refuses it.
        {"a.txt/out.exe",
         "Error: canonicalize output a.txt/out.exe: Not a directory (os error 20)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult r = run({"pack", c.output, "a.txt", "/proc/self/mem"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(is_dir(path("dir")));
    EXPECT_EQ(slurp(path("dir/keep")), "kept");
    EXPECT_FALSE(exists(path("missing")));
    EXPECT_EQ(slurp(path("a.txt")), "hello\n");
}

// Reading a process's own memory at offset 0 fails with EIO: a regular
// file whose read itself fails, with no special file system needed.
bool self_mem_read_fails()
{
    const int fd = ::open("/proc/self/mem", O_RDONLY);
    char byte;
    const bool eio = fd >= 0 && ::read(fd, &byte, 1) < 0 && errno == EIO;
    if (fd >= 0)
        ::close(fd);
    return eio;
}

TEST_F(Faults, PackReadErrorNamesTheInputAndLeavesTheOldOutput)
{
    if (!self_mem_read_fails())
        GTEST_SKIP() << "/proc/self/mem does not fail with EIO here";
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

// Permission bits do not stop root, so as root the program runs as nobody.
TEST_F(Faults, PackIntoWhatItMayNotWriteIsRefusedBeforeAnyInputIsRead)
{
    const unsigned id = ::geteuid() == 0 ? 65534 : ::geteuid();
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    spit(path("a.txt"), "hello\n");
    ASSERT_EQ(::mkdir(path("ro").c_str(), 0755), 0);
    spit(path("ro/old.exe"), "old content");
    ASSERT_EQ(::chmod(path("ro/old.exe").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);
    spit(path("locked.exe"), "locked content");
    ASSERT_EQ(::chmod(path("locked.exe").c_str(), 0444), 0);
    if (id == 65534) {
        ASSERT_EQ(::chown(root_.c_str(), id, id), 0) << "the folder of locked.exe is theirs";
    }

    const char* outputs[] = {"ro/out.exe", "ro/old.exe", "locked.exe"};
    for (const char* output : outputs) {
        SCOPED_TRACE(output);
        RunSetup setup;
        setup.cwd = root_;
        setup.run_as_id = id;
        const RunResult r = run_ombrefold({"pack", output, "a.txt", "/proc/self/mem"}, setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, os_cause(std::string("create ") + output, "Permission denied", 13));
    }
    EXPECT_EQ(names_in(path("ro")), Names{"old.exe"});
    EXPECT_EQ(slurp(path("ro/old.exe")), "old content");
    EXPECT_EQ(slurp(path("locked.exe")), "locked content");
}

// An existing output that lies among the inputs and that this tool did not
// write is a source file named by a slip; refusing leaves it, and writes
// nothing. An earlier archive there is packed over as ever.
TEST_F(Faults, PackRefusesToOverwriteASourceNamedAsTheOutput)
{
    ASSERT_EQ(::mkdir(path("src").c_str(), 0755), 0);
    spit(path("src/main.c"), "int main() {}\n");
    spit(path("src/util.c"), "int util;\n");
    ASSERT_EQ(::mkdir(path("g").c_str(), 0755), 0);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        spit(path("g/") + name, name);
    ASSERT_EQ(::symlink("src", path("srclink").c_str()), 0);

    const std::string refusal =
        ": not an archive of this tool, and it lies among the inputs; refusing to overwrite what "
        "may be a source file (output name left out?)\n";
    struct Case {
        const char* what;
        Args args;
        std::string err;
    };
    const Case cases[] = {
        {"output name left out", {"pack", "src/main.c", "src"}, "Error: src/main.c" + refusal},
        {"below a directory operand further up",
         {"pack", "src/main.c", "."},
         "Error: src/main.c" + refusal},
        {"a glob's first match: pack g/*",
         {"pack", "g/a.txt", "g/b.txt", "g/c.txt"},
         "Error: g/a.txt" + refusal},
        {"the operand is a link to the folder",
         {"pack", "src/main.c", "srclink"},
         "warning: 'srclink' skipped: a symbolic link (pack follows no links)\n"
         "Error: src/main.c" +
             refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(slurp(path("src/main.c")), "int main() {}\n");
    EXPECT_EQ(slurp(path("g/a.txt")), "a.txt");
    EXPECT_EQ(names_in(path("src")), (Names{"main.c", "util.c"}));
    EXPECT_EQ(names_in(path("g")), (Names{"a.txt", "b.txt", "c.txt"}));

    // Earlier archives inside the input folder: a sound one, one with a
    // record damaged since, and one larger than the reader takes. The last
    // two Archive::read refuses; their trailer and header alone say whose
    // they are. Each is skipped by the walk and packed over.
    ASSERT_EQ(run({"pack", "earlier.exe", "src/main.c"}).status, 0);
    const std::string earlier = slurp(path("earlier.exe"));
    std::string damaged = earlier;
    damaged[damaged.find("MAIN.C")] = '*';
    for (const char* dir : {"sound", "damaged", "huge"}) {
        ASSERT_EQ(::mkdir(path(dir).c_str(), 0755), 0);
        spit(path(dir) + "/main.c", "int main() {}\n");
    }
    spit(path("sound/old.exe"), earlier);
    spit(path("damaged/old.exe"), damaged);
    spit(path("huge/old.exe"), earlier.substr(0, earlier.size() - 8));
    {
        const int fd = ::open(path("huge/old.exe").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const off_t end = off_t{600} << 20;  // sparse: costs no disk
        ASSERT_EQ(::pwrite(fd, earlier.data() + earlier.size() - 8, 8, end), 8);
        ::close(fd);
    }
    EXPECT_FALSE(Archive::read(path("damaged/old.exe")).ok());
    EXPECT_FALSE(Archive::read(path("huge/old.exe")).ok());
    for (const char* output : {"sound/old.exe", "damaged/old.exe", "huge/old.exe"}) {
        SCOPED_TRACE(output);
        const std::string dir = std::string(output).substr(0, std::string(output).find('/'));
        const RunResult r = run({"pack", output, dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Result<Archive> a = Archive::read(path(output));
        ASSERT_TRUE(a.ok()) << a.error().what();
        EXPECT_EQ(a->files.size(), 1u) << "main.c alone";
    }
}

// A host file name is the file maker's choice: its newline must not start a
// line of its own, its ESC must not reach the terminal.
TEST_F(Faults, HostNamesInWarningsAndErrorsAreEscaped)
{
    ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
    spit(path("d/x\nError: forged\x1b[2J.txt"), "x");
    ASSERT_EQ(::mkdir(path("dev").c_str(), 0755), 0);
    spit(path("dev/con.t\x1bx"), "x");

    struct Case {
        Args args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"pack", "out.exe", "d"},
         0,
         "warning: 'x\\x0aError: forged\\x1b[2J.txt' stored as 'X_ERROR_.TXT' (8.3 mangling)\n"},
        {{"pack", "out.exe", "missing\nError: forged\x1b[2J"},
         1,
         os_cause("stat missing\\x0aError: forged\\x1b[2J", "No such file or directory", 2)},
        {{"pack", "out.exe", "dev"},
         1,
         "Error: dev/con.t\\x1bx: mangles to 'CON.T_X', a reserved DOS device name; rename the "
         "source file (e.g. add a prefix) and retry.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    }
}

// Each operand pack leaves out draws one warning naming it, and an archive
// with nothing in it says so; the run still succeeds.
TEST_F(Faults, PackNamesEveryOperandItLeavesOut)
{
    spit(path("a.txt"), "a");
    ASSERT_EQ(::symlink("a.txt", path("alink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(path("empty").c_str(), 0755), 0);

    const std::string link = "' skipped: a symbolic link (pack follows no links)\n";
    const std::string special =
        "' skipped: not a regular file or directory (device, FIFO or socket)\n";
    const std::string none = "warning: no regular file among the inputs; the archive holds no "
                             "files\n";
    struct Case {
        Args inputs;
        std::string err;
        size_t files;
    };
    const Case cases[] = {
        {{"alink", "a.txt"}, "warning: 'alink" + link, 1},
        {{"dangling"}, "warning: 'dangling" + link + none, 0},
        {{"fifo", "a.txt"}, "warning: 'fifo" + special, 1},
        {{"/dev/null"}, "warning: '/dev/null" + special + none, 0},
        {{"empty"}, none, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        Args args = {"pack", "out.exe"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        Result<Archive> a = Archive::read(path("out.exe"));
        ASSERT_TRUE(a.ok()) << a.error().what();
        EXPECT_EQ(a->files.size(), c.files);
    }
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
    if (!self_mem_read_fails())
        GTEST_SKIP() << "/proc/self/mem does not fail with EIO here";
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

// --- self-replacement ---------------------------------------------------

// The installer pattern: the archive holds an entry named as the archive,
// and is unpacked where it stands. The entry would replace the archive.
TEST_F(Faults, UnpackRefusesToReplaceTheArchiveItReads)
{
    ASSERT_EQ(::mkdir(path("dist").c_str(), 0755), 0);
    spit(path("dist/SETUP.EXE"), "new");
    spit(path("dist/README.TXT"), "read me");
    RunResult r = run({"pack", "--run-after", "SETUP.EXE /Q", "setup.exe", "dist"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(::mkdir(path("x").c_str(), 0755), 0);
    const std::string archive = slurp(path("setup.exe"));
    spit(path("x/SETUP.EXE"), archive);

    RunSetup in_x;
    in_x.cwd = path("x");
    r = run_ombrefold({"unpack", "SETUP.EXE"}, in_x);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: SETUP.EXE: refusing to replace ./SETUP.EXE, the archive being unpacked\n");
    EXPECT_EQ(slurp(path("x/SETUP.EXE")), archive);
    EXPECT_EQ(names_in(path("x")), Names{"SETUP.EXE"}) << "README.TXT comes first and must not";
}

// --- temporary files, signals, file-size limits --------------------------

using test::is_temporary_name;
using test::run_supervised;
using test::SupervisedResult;
using test::SupervisedSetup;
using test::SyscallEntry;
using test::Traced;

#define TRACED_OR_SKIP(r)                                                                          \
    do {                                                                                           \
        if (!(r).traced)                                                                           \
            GTEST_SKIP() << "this system allows no ptrace";                                        \
    } while (0)

bool is_rename(uint64_t nr)
{
    return nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2;
}

// The path a rename moves away from.
std::string rename_source(const SyscallEntry& e)
{
    return e.string_at(e.nr == SYS_rename ? e.args[0] : e.args[1]);
}

// The target a temporary name stands for: ".A.BIN.<hex>.tmp" -> "A.BIN".
std::string target_of(const std::string& temp)
{
    const std::string name = temp.substr(temp.rfind('/') + 1);
    return name.substr(1, name.size() - 1 - 21);
}

struct Stat {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

Stat stat_of(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

Names temporaries_in(const std::string& dir)
{
    Names found;
    for (const std::string& name : names_in(dir))
        if (is_temporary_name(name))
            found.push_back(name);
    return found;
}

// The temporary file is its creator's alone (0600) from its first byte to
// the end of its content, under any umask; only just before the rename does
// it take its final mode and owner: what a plain create would give, or the
// mode and owner of the file it replaces. Looked at while the process
// stands still at its first write into the file and at the rename.
TEST_F(Faults, TemporaryFileIsPrivateUntilJustBeforeTheRename)
{
    spit(path("one.bin"), noise(5000, 3));
    ASSERT_EQ(run({"pack", "one.exe", "one.bin"}).status, 0);
    const uid_t me = ::getuid();
    const bool root = me == 0;
    constexpr uid_t OTHER = 4321;

    struct Case {
        const char* what;
        mode_t umask;
        Args args;
        std::string target;
        int existing_mode;  // -1: nothing stands at the target
        bool other_owner;   // the existing file belongs to another user
        mode_t final_mode;
    };
    const Case cases[] = {
        {"unpack of a new file, umask 000",
         0,
         {"unpack", "one.exe", "-d", "u1"},
         "u1/ONE.BIN",
         -1,
         false,
         0666},
        {"unpack of a new file, umask 027",
         027,
         {"unpack", "one.exe", "-d", "u2"},
         "u2/ONE.BIN",
         -1,
         false,
         0640},
        {"unpack over a 0604 file, umask 000",
         0,
         {"unpack", "one.exe", "-d", "u3"},
         "u3/ONE.BIN",
         0604,
         false,
         0604},
        {"unpack over another user's 0640 file",
         022,
         {"unpack", "one.exe", "-d", "u4"},
         "u4/ONE.BIN",
         0640,
         true,
         0640},
        {"pack of a new output, umask 000",
         0,
         {"pack", "p1/out.exe", "one.bin"},
         "p1/out.exe",
         -1,
         false,
         0666},
        {"pack over a 0640 output, umask 022",
         022,
         {"pack", "p2/out.exe", "one.bin"},
         "p2/out.exe",
         0640,
         false,
         0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_owner && !root)
            continue;  // only root can hand a file to another user
        const std::string dir = path(c.target.substr(0, c.target.find('/')));
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        if (c.existing_mode >= 0) {
            spit(path(c.target), "old");
            ASSERT_EQ(::chmod(path(c.target).c_str(), static_cast<mode_t>(c.existing_mode)), 0);
            if (c.other_owner) {
                ASSERT_EQ(::chown(path(c.target).c_str(), OTHER, OTHER), 0);
            }
        }

        std::string temp;
        Stat writing, renaming;
        SupervisedSetup setup;
        setup.cwd = root_;
        setup.umask = c.umask;
        const SupervisedResult r = run_supervised(c.args, setup, [&](const SyscallEntry& e) {
            if (temp.empty() && e.nr == SYS_write && is_temporary_name(e.fd_path(e.args[0]))) {
                temp = e.fd_path(e.args[0]);
                writing = stat_of(temp);
            }
            if (!temp.empty() && is_rename(e.nr) &&
                rename_source(e) == temp.substr(root_.size() + 1)) {
                renaming = stat_of(temp);
                return Traced::detach;
            }
            return Traced::keep;
        });
        TRACED_OR_SKIP(r);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        ASSERT_FALSE(temp.empty()) << "no write into a temporary file was seen";
        EXPECT_EQ(writing.mode, 0600u);
        EXPECT_EQ(writing.uid, me);
        EXPECT_EQ(renaming.mode, c.final_mode);
        EXPECT_EQ(renaming.uid, c.other_owner ? OTHER : me);
        const Stat final = stat_of(path(c.target));
        EXPECT_EQ(final.mode, c.final_mode);
        EXPECT_EQ(final.uid, c.other_owner ? OTHER : me);
        EXPECT_EQ(temporaries_in(dir), Names{});
    }
}

// SIGINT, SIGTERM and SIGHUP end a run with that signal's own status, and
// the temporary file goes with it: while unpack writes an entry, while it
// reads and decodes the rest of it with the file half written, with the
// file complete just before its rename, and while pack writes or flushes
// its output. What stood at the target stays as it was. A signal the run
// was started with ignored (nohup) stays ignored.
TEST_F(Faults, SignalEndsTheRunAndLeavesNoTemporaryFile)
{
    // BIG.BIN spans several output windows, so unpack reads on after its
    // first write.
    const std::string big = noise(3 << 20, 4);
    ASSERT_EQ(::mkdir(path("src").c_str(), 0755), 0);
    spit(path("src/big.bin"), big);
    spit(path("src/small.bin"), "small");
    ASSERT_EQ(run({"pack", "--algo", "stored", "--chunk-size", "65535", "big.exe", "src"}).status,
              0);

    enum class At { first_write, read_after_write, chmod, fsync };
    struct Case {
        const char* what;
        int signal;
        At at;
        bool pack;
        bool ignored_at_start;
    };
    const Case cases[] = {
        {"SIGINT while unpack writes", SIGINT, At::first_write, false, false},
        {"SIGTERM while unpack decodes into a half-written file", SIGTERM, At::read_after_write,
         false, false},
        {"SIGHUP with the file complete, before its rename", SIGHUP, At::chmod, false, false},
        {"SIGINT while pack writes", SIGINT, At::first_write, true, false},
        {"SIGTERM while pack flushes", SIGTERM, At::fsync, true, false},
        {"SIGHUP ignored from the start, as under nohup", SIGHUP, At::first_write, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = path("out");
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        spit(path("out/BIG.BIN"), "old big");
        spit(path("out/old.exe"), "old exe");
        const Args args = c.pack ? Args{"pack", "--algo", "stored", "out/old.exe", "src"}
                                 : Args{"unpack", "big.exe", "-d", "out"};

        bool written = false, sent = false;
        SupervisedSetup setup;
        setup.cwd = root_;
        if (c.ignored_at_start)
            setup.ignored_signals = {c.signal};
        const SupervisedResult r = run_supervised(args, setup, [&](const SyscallEntry& e) {
            if (sent)
                return Traced::keep;
            const bool on_temp = is_temporary_name(e.fd_path(e.args[0]));
            bool now = false;
            switch (c.at) {
            case At::first_write: now = e.nr == SYS_write && on_temp; break;
            case At::read_after_write:
                written = written || (e.nr == SYS_write && on_temp);
                now = written && e.nr == SYS_pread64;
                break;
            case At::chmod: now = e.nr == SYS_fchmod && on_temp; break;
            case At::fsync: now = e.nr == SYS_fsync && on_temp; break;
            }
            if (!now)
                return Traced::keep;
            sent = true;
            ::kill(e.pid, c.signal);
            return c.ignored_at_start ? Traced::detach : Traced::keep;
        });
        TRACED_OR_SKIP(r);
        EXPECT_TRUE(sent) << "the moment never came";
        EXPECT_EQ(temporaries_in(dir), Names{});
        if (c.ignored_at_start) {
            EXPECT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(slurp(path("out/BIG.BIN")), big);
            EXPECT_EQ(slurp(path("out/SMALL.BIN")), "small");
        } else {
            EXPECT_EQ(r.signal, c.signal) << "exit status " << r.exit_status << ": " << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(names_in(dir), (Names{"BIG.BIN", "old.exe"}));
            EXPECT_EQ(slurp(path("out/BIG.BIN")), "old big");
            EXPECT_EQ(slurp(path("out/old.exe")), "old exe");
        }
        std::filesystem::remove_all(dir);
    }
}

// A file-size limit (ulimit -f) is one more write error: the report, status
// 1, no temporary file, and what stood at the target as it was. The run is
// started as a shell starts it, SIGXFSZ at its default action, which would
// end the process.
TEST_F(Faults, FileSizeLimitIsAWriteErrorThatLeavesNoTemporaryFile)
{
    make_three_entry_archive();
    ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
    spit(path("out/B.BIN"), "old B");
    spit(path("in.bin"), noise(100000, 5));
    spit(path("old.exe"), "old exe");

    SupervisedSetup setup;
    setup.cwd = root_;
    setup.limits = {{RLIMIT_FSIZE, 50000}};  // A.BIN fits, B.BIN does not
    SupervisedResult r = run_supervised({"unpack", "arc.exe", "-d", "out"}, setup);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, os_cause("write out/B.BIN", "File too large", 27));
    EXPECT_EQ(slurp(path("out/A.BIN")), a_);
    EXPECT_EQ(slurp(path("out/B.BIN")), "old B");
    EXPECT_EQ(names_in(path("out")), (Names{"A.BIN", "B.BIN"}));

    r = run_supervised({"pack", "--algo", "stored", "old.exe", "in.bin"}, setup);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error: File too large (os error 27)\n");
    EXPECT_EQ(slurp(path("old.exe")), "old exe");
    EXPECT_EQ(temporaries_in(root_), Names{});
}

// unpack puts a file on the device before it takes an existing file's
// place, and only then: a new name has nothing to lose in a crash. pack
// flushes its output whatever stood there.
TEST_F(Faults, FlushBeforeRenameOnlyWhereAFileIsReplaced)
{
    make_three_entry_archive();
    ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
    spit(path("out/B.BIN"), "old B");
    spit(path("in.bin"), "in");

    struct Case {
        const char* what;
        Args args;
        int renames;  // the last one ends the trace
        Names events;
    };
    const Case cases[] = {
        {"unpack over B.BIN only",
         {"unpack", "arc.exe", "-d", "out"},
         3,
         {"rename A.BIN", "fsync B.BIN", "rename B.BIN", "rename C.BIN"}},
        {"pack of a new output",
         {"pack", "new.exe", "in.bin"},
         1,
         {"fsync new.exe", "rename new.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Names events;
        int renames = 0;
        SupervisedSetup setup;
        setup.cwd = root_;
        const SupervisedResult r = run_supervised(c.args, setup, [&](const SyscallEntry& e) {
            if (e.nr == SYS_fsync && is_temporary_name(e.fd_path(e.args[0])))
                events.push_back("fsync " + target_of(e.fd_path(e.args[0])));
            if (is_rename(e.nr) && is_temporary_name(rename_source(e))) {
                events.push_back("rename " + target_of(rename_source(e)));
                if (++renames == c.renames)
                    return Traced::detach;
            }
            return Traced::keep;
        });
        TRACED_OR_SKIP(r);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(events, c.events);
    }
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
// bytes; or, with `payload` false, chunks that carry nothing and only
// declare their 65535 bytes.
void write_zero_archive(const std::string& path, size_t chunks, bool payload)
{
    ombre::Archive a;
    a.algorithm = static_cast<uint8_t>(ombre::Algo::stored);
    ombre::FileEntry e;
    e.name = std::string("BIG.BIN") + '\0';
    e.chunks.assign(chunks, ombre::Chunk{payload ? ombre::Bytes(65535, 0) : ombre::Bytes{}, 65535});
    if (payload) {
        const ombre::Bytes zeros(65535, 0);
        for (size_t i = 0; i < chunks; ++i)
            e.crc32 = ombre::crc32_update(e.crc32, zeros.data(), zeros.size());
    }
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
    EXPECT_EQ(slurp(path("out.exe")), "old content");
    EXPECT_EQ(names_in(root_), (Names{"big.bin", "big.exe", "out.exe"}));
}

// unpack holds one chunk and one output window, whatever the archive and
// its entries declare: under the ceiling that inspect's whole-archive read
// does not fit in, a 48 MiB entry comes out whole, and an entry declaring
// 256 MiB is refused for what it is, not for the memory it asks for.
TEST_F(Faults, UnpackMemoryDoesNotGrowWithTheArchiveOrTheEntry)
{
    if (UNDER_ADDRESS_SANITIZER)
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
    write_zero_archive(path("big.exe"), 768, true);
    // 4096 chunks declaring 65535 bytes each: a 16 KiB archive whose entry
    // declares 256 MiB, the largest the cap lets through.
    write_zero_archive(path("declares.exe"), 4096, false);

    RunSetup setup;
    setup.cwd = root_;
    setup.limits = {{RLIMIT_AS, 32 << 20}};
    RunResult r = run_ombrefold({"unpack", "big.exe", "-d", "big"}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(path("big/BIG.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 768 * 65535);

    r = run_ombrefold({"unpack", "declares.exe", "-d", "declares"}, setup);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: BIG.BIN: stored chunk size mismatch (0 vs declared 65535)\n");
    EXPECT_EQ(names_in(path("declares")), Names{});
}

}  // namespace
}  // namespace ombre
