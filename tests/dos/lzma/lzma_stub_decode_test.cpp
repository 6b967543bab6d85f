// Tests of the lzma stub's 16-bit LZMA decoder against liblzma, the reference
// MicroLZMA encoder and decoder. The decoder runs alone on the DOS harness's
// machine (the flat image of lzma_entry.asm, called with dosh::CallFlat);
// every data read and write is checked against the buffers the decoder may
// touch, and the run is bounded by an instruction budget so a looping
// decoder fails instead of hanging.
// Two further tests run under DOSBox on an emulated 386, through the shared
// runner: the decoder in a small DOS program, and the real lzma stub built
// from stubs/stub.asm.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/stub_buffers.h"
#include "flat_call.h"
#include "support/scratch_dir.h"
#include "support/test_bytes.h"
#include "machine.h"
#include "symbol_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
using ombre::test::random_bytes;

// Emulated segment 0 layout; the image is loaded at 0x100 like a .COM file.
constexpr uint32_t kLoad = 0x100;
constexpr uint32_t kSrc = 0x5000;
constexpr uint32_t kDst = 0x9800;
constexpr uint32_t kStackLow = 0xFF00;
constexpr uint32_t kStackTop = 0xFFF0;
constexpr uint64_t kInsnBudget = 40'000'000;
constexpr size_t kMaxCsize = ombre::G_LZMA_SRC_BYTES;
constexpr size_t kMaxUsize = ombre::G_DST_BYTES;

Bytes read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes corpus_piece(const char* name, size_t offset, size_t len)
{
    Bytes all = read_file(fs::path(OMBREFOLD_SHARED_DIR) / "corpus" / name);
    EXPECT_GE(all.size(), offset + len) << name;
    if (all.size() < offset + len)
        return {};
    return Bytes(all.begin() + offset, all.begin() + offset + len);
}

Bytes encode(const Bytes& in, uint32_t lc = 3, uint32_t lp = 0, uint32_t pb = 2)
{
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    o.dict_size = 16384;
    o.lc = lc;
    o.lp = lp;
    o.pb = pb;
    o.mode = LZMA_MODE_NORMAL;
    o.mf = LZMA_MF_BT4;
    o.nice_len = 64;
    o.depth = 48;
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_microlzma_encoder(&s, &o) != LZMA_OK) {
        ADD_FAILURE() << "encoder init";
        return {};
    }
    Bytes out(in.size() + in.size() / 2 + 64);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    EXPECT_EQ(r, LZMA_STREAM_END);
    EXPECT_EQ(s.total_in, in.size());
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

// liblzma's verdict: the output when the payload decodes to exactly usize
// bytes using all of it.
std::optional<Bytes> ref_decode(const Bytes& payload, size_t usize)
{
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_microlzma_decoder(&s, payload.size(), usize, 1, 16384) != LZMA_OK)
        return std::nullopt;
    Bytes out(usize);
    s.next_in = payload.data();
    s.avail_in = payload.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    bool ok = r == LZMA_STREAM_END && s.total_in == payload.size() && s.total_out == usize;
    lzma_end(&s);
    if (!ok)
        return std::nullopt;
    return out;
}

struct Image {
    Bytes bin;
    uint16_t bss_start = 0, bss_end = 0, done = 0;
};

const Image& image()
{
    static Image img = [] {
        Image i;
        i.bin = read_file(LZMA_ENTRY_BIN);
        if (i.bin.size() >= 10) {
            auto w = [&](size_t o) { return static_cast<uint16_t>(i.bin[o] | i.bin[o + 1] << 8); };
            i.bss_start = w(2);
            i.bss_end = w(4);
            i.done = w(6);
        }
        return i;
    }();
    return img;
}

struct Outcome {
    bool finished = false;  // returned to the caller within the budget
    bool cf = true;
    std::string fault;  // first access outside the allowed buffers
    Bytes out;
    uint64_t insns = 0;
};

