// Loading a depacker into a bare machine and calling it once per chunk.
#include "depack_rig.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <unicorn/x86.h>

#include "harness.h"
#include "machine.h"
#include "sfx_layout.h"
#include "test_support.h"

namespace dosh::test {
namespace {

constexpr uint16_t kSegment = 0x1000;
constexpr uint16_t kReturnIp = 0xFFFF;  // never executed: reaching it ends the call
constexpr uint64_t kStepsPerChunk = 100'000'000;

// Where stub.asm puts its buffers: .bss from the first paragraph after the
// image, g_dst (16384 bytes) first, the payload buffer (g_src) after it.
constexpr uint16_t kStubDstBytes = 16384;
constexpr size_t kMzHeaderBytes = 32;

// The public depackers' layout in their own segment: code from 0x100, then
// payload, output and stack, all apart.
constexpr uint16_t kPublicPayloadAt = 0x1000;
constexpr uint16_t kPublicOutputAt = 0x6000;
constexpr uint16_t kPublicStackTop = 0xFFFE;

uint16_t Word(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Offset of the length-prefixed text in the image, if it occurs once.
std::optional<uint16_t> FindMessage(const std::vector<uint8_t>& image, const std::string& text)
{
    std::vector<uint8_t> needle = {static_cast<uint8_t>(text.size())};
    needle.insert(needle.end(), text.begin(), text.end());
    const auto at = std::search(image.begin(), image.end(), needle.begin(), needle.end());
    if (at == image.end() ||
        std::search(at + 1, image.end(), needle.begin(), needle.end()) != image.end())
        return std::nullopt;
    return static_cast<uint16_t>(at - image.begin());
}

// One call of the routine per chunk, counted.
class Caller {
public:
    explicit Caller(const Depacker& d) : d_(d), meter_(d.estimate_8088)
    {
        if (!m_.error().empty())
            return;
        m_.write(Linear(kSegment, d.load_offset), d.image);
        m_.add_code_hook(&Caller::OnCode, this);
        m_.add_read_hook(&Caller::OnRead, this);
        m_.add_write_hook(&Caller::OnWrite, this);
    }

    const std::string& machine_error() const { return m_.error(); }

    // Decodes one payload into `out`; the failure, or "" on success.
    std::string call(const Payload& p, std::vector<uint8_t>& out)
    {
        m_.write(Linear(kSegment, d_.payload_at), p.data);
        for (int seg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
            m_.set_reg(seg, kSegment);
        const uint16_t sp = static_cast<uint16_t>(d_.stack_top - 2);
        m_.set_word(Linear(kSegment, sp), kReturnIp);
        m_.set_reg(UC_X86_REG_SP, sp);
        m_.set_reg(UC_X86_REG_IP, d_.entry);
        m_.set_reg(UC_X86_REG_EFLAGS, 0x0002);  // DF clear, as the stub leaves it
        m_.set_reg(UC_X86_REG_SI, d_.payload_at);
        m_.set_reg(UC_X86_REG_DI, d_.output_at);
        m_.set_reg(UC_X86_REG_CX, static_cast<uint16_t>(p.data.size()));
        m_.set_reg(UC_X86_REG_DX, p.usize);
        usize_ = p.usize;
        payload_end_ = d_.payload_at + static_cast<uint32_t>(p.data.size());
        returned_ = false;
        failure_.clear();
        chunk_steps_ = 0;
        const std::string engine = m_.run();
        settle_rep();
        if (failure_.empty() && !returned_)
            failure_ =
                "stopped without returning" + (engine.empty() ? std::string() : ": " + engine);
        if (!failure_.empty())
            return failure_;
        if (d_.convention == Convention::kStub && m_.carry())
            return "depacker reported a fault (CF set)";
        if (d_.convention == Convention::kPublic && m_.reg(UC_X86_REG_AX) != p.usize)
            return "depacker wrote " + std::to_string(m_.reg(UC_X86_REG_AX)) + " bytes, not " +
                   std::to_string(p.usize);
        out.resize(p.usize);
        m_.read(Linear(kSegment, d_.output_at), out);
        return {};
    }

    uint64_t steps() const { return steps_; }
    const BusMeter& meter() const { return meter_; }

private:
    static void OnCode(uc_engine*, uint64_t address, uint32_t size, void* self)
    {
        static_cast<Caller*>(self)->on_code(static_cast<uint32_t>(address), size);
    }
    static void OnRead(uc_engine*, uc_mem_type, uint64_t, int size, int64_t, void* self)
    {
        static_cast<Caller*>(self)->meter_.read(static_cast<uint32_t>(size));
    }
    static void OnWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self)
    {
        auto* caller = static_cast<Caller*>(self);
        caller->meter_.write(static_cast<uint32_t>(size));
        caller->check_write(static_cast<uint32_t>(address), static_cast<uint32_t>(size));
    }

    // A stub's depacker writes its chunk's usize bytes and nothing else from
    // its own image to the payload's end: the rest of g_dst, and the payload
    // it is still reading, are not its to touch.
    void check_write(uint32_t address, uint32_t size)
    {
        if (d_.convention != Convention::kStub || !failure_.empty())
            return;
        const uint32_t base = Linear(kSegment, 0);
        const uint32_t output = base + d_.output_at, output_end = output + usize_;
        const uint32_t guarded = base + d_.load_offset, guarded_end = base + payload_end_;
        for (uint32_t a = address; a < address + size; ++a)
            if (a >= guarded && a < guarded_end && (a < output || a >= output_end)) {
                failure_ = "wrote outside the chunk's output, at offset " + std::to_string(a - base);
                return m_.stop();
            }
    }

    void settle_rep()
    {
        if (!rep_active_)
            return;
        const uint32_t now = rep_wide_ ? m_.reg32(UC_X86_REG_ECX) : m_.reg(UC_X86_REG_CX);
        if (now <= rep_count_)
            steps_ += rep_count_ - now;
        rep_count_ = now;
    }

    void on_code(uint32_t address, uint32_t size)
    {
        if (rep_active_ && address == rep_address_)
            return settle_rep();
        settle_rep();
        rep_active_ = false;
        if (address == Linear(kSegment, kReturnIp)) {
            meter_.finish(address, m_.reg(UC_X86_REG_CX));
            returned_ = true;
            return m_.stop();
        }
        if (++chunk_steps_ > kStepsPerChunk) {
            failure_ =
                "more than " + std::to_string(kStepsPerChunk) + " instructions for one chunk";
            return m_.stop();
        }
        if (size == 0 || size > 15)
            size = 15;
        uint8_t code[15];
        m_.read(address, std::span(code, size));
        const std::span<const uint8_t> insn(code, size);
        if (!meter_.start(address, insn, m_.reg(UC_X86_REG_CX))) {
            failure_ = meter_.error();
            return m_.stop();
        }
        bool wide = false;
        if (IsRepString(insn, wide)) {
            rep_active_ = true;
            rep_wide_ = wide;
            rep_address_ = address;
            rep_count_ = wide ? m_.reg32(UC_X86_REG_ECX) : m_.reg(UC_X86_REG_CX);
        } else {
            ++steps_;
        }
    }

    const Depacker& d_;
    Machine m_;
    BusMeter meter_;
    bool returned_ = false;
    uint32_t usize_ = 0, payload_end_ = 0;  // of the chunk being decoded
    std::string failure_;
    uint64_t steps_ = 0, chunk_steps_ = 0;
    bool rep_active_ = false, rep_wide_ = false;
    uint32_t rep_address_ = 0, rep_count_ = 0;
};

}  // namespace

std::optional<std::vector<Payload>> ChunkPayloads(const std::vector<uint8_t>& sfx)
{
    const auto layout = ParseSfx(sfx);
    if (!layout)
        return std::nullopt;
    std::vector<Payload> payloads;
    for (size_t r = 0; r < layout->records.size(); ++r)
        for (const ChunkAt& c : layout->records[r].chunks) {
            const size_t at = c.header + 4;
            if (at + c.csize > sfx.size())
                return std::nullopt;
            if (c.csize == 0)
                continue;  // an empty chunk reaches no depacker
            payloads.push_back(
                {r, std::vector<uint8_t>(sfx.begin() + at, sfx.begin() + at + c.csize), c.usize});
        }
    return payloads;
}

std::optional<Depacker> BlobDepacker(const StubBlob& blob, const std::string& algo,
                                     std::string& why)
{
    const std::vector<uint8_t> file = BlobBytes(blob);
    if (file.size() <= kMzHeaderBytes || file[0] != 'M' || file[1] != 'Z') {
        why = blob.file + ": not an MZ image";
        return std::nullopt;
    }
    Depacker d;
    d.name = blob.file;
    d.image.assign(file.begin() + kMzHeaderBytes, file.end());
    const auto csize_msg = FindMessage(d.image, algo + " csize");
    const auto usize_msg = FindMessage(d.image, algo + " usize");
    if (!csize_msg || !usize_msg) {
        why = blob.file + ": no '" + algo + " csize' / '" + algo + " usize' message";
        return std::nullopt;
    }
    const uint8_t row_tail[4] = {
        static_cast<uint8_t>(*csize_msg), static_cast<uint8_t>(*csize_msg >> 8),
        static_cast<uint8_t>(*usize_msg), static_cast<uint8_t>(*usize_msg >> 8)};
    const auto row =
        std::search(d.image.begin() + 2, d.image.end(), std::begin(row_tail), std::end(row_tail));
    if (row == d.image.end()) {
        why = blob.file + ": no decoder row for " + algo;
        return std::nullopt;
    }
    d.entry = Word(d.image, static_cast<size_t>(row - d.image.begin()) - 2);
    d.stack_top = Word(file, 0x10);  // the MZ header's SP
    d.output_at = static_cast<uint16_t>((d.image.size() + 15) & ~size_t{15});
    d.payload_at = static_cast<uint16_t>(d.output_at + kStubDstBytes);
    d.estimate_8088 = blob.tier == CpuTier::k8086;
    if (d.entry >= d.image.size()) {
        why = blob.file + ": decoder entry outside the image";
        return std::nullopt;
    }
    return d;
}

std::optional<Depacker> PublicDepacker(const std::string& name, const std::filesystem::path& source,
                                       const std::string& entry, const std::filesystem::path& work,
                                       std::string& why)
{
    const auto driver = work / (name + ".asm");
    const auto binary = work / (name + ".bin");
    {
        std::ofstream out(driver);
        out << "bits 16\norg 0x100\n%include \"" << source.string() << "\"\ndw " << entry << "\n";
    }
    const std::string command = std::string(NASM_BIN) + " -f bin -o '" + binary.string() + "' '" +
                                driver.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0 || !std::filesystem::exists(binary)) {
        why = "nasm failed on " + source.string();
        return std::nullopt;
    }
    Depacker d;
    d.name = name;
    d.image = ReadBytes(binary);
    if (d.image.size() < 2) {
        why = "empty image from " + source.string();
        return std::nullopt;
    }
    d.entry = Word(d.image, d.image.size() - 2);  // the driver's dw after the code
    d.image.resize(d.image.size() - 2);
    d.load_offset = 0x100;
    d.stack_top = kPublicStackTop;
    d.payload_at = kPublicPayloadAt;
    d.output_at = kPublicOutputAt;
    d.convention = Convention::kPublic;
    d.estimate_8088 = true;
    return d;
}

DepackTotals RunDepacker(const Depacker& depacker, const std::vector<Payload>& payloads)
{
    DepackTotals totals;
    Caller caller(depacker);
    if (!caller.machine_error().empty()) {
        totals.failure = caller.machine_error();
        return totals;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < payloads.size(); ++i) {
        const Payload& p = payloads[i];
        if (const std::string failure = caller.call(p, out); !failure.empty()) {
            totals.failure = depacker.name + ", chunk " + std::to_string(i) + ": " + failure;
            return totals;
        }
        if (totals.records.size() <= p.record)
            totals.records.resize(p.record + 1);
        totals.records[p.record].insert(totals.records[p.record].end(), out.begin(), out.end());
        totals.decoded += p.usize;
    }
    totals.steps = caller.steps();
    totals.bus = caller.meter().counts();
    totals.estimated = depacker.estimate_8088;
    return totals;
}

}  // namespace dosh::test