// One call of the decoder on the harness's machine: the payload at kSrc,
// room for usize bytes at kDst, the BSS and the stack; nothing else may be
// read or written.
Outcome run_decoder(const Bytes& payload, uint32_t usize, bool count = false)
{
    const Image& img = image();
    dosh::Machine m;
    m.write(0, Bytes(0x10000, 0xCC));
    m.write(kLoad, img.bin);
    m.write(kSrc, payload);
    const uint32_t csize = static_cast<uint32_t>(payload.size());
    dosh::FlatCall call;
    call.entry = kLoad + 10;
    call.stop_at = img.done;
    // Junk in the high halves and DF set: the decoder must not rely on either.
    call.registers = {{UC_X86_REG_DS, 0},
                      {UC_X86_REG_ES, 0},
                      {UC_X86_REG_SS, 0},
                      {UC_X86_REG_ESI, 0xDEAD0000 | kSrc},
                      {UC_X86_REG_EDI, 0xBEEF0000 | kDst},
                      {UC_X86_REG_ECX, 0x12340000 | csize},
                      {UC_X86_REG_EDX, 0x56780000 | usize},
                      {UC_X86_REG_ESP, kStackTop},
                      {UC_X86_REG_EBP, 0x9ABC1234},
                      {UC_X86_REG_EAX, 0xFFFFFFFF},
                      {UC_X86_REG_EBX, 0x87654321},
                      {UC_X86_REG_EFLAGS, 0x402}};
    call.writable = {{img.bss_start, img.bss_end}, {kDst, kDst + usize}, {kStackLow, kStackTop}};
    call.readable = {{kSrc, kSrc + csize}};
    call.max_instructions = kInsnBudget;
    call.count_instructions = count;
    const dosh::FlatCallResult done = dosh::CallFlat(m, call);
    Outcome r;
    r.fault = done.failure;
    r.finished = done.reached_stop && m.reg(UC_X86_REG_SP) == kStackTop;
    r.cf = m.carry();
    r.insns = done.instructions;
    if (r.finished && !r.cf) {
        r.out.resize(usize);
        m.read(kDst, r.out);
    }
    return r;
}

// The decoder must end (not loop), stay in bounds, and reach liblzma's verdict.
void expect_like_liblzma(const Bytes& payload, uint32_t usize, const std::string& what)
{
    SCOPED_TRACE(what + ", csize " + std::to_string(payload.size()) + ", usize " +
                 std::to_string(usize));
    Outcome r = run_decoder(payload, usize);
    ASSERT_EQ(r.fault, "");
    ASSERT_TRUE(r.finished) << "did not return within the instruction budget";
    std::optional<Bytes> ref = ref_decode(payload, usize);
    ASSERT_EQ(!r.cf, ref.has_value()) << "verdict differs from liblzma";
    if (ref) {
        EXPECT_TRUE(r.out == *ref) << "output differs from liblzma";
    }
}

void expect_round_trip(const Bytes& data, const std::string& what, uint32_t lc = 3, uint32_t lp = 0,
                       uint32_t pb = 2)
{
    SCOPED_TRACE(what);
    Bytes p = encode(data, lc, lp, pb);
    ASSERT_LE(p.size(), kMaxCsize);
    Outcome r = run_decoder(p, data.size());
    ASSERT_EQ(r.fault, "");
    ASSERT_TRUE(r.finished);
    ASSERT_FALSE(r.cf) << "rejected a valid payload";
    EXPECT_TRUE(r.out == data) << "wrong output";
}

// The stub sizes its memory from this: 7990 probabilities and 30 bytes of
// variables, no more.
TEST(LzmaStubDecode, BssIsTheProbabilityTableAndFewVariables)
{
    const Image& img = image();
    ASSERT_GE(img.bin.size(), 10u);
    EXPECT_LT(img.bss_end, kSrc) << "decoder BSS overlaps the test buffers";
    EXPECT_EQ(img.bss_end - img.bss_start, 7990 * 2 + 30);
}

TEST(LzmaStubDecode, WorkedExampleAAAA)
{
    Bytes p = {0xA2, 0x20, 0xE8, 0x7C, 0x00, 0x00, 0x00};
    EXPECT_EQ(encode(Bytes{'A', 'A', 'A', 'A'}), p);
    Outcome r = run_decoder(p, 4);
    ASSERT_TRUE(r.finished);
    ASSERT_FALSE(r.cf);
    EXPECT_EQ(r.out, (Bytes{'A', 'A', 'A', 'A'}));
}

// Each input drives a different part of the decoder: literals only, matched
// literals, short reps, rep1-rep3, every length tree, all distance slot kinds.
TEST(LzmaStubDecode, DecodesWhatLiblzmaEncodes)
{
    struct Case {
        const char* what;
        Bytes data;
    };
    Bytes twice = random_bytes(8000, 7);
    twice.insert(twice.end(), twice.begin(), twice.end());  // distance 8000: direct and align bits
    Bytes periods;
    for (int i = 0; i < 16384; ++i)
        periods.push_back("abcabdabcxyzabcabd"[i % 18] + (i / 4000));
    Bytes sparse = random_bytes(16384, 11, 4);  // short matches at many distances, reps
    Case cases[] = {
        {"one byte", {0x5A}},
        {"two bytes", {0x00, 0xFF}},
        {"zeros 16384 (longest matches)", Bytes(16384, 0)},
        {"random 16384 (literals only)", random_bytes(16384, 3)},
        {"random 8000 twice", twice},
        {"periodic", periods},
        {"four-letter alphabet", sparse},
        {"gpl-3 head", corpus_piece("gpl-3.txt", 0, 16384)},
        {"stl_algo.h middle", corpus_piece("stl_algo.h", 100000, 16384)},
        {"make.elf code", corpus_piece("make.elf", 65536, 16384)},
        {"seabios.bin", corpus_piece("seabios.bin", 0, 16384)},
        {"pxe rom", corpus_piece("pxe-e1000.rom", 16384, 16384)},
        {"allkeys", corpus_piece("allkeys-part.txt", 50000, 16384)},
        {"services short", corpus_piece("services.txt", 0, 5000)},
        {"gzip (incompressible)", corpus_piece("coreutils-news.gz", 0, 16384)},
        {"vim-options odd length", corpus_piece("vim-options.txt", 1234, 9999)},
    };
    for (const Case& c : cases)
        expect_round_trip(c.data, c.what);
}

// The host writes lc=3 lp=0 pb=2 only, but any properties byte whose literal
// table fits in the 7990 probabilities must decode.
TEST(LzmaStubDecode, OtherPropertiesThatFit)
{
    struct Props {
        uint32_t lc, lp, pb;
    };
    Bytes text = corpus_piece("stl_algo.h", 0, 12000);
    Bytes bin = corpus_piece("make.elf", 4096, 12000);
    for (Props p : {Props{0, 0, 0}, Props{0, 3, 4}, Props{1, 2, 1}, Props{2, 1, 3}, Props{3, 0, 4},
                    Props{0, 2, 0}}) {
        std::string what = "lc" + std::to_string(p.lc) + " lp" + std::to_string(p.lp) + " pb" +
                           std::to_string(p.pb);
        expect_round_trip(text, what + " text", p.lc, p.lp, p.pb);
        expect_round_trip(bin, what + " binary", p.lc, p.lp, p.pb);
    }
}

TEST(LzmaStubDecode, RejectsPropertiesOutsideTheTable)
{
    Bytes data = corpus_piece("gpl-3.txt", 0, 3000);
    // lc + lp = 4 is valid LZMA but needs 14134 probabilities.
    for (auto [lc, lp] : {std::pair{4u, 0u}, std::pair{0u, 4u}, std::pair{2u, 2u}}) {
        Outcome r = run_decoder(encode(data, lc, lp, 0), data.size());
        EXPECT_TRUE(r.finished && r.cf && r.fault.empty()) << "lc " << lc << " lp " << lp;
    }
    // pb = 5 would index past the 16 position states; below 16 bytes a pb = 4
    // stream decodes the same with it, so only the range check can refuse it.
    Bytes tiny = encode(Bytes(data.begin(), data.begin() + 12), 0, 0, 4);
    tiny[0] = static_cast<uint8_t>(~225);
    Outcome r = run_decoder(tiny, 12);
    EXPECT_TRUE(r.finished && r.cf && r.fault.empty()) << "pb 5";
    Bytes p = encode(data);
    for (int props : {255, 9 * 4 + 1 /* lc 1 + lp 4 */}) {
        p[0] = static_cast<uint8_t>(~props);
        Outcome r = run_decoder(p, data.size());
        EXPECT_TRUE(r.finished && r.cf && r.fault.empty()) << "props " << props;
    }
}

// Exactness at both ends: one byte less or more of payload or output is an
// error, as is a payload too short to start the range coder.
TEST(LzmaStubDecode, WrongSizesFail)
{
    Bytes data = corpus_piece("gpl-3.txt", 20000, 4096);
    Bytes p = encode(data);
    expect_like_liblzma(p, data.size() - 1, "usize - 1");
    expect_like_liblzma(p, data.size() + 1, "usize + 1");
    Bytes longer = p;
    longer.push_back(0);
    expect_like_liblzma(longer, data.size(), "one byte of padding");
    for (size_t cut : {size_t{1}, size_t{2}, size_t{7}, p.size() - 4, p.size() - 5, p.size() - 6}) {
        Bytes shorter(p.begin(), p.end() - cut);
        Outcome r = run_decoder(shorter, data.size());
        EXPECT_TRUE(r.finished && r.cf && r.fault.empty()) << "cut " << cut;
    }
    Bytes aaaa = {0xA2, 0x20, 0xE8, 0x7C, 0x00, 0x00, 0x00};
    for (size_t n = 0; n < 5; ++n) {
        Outcome r = run_decoder(Bytes(aaaa.begin(), aaaa.begin() + n), 4);
        EXPECT_TRUE(r.finished && r.cf && r.fault.empty()) << "csize " << n;
    }
}

// Well-coded streams with one chosen fault each, at the edge of each check:
// the decoder takes the last legal value and refuses the first illegal one,
// as liblzma does.
TEST(LzmaStubDecode, MatchChecksAtTheirBoundaries)
{
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, unsigned>>
            matches;      // distance - 1, length, after 10 literals
        int usize_delta;  // against what the symbols produce
        bool ok;
    };
    const Case cases[] = {
        {"distance reaching the first byte", {{9, 2}}, 0, true},
        {"distance reaching one byte before the output", {{10, 2}}, 0, false},
        {"distance 64 KiB + 3 (low half would fit)", {{0x10002, 2}}, 0, false},
        {"end marker", {{0xFFFFFFFF, 2}}, 0, false},
        {"match ending at usize", {{0, 5}}, 0, true},
        {"match one byte past usize", {{0, 5}}, -1, false},
        {"longest match", {{3, 273}, {0, 273}}, 0, true},
        {"output one byte short of usize", {{0, 5}}, 1, false},
    };
    for (const Case& c : cases) {
        lzmastub::SymbolEncoder e;
        for (int i = 0; i < 10; ++i)
            e.literal(static_cast<uint8_t>('a' + i * 7 % 10));
        for (auto [dist, len] : c.matches)
            e.match(dist, len);
        Bytes p = e.finish();
        uint32_t usize = e.output().size() + c.usize_delta;
        SCOPED_TRACE(c.what);
        Outcome r = run_decoder(p, usize);
        ASSERT_EQ(r.fault, "");
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(!r.cf, c.ok);
        if (c.ok) {
            EXPECT_TRUE(r.out == e.output());
        }
        expect_like_liblzma(p, usize, c.what);
    }
    lzmastub::SymbolEncoder first;
    first.match(0, 2);
    first.literal('x');
    Bytes p = first.finish();
    Outcome r = run_decoder(p, 3);
    EXPECT_TRUE(r.finished && r.cf && r.fault.empty()) << "match before any output";
}

// Every distance slot, with its direct and align bits, through the encoder
// above: slots 0-13 use the tree bits only, 14 and up fixed-probability bits.
TEST(LzmaStubDecode, EveryDistanceSlotWithinAChunk)
{
    lzmastub::SymbolEncoder e;
    for (uint8_t b : random_bytes(15000, 9))
        e.literal(b);
    for (uint32_t d = 0; d < 15000; d = d * 2 + 1) {
        e.match(d, 2 + d % 19);
        e.match(d + d / 3, 18);
        e.literal(static_cast<uint8_t>(d));
    }
    ASSERT_LE(e.output().size(), kMaxUsize);
    Bytes p = e.finish();
    Outcome r = run_decoder(p, e.output().size());
    ASSERT_TRUE(r.finished && !r.cf && r.fault.empty());
    EXPECT_TRUE(r.out == e.output());
    expect_like_liblzma(p, e.output().size(), "every slot");
}

// Damaged payloads: the decoder must stay inside its buffers, stop, and agree
// with liblzma (a flip liblzma cannot notice must decode the same bytes).
TEST(LzmaStubDecode, DamagedPayloadsStayInBoundsAndAgreeWithLiblzma)
{
    std::mt19937 rng(2024);
    const Bytes sources[] = {corpus_piece("stl_algo.h", 30000, 16384),
                             corpus_piece("make.elf", 20000, 16384), random_bytes(2000, 5, 3),
                             Bytes(16384, 'x')};
    for (const Bytes& src : sources) {
        Bytes p = encode(src);
        for (int i = 0; i < 60; ++i) {
            Bytes q = p;
            size_t at = 1 + rng() % (q.size() - 1);
            q[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            expect_like_liblzma(q, src.size(), "flip at " + std::to_string(at));
            if (HasFatalFailure())
                return;
        }
    }
    // Pure noise after a valid properties byte, including runs of 0xFF that
    // keep the coder's code above its range.
    for (int i = 0; i < 60; ++i) {
        Bytes q = random_bytes(5 + rng() % 3000, 100 + i);
        q[0] = 0xA2;
        if (i % 4 == 0)
            std::fill(q.begin() + 1, q.begin() + 5, 0xFF);
        expect_like_liblzma(q, 1 + rng() % kMaxUsize, "noise " + std::to_string(i));
        if (HasFatalFailure())
            return;
    }
}

// A regression guard on the work per output byte (text: mostly matches;
// random bytes: all literals, the slowest case).
TEST(LzmaStubDecode, InstructionsPerByte)
{
    struct Case {
        const char* what;
        Bytes data;
        double limit;
    };
    const Case cases[] = {{"text", corpus_piece("gpl-3.txt", 0, 16384), 150},
                          {"random", random_bytes(16384, 3), 300}};
    for (const Case& c : cases) {
        Outcome r = run_decoder(encode(c.data), c.data.size(), true);
        ASSERT_TRUE(r.finished && !r.cf);
        double per_byte = static_cast<double>(r.insns) / c.data.size();
        RecordProperty(std::string("instructions_per_byte_") + c.what, std::to_string(per_byte));
        std::printf("lzma decoder, %s: %llu instructions for %zu bytes (%.1f per byte)\n", c.what,
                    static_cast<unsigned long long>(r.insns), c.data.size(), per_byte);
        EXPECT_LT(per_byte, c.limit) << c.what;
    }
}

bool have_dosbox()
{
    return std::system("command -v dosbox >/dev/null 2>&1") == 0;
}

void write_file(const fs::path& p, const Bytes& b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

struct DosRun {
    int exit_code = -1;
    std::string output;  // standard output
};

// `program` as C:\\`name` with `args`, under the shared DOSBox runner with a
// 386 on the interpreting core and `dir` as C: (the program starts in C:\\X,
// i.e. dir / "X"); nullopt when DOSBox failed or hung.
std::optional<DosRun> run_dosbox(const fs::path& dir, const fs::path& program,
                                 const std::string& name, const std::string& args = "")
{
    fs::create_directories(dir);
    std::string cmd = std::string(PYTHON3_EXECUTABLE) + " " + DOSBOX_RUN_SCRIPT +
                      " --cpu 386_slow --dir " + dir.string() + " --name " + name + " " +
                      program.string() + " " + args + " >" + (dir / "runner.log").string() +
                      " 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return std::nullopt;
    Bytes rc = read_file(dir / "RC.TXT");
    Bytes out = read_file(dir / "OUT.TXT");
    return DosRun{std::atoi(std::string(rc.begin(), rc.end()).c_str()),
                  std::string(out.begin(), out.end())};
}

// The same decoder as a DOS program under DOSBox (386 core): decodes each
// case file and writes the verdict, the guard check and the output.
TEST(LzmaStubDecode, RunsUnderDosBoxOn386)
{
    if (!have_dosbox())
        GTEST_SKIP() << "dosbox not installed";
    const ombre::test::ScratchDir scratch;
    const fs::path dir = scratch.root();
    struct Case {
        Bytes payload;
        uint32_t usize;
        std::optional<Bytes> want;
    };
    std::vector<Case> cases;
    for (const Bytes& d :
         {corpus_piece("gpl-3.txt", 0, 16384), corpus_piece("make.elf", 65536, 16384),
          random_bytes(16384, 3), Bytes(16384, 0), Bytes{'A', 'A', 'A', 'A'}}) {
        cases.push_back({encode(d), static_cast<uint32_t>(d.size()), d});
    }
    Bytes bad = cases[0].payload;
    bad[bad.size() / 2] ^= 0x10;
    cases.push_back({bad, 16384, ref_decode(bad, 16384)});
    cases.push_back(
        {Bytes(cases[1].payload.begin(), cases[1].payload.end() - 3), 16384, std::nullopt});
    fs::create_directories(dir / "X");
    for (size_t i = 0; i < cases.size(); ++i) {
        Bytes f = {static_cast<uint8_t>(cases[i].payload.size()),
                   static_cast<uint8_t>(cases[i].payload.size() >> 8),
                   static_cast<uint8_t>(cases[i].usize), static_cast<uint8_t>(cases[i].usize >> 8)};
        f.insert(f.end(), cases[i].payload.begin(), cases[i].payload.end());
        write_file(dir / "X" / ("C" + std::to_string(i) + ".IN"), f);
        ASSERT_TRUE(run_dosbox(dir, LZMA_DOS_COM, "LZT.COM", "C" + std::to_string(i)))
            << "dosbox failed or timed out";
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        Bytes res = read_file(dir / "X" / ("C" + std::to_string(i) + ".OUT"));
        ASSERT_GE(res.size(), 2u) << "no result";
        EXPECT_EQ(res[1], 0) << "guard bytes around the output overwritten";
        EXPECT_EQ(res[0] == 0, cases[i].want.has_value()) << "verdict";
        if (cases[i].want && res[0] == 0) {
            EXPECT_TRUE(Bytes(res.begin() + 2, res.end()) == *cases[i].want);
        }
    }
}

void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// An lzma SFX as the writer lays it out: stub, 25-byte header, one record
// per file with its chunks of at most 16384 bytes, trailer.
Bytes lzma_sfx(const Bytes& stub, const std::vector<std::pair<std::string, Bytes>>& files)
{
    Bytes sfx = stub;
    Bytes hdr = {'O', 'F', 'A', 'R', 1, 3, 3};
    put16(hdr, 0);
    put16(hdr, files.size());
    put32(hdr, 0);
    put32(hdr, 0);
    put16(hdr, 0);
    put32(hdr, lzma_crc32(hdr.data(), hdr.size(), 0));
    sfx.insert(sfx.end(), hdr.begin(), hdr.end());
    for (const auto& [name, data] : files) {
        sfx.push_back(static_cast<uint8_t>(name.size() + 1));
        sfx.insert(sfx.end(), name.begin(), name.end());
        sfx.push_back(0);
        sfx.push_back(0x20);
        put32(sfx, 0);
        put32(sfx, data.size());
        put16(sfx, (data.size() + kMaxUsize - 1) / kMaxUsize);
        for (size_t at = 0; at < data.size(); at += kMaxUsize) {
            Bytes piece(data.begin() + at, data.begin() + std::min(data.size(), at + kMaxUsize));
            Bytes p = encode(piece);
            put16(sfx, p.size());
            put16(sfx, piece.size());
            sfx.insert(sfx.end(), p.begin(), p.end());
        }
        put32(sfx, lzma_crc32(data.data(), data.size(), 0));
    }
    sfx.insert(sfx.end(), {'O', 'F', 'T', 'R'});
    put32(sfx, stub.size());
    return sfx;
}

// The decoder inside the real lzma stub (assembled here from the skeleton,
// so a skeleton that does not build fails this test, not the build): files
// of several chunks come out whole, and a damaged chunk stops the stub with
// a message and exit code 1.
TEST(LzmaStubDecode, RealLzmaStubExtractsUnderDosBox)
{
    if (!have_dosbox())
        GTEST_SKIP() << "dosbox not installed";
    const ombre::test::ScratchDir scratch;
    const fs::path dir = scratch.root();
    fs::path stub_dir = fs::path(LZMA_STUB_SOURCE_DIR);
    std::string nasm = std::string(NASM_EXECUTABLE) + " -f bin -DALGO_LZMA -I " +
                       stub_dir.string() + "/ -o " + (dir / "stub.bin").string() + " " +
                       (stub_dir / "stub.asm").string();
    ASSERT_EQ(std::system(nasm.c_str()), 0) << nasm;
    Bytes stub = read_file(dir / "stub.bin");
    ASSERT_GE(stub.size(), 2u);
    std::printf("lzma stub: %zu bytes\n", stub.size());
    EXPECT_LE(stub.size(), 6144u);

    Bytes gpl = corpus_piece("gpl-3.txt", 0, 35149);
    Bytes elf = corpus_piece("make.elf", 0, 50000);
    Bytes good = lzma_sfx(stub, {{"GPL.TXT", gpl}, {"ONE.BIN", {'Z'}}, {"MAKE.ELF", elf}});
    Bytes bad = lzma_sfx(stub, {{"GPL.TXT", gpl}});
    bad[stub.size() + 25 + 1 + 8 + 11 + 4 + 300] ^= 0x08;  // inside the first payload
    write_file(dir / "good.exe", good);
    write_file(dir / "bad.exe", bad);
    std::optional<DosRun> good_run = run_dosbox(dir / "GOOD", dir / "good.exe", "SFX.EXE");
    std::optional<DosRun> bad_run = run_dosbox(dir / "BAD", dir / "bad.exe", "SFX.EXE");
    ASSERT_TRUE(good_run && bad_run) << "dosbox failed or timed out";
    EXPECT_EQ(good_run->exit_code, 0);
    EXPECT_EQ(good_run->output, "  GPL.TXT\r\n  ONE.BIN\r\n  MAKE.ELF\r\n");
    EXPECT_TRUE(read_file(dir / "GOOD" / "X" / "GPL.TXT") == gpl);
    EXPECT_TRUE(read_file(dir / "GOOD" / "X" / "ONE.BIN") == Bytes{'Z'});
    EXPECT_TRUE(read_file(dir / "GOOD" / "X" / "MAKE.ELF") == elf);
    // The wording of the corrupt-data message is the skeleton's own.
    EXPECT_EQ(bad_run->exit_code, 1);
    EXPECT_EQ(bad_run->output.rfind("ombrefold: ", 0), 0u) << bad_run->output;
    EXPECT_TRUE(bad_run->output.ends_with("\r\n")) << bad_run->output;
    EXPECT_EQ(bad_run->output.find("GPL.TXT"), std::string::npos)
        << "a damaged file was reported as extracted";
}

}  // namespace
