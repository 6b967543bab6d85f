// INT 21h dispatch: registers in, host file operations, registers out.
#include "dos_services.h"

#include "program_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include <unicorn/x86.h>

#include "program_loader.h"

namespace dosh {
namespace {

constexpr uint16_t kFileNotFound = 2, kPathNotFound = 3, kTooManyFiles = 4, kAccessDenied = 5,
                   kBadHandle = 6, kNoMemory = 8, kBadBlock = 9, kBadAccessCode = 12,
                   kBadDrive = 15, kBadFunction = 1;
constexpr uint16_t kFirstFileHandle = 5, kHandleLimit = 20;

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// DOS opens these as devices whatever the extension.
bool IsDevice(const std::string& name)
{
    const std::string base = name.substr(0, name.find('.'));
    if (base == "CON" || base == "AUX" || base == "PRN" || base == "NUL" || base == "CLOCK$")
        return true;
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

bool IsPlain83(const std::string& name)
{
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3)
        return false;
    if (ext.find('.') != std::string::npos)
        return false;
    for (unsigned char c : base + ext) {
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"*+,/:;<=>?[\\]|").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

DosServices::OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(other.fd_), name_(std::move(other.name_)), readable_(other.readable_),
      writable_(other.writable_)
{
    other.fd_ = -1;
}

DosServices::OpenFile::~OpenFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

DosServices::DosServices(Machine& machine, ProgramMemory program, DosConfig config)
    : m_(machine), processes_{{std::move(program), {}, 0, 0}}, config_(std::move(config))
{}

void DosServices::fail_call(DosCall& call, uint16_t error)
{
    call.error = error;
    m_.set_carry(true);
    m_.set_reg(UC_X86_REG_AX, error);
}

std::string DosServices::read_asciiz(uint32_t linear, size_t limit) const
{
    std::string s;
    for (size_t i = 0; i < limit && linear + i < kMemorySize; ++i) {
        const char c = static_cast<char>(m_.byte(linear + static_cast<uint32_t>(i)));
        if (c == 0)
            break;
        s += c;
    }
    return s;
}

// DOS fills this buffer on the program's behalf: it must be the program's.
ServiceOutcome DosServices::fill_check(uint32_t linear, uint32_t size, const char* what) const
{
    if (size == 0 || memory().writable(linear, size))
        return {};
    char buf[120];
    std::snprintf(buf, sizeof buf, "%s buffer at linear %05X (+%u) is outside program memory", what,
                  linear, size);
    return {ServiceOutcome::kFail, 0, buf};
}

std::optional<std::string> DosServices::resolve(DosCall& call)
{
    std::string name = Upper(call.path);
    if (name.size() >= 2 && name[1] == ':') {
        if (name[0] != 'C') {
            call.path_refused = true;
            fail_call(call, kPathNotFound);
            return std::nullopt;
        }
        name.erase(0, 2);
    }
    if (!name.empty() && name[0] == '\\')
        name.erase(0, 1);
    if (IsDevice(name)) {
        call.path_refused = true;
        fail_call(call, kAccessDenied);
        return std::nullopt;
    }
    if (!IsPlain83(name)) {
        call.path_refused = true;
        fail_call(call, kPathNotFound);
        return std::nullopt;
    }
    // Host names keep their case; DOS sees them upper-cased.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(config_.root, ec)) {
        const std::string host = entry.path().filename().string();
        if (Upper(host) == name)
            return host;
    }
    return name;
}

ServiceOutcome DosServices::int20()
{
    DosCall call;
    call.ah = 0x00;
    calls_.push_back(call);
    return terminate(0);
}

// The end of a child resumes its parent after the EXEC; the end of the
// first program ends the run.
ServiceOutcome DosServices::terminate(int exit_code)
{
    if (processes_.size() == 1)
        return {ServiceOutcome::kExit, exit_code, {}};
    Process child = std::move(processes_.back());
    processes_.pop_back();
    current().release(child.parent_block);
    calls_[child.exec_call].child_exit = exit_code;
    return_code_ = static_cast<uint8_t>(exit_code);
    m_.restore_registers(child.parent);
    m_.set_carry(false);
    return {};
}

ServiceOutcome DosServices::int21()
{
    const uint16_t ax = m_.reg(UC_X86_REG_AX);
    DosCall call;
    call.ah = static_cast<uint8_t>(ax >> 8);
    call.al = static_cast<uint8_t>(ax);
    ServiceOutcome outcome;
    m_.set_carry(false);
    switch (call.ah) {
    case 0x00: outcome = terminate(0); break;
    case 0x4C: outcome = terminate(call.al); break;
    case 0x02: output_ += static_cast<char>(m_.reg(UC_X86_REG_DX) & 0xFF); break;
    case 0x09: {
        const uint32_t at = Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX));
        std::string text;
        for (uint32_t i = 0; i < 0x10000; ++i) {
            const char c = static_cast<char>(m_.byte(at + i));
            if (c == '$')
                break;
            text += c;
        }
        output_ += text;
        call.done = static_cast<uint16_t>(text.size());
        break;
    }
    case 0x0E:
        m_.set_reg(UC_X86_REG_AX, (ax & 0xFF00) | 3);  // A:, B:, C:
        break;
    case 0x19:
        m_.set_reg(UC_X86_REG_AX, (ax & 0xFF00) | 2);  // C:
        break;
    case 0x25: {
        const uint32_t slot = uint32_t{call.al} * 4;
        m_.set_word(slot, m_.reg(UC_X86_REG_DX));
        m_.set_word(slot + 2, m_.reg(UC_X86_REG_DS));
        break;
    }
    case 0x35: {
        const uint32_t slot = uint32_t{call.al} * 4;
        m_.set_reg(UC_X86_REG_BX, m_.word(slot));
        m_.set_reg(UC_X86_REG_ES, m_.word(slot + 2));
        break;
    }
    case 0x30:
        m_.set_reg(UC_X86_REG_AX, uint16_t{config_.minor} << 8 | config_.major);
        m_.set_reg(UC_X86_REG_BX, config_.major >= 3 ? 0xFF00 : 0);
        m_.set_reg(UC_X86_REG_CX, 0);
        break;
    case 0x3C: create(call); break;
    case 0x3D: open(call); break;
    case 0x3E: close(call); break;
    case 0x3F: outcome = read(call); break;
    case 0x40: write(call); break;
    case 0x41: remove(call); break;
    case 0x42: seek(call); break;
    case 0x43: attributes(call); break;
    case 0x47: outcome = current_directory(call); break;
    case 0x48:
    case 0x49:
    case 0x4A: memory(call); break;
    case 0x4B:
        if (call.al != 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "unsupported DOS service AH=4B AL=%02X", call.al);
            outcome = {ServiceOutcome::kFail, 0, buf};
        } else {
            exec(call);
        }
        break;
    case 0x4D:  // normal termination (AH = 0); DOS hands the code out once
        m_.set_reg(UC_X86_REG_AX, return_code_);
        call.done = return_code_;
        return_code_ = 0;
        break;
    case 0x57: date_time(call); break;
    case 0x60: outcome = truename(call); break;
    default: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "unsupported DOS service AH=%02X", call.ah);
        outcome = {ServiceOutcome::kFail, 0, buf};
    }
    }
    calls_.push_back(std::move(call));
    return outcome;
}

void DosServices::create(DosCall& call)
{
    call.path = read_asciiz(Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX)), 128);
    call.attr = m_.reg(UC_X86_REG_CX);
    const auto name = resolve(call);
    if (!name)
        return;
    uint16_t handle = kFirstFileHandle;
    while (files_.count(handle))
        ++handle;
    if (handle >= kHandleLimit)
        return fail_call(call, kTooManyFiles);
    if (auto it = attributes_.find(*name); it != attributes_.end() && (it->second & 1))
        return fail_call(call, kAccessDenied);  // DOS will not truncate a read-only file
    const int fd = ::open((config_.root / *name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return fail_call(call, kAccessDenied);
    files_.emplace(handle, OpenFile(fd, *name, true, true));
    attributes_[*name] = *call.attr;
    stamps_.erase(*name);
    call.handle = handle;
    m_.set_reg(UC_X86_REG_AX, handle);
}

// DOS will not delete a read-only file.
void DosServices::remove(DosCall& call)
{
    call.path = read_asciiz(Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX)), 128);
    const auto name = resolve(call);
    if (!name)
        return;
    const std::filesystem::path host = config_.root / *name;
    if (!std::filesystem::is_regular_file(host))
        return fail_call(call, kFileNotFound);
    if (auto it = attributes_.find(*name); it != attributes_.end() && (it->second & 1))
        return fail_call(call, kAccessDenied);
    std::error_code ec;
    if (!std::filesystem::remove(host, ec))
        return fail_call(call, kAccessDenied);
    attributes_.erase(*name);
    stamps_.erase(*name);
}

// The full path of DS:SI in upper case into the 128-byte buffer at ES:DI:
// drive, root, every "." and ".." resolved, as DOS spells the name it would
// open. C: is the only drive and its root the current directory.
ServiceOutcome DosServices::truename(DosCall& call)
{
    call.path = read_asciiz(Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_SI)), 128);
    const uint32_t out = Linear(m_.reg(UC_X86_REG_ES), m_.reg(UC_X86_REG_DI));
    if (ServiceOutcome bad = fill_check(out, 128, "truename");
        bad.kind != ServiceOutcome::kContinue)
        return bad;
    std::string path = Upper(call.path);
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.size() >= 2 && path[1] == ':') {
        if (path[0] != 'C') {
            fail_call(call, kPathNotFound);
            return {};
        }
        path.erase(0, 2);
    }
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find('\\', at), path.size());
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty()) {
                fail_call(call, kPathNotFound);
                return {};
            }
            parts.pop_back();
        } else if (!IsPlain83(part)) {
            fail_call(call, kPathNotFound);
            return {};
        } else {
            parts.push_back(part);
        }
    }
    std::string full = "C:";
    for (const std::string& part : parts)
        full += "\\" + part;
    if (parts.empty())
        full += "\\";
    std::vector<uint8_t> bytes(full.begin(), full.end());
    bytes.push_back(0);
    m_.write(out, bytes);
    call.canonical = full;
    return {};
}

void DosServices::open(DosCall& call)
{
    call.path = read_asciiz(Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX)), 128);
    const auto name = resolve(call);
    if (!name)
        return;
    const int access = call.al & 7;
    if (access > 2)
        return fail_call(call, kBadAccessCode);
    uint16_t handle = kFirstFileHandle;
    while (files_.count(handle))
        ++handle;
    if (handle >= kHandleLimit)
        return fail_call(call, kTooManyFiles);
    const std::filesystem::path host = config_.root / *name;
    if (!std::filesystem::is_regular_file(host))
        return fail_call(call, kFileNotFound);
    const int fd = ::open(host.c_str(), access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR);
    if (fd < 0)
        return fail_call(call, kAccessDenied);
    files_.emplace(handle, OpenFile(fd, *name, access != 1, access != 0));
    call.handle = handle;
    m_.set_reg(UC_X86_REG_AX, handle);
}

void DosServices::close(DosCall& call)
{
    const uint16_t handle = m_.reg(UC_X86_REG_BX);
    call.handle = handle;
    if (handle < kFirstFileHandle)
        return;  // closing a standard handle is allowed
    if (files_.erase(handle) == 0)
        fail_call(call, kBadHandle);
}

ServiceOutcome DosServices::read(DosCall& call)
{
    const uint16_t handle = m_.reg(UC_X86_REG_BX), count = m_.reg(UC_X86_REG_CX);
    const uint32_t at = Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX));
    call.handle = handle;
    call.count = count;
    if (handle == 0) {  // stdin is empty
        call.done = 0;
        m_.set_reg(UC_X86_REG_AX, 0);
        return {};
    }
    auto it = files_.find(handle);
    if (it == files_.end() || !it->second.readable()) {
        fail_call(call, it == files_.end() ? kBadHandle : kAccessDenied);
        return {};
    }
    if (ServiceOutcome bad = fill_check(at, count, "read"); bad.kind != ServiceOutcome::kContinue)
        return bad;
    if (config_.fail_read_after && bytes_read_ + count > *config_.fail_read_after) {
        fail_call(call, kAccessDenied);
        return {};
    }
    std::vector<uint8_t> buf(count);
    const ssize_t got = ::read(it->second.fd(), buf.data(), count);
    if (got < 0) {
        fail_call(call, kAccessDenied);
        return {};
    }
    m_.write(at, std::span(buf.data(), static_cast<size_t>(got)));
    bytes_read_ += static_cast<uint64_t>(got);
    call.done = static_cast<uint16_t>(got);
    m_.set_reg(UC_X86_REG_AX, static_cast<uint16_t>(got));
    return {};
}

void DosServices::write(DosCall& call)
{
    const uint16_t handle = m_.reg(UC_X86_REG_BX), count = m_.reg(UC_X86_REG_CX);
    const uint32_t at = Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX));
    call.handle = handle;
    call.count = count;
    std::vector<uint8_t> buf(count);
    m_.read(at, buf);
    if (handle == 1 || handle == 2) {
        output_.append(buf.begin(), buf.end());
        call.done = count;
        m_.set_reg(UC_X86_REG_AX, count);
        return;
    }
    auto it = files_.find(handle);
    if (it == files_.end() || !it->second.writable())
        return fail_call(call, it == files_.end() ? kBadHandle : kAccessDenied);
    const int fd = it->second.fd();
    if (count == 0) {  // DOS truncates at the file pointer
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        if (::ftruncate(fd, here) != 0)
            return fail_call(call, kAccessDenied);
        call.done = 0;
        m_.set_reg(UC_X86_REG_AX, 0);
        return;
    }
    // A full disk stores what fits and reports the short count, without an error.
    uint64_t allowed = count;
    if (config_.disk_full_after)
        allowed = std::min<uint64_t>(count, *config_.disk_full_after -
                                                std::min(*config_.disk_full_after, bytes_written_));
    const ssize_t put = allowed ? ::write(fd, buf.data(), allowed) : 0;
    if (put < 0)
        return fail_call(call, kAccessDenied);
    bytes_written_ += static_cast<uint64_t>(put);
    call.done = static_cast<uint16_t>(put);
    m_.set_reg(UC_X86_REG_AX, static_cast<uint16_t>(put));
}

void DosServices::seek(DosCall& call)
{
    const uint16_t handle = m_.reg(UC_X86_REG_BX);
    call.handle = handle;
    auto it = files_.find(handle);
    if (it == files_.end())
        return fail_call(call, kBadHandle);
    if (call.al > 2)
        return fail_call(call, kBadFunction);
    const uint32_t raw = uint32_t{m_.reg(UC_X86_REG_CX)} << 16 | m_.reg(UC_X86_REG_DX);
    const int64_t offset = call.al == 0 ? int64_t{raw} : int64_t{static_cast<int32_t>(raw)};
    const off_t pos = ::lseek(it->second.fd(), offset,
                              call.al == 0   ? SEEK_SET
                              : call.al == 1 ? SEEK_CUR
                                             : SEEK_END);
    if (pos < 0)
        return fail_call(call, kBadFunction);
    call.position = static_cast<uint32_t>(pos);
    m_.set_reg(UC_X86_REG_AX, static_cast<uint16_t>(pos));
    m_.set_reg(UC_X86_REG_DX, static_cast<uint16_t>(pos >> 16));
}

void DosServices::attributes(DosCall& call)
{
    call.path = read_asciiz(Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX)), 128);
    const auto name = resolve(call);
    if (!name)
        return;
    if (call.al > 1)
        return fail_call(call, kBadFunction);
    if (!std::filesystem::exists(config_.root / *name))
        return fail_call(call, kFileNotFound);
    if (call.al == 1) {
        call.attr = m_.reg(UC_X86_REG_CX);
        attributes_[*name] = *call.attr;
        return;
    }
    const auto it = attributes_.find(*name);
    call.attr = it == attributes_.end() ? 0x20 : it->second;
    m_.set_reg(UC_X86_REG_CX, *call.attr);
}

void DosServices::date_time(DosCall& call)
{
    const uint16_t handle = m_.reg(UC_X86_REG_BX);
    call.handle = handle;
    auto it = files_.find(handle);
    if (it == files_.end())
        return fail_call(call, kBadHandle);
    if (call.al > 1)
        return fail_call(call, kBadFunction);
    if (call.al == 1) {
        call.date = m_.reg(UC_X86_REG_DX);
        call.time = m_.reg(UC_X86_REG_CX);
        stamps_[it->second.name()] = {*call.date, *call.time};
        return;
    }
    const auto stamp = stamps_.find(it->second.name());
    const auto [date, time] =
        stamp == stamps_.end() ? std::pair<uint16_t, uint16_t>{0x0021, 0} : stamp->second;
    call.date = date;
    call.time = time;
    m_.set_reg(UC_X86_REG_DX, date);
    m_.set_reg(UC_X86_REG_CX, time);
}

void DosServices::exec(DosCall& call)
{
    call.path = read_asciiz(Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX)), 128);
    const uint32_t block = Linear(m_.reg(UC_X86_REG_ES), m_.reg(UC_X86_REG_BX));
    uint16_t env = m_.word(block);
    if (env == 0)
        env = m_.word(Linear(current().psp(), 0x2C));  // the caller's own
    for (uint32_t at = Linear(env, 0); at < Linear(env, 0) + 0x8000;) {
        std::string var = read_asciiz(at, 0x8000);
        if (var.empty())
            break;
        at += static_cast<uint32_t>(var.size()) + 1;
        call.env.push_back(std::move(var));
    }
    const uint32_t tail_at = Linear(m_.word(block + 4), m_.word(block + 2));
    std::string tail;
    const uint8_t length = m_.byte(tail_at);
    for (uint32_t i = 0; i <= length && i < 127; ++i)
        tail += static_cast<char>(m_.byte(tail_at + 1 + i));
    call.tail = tail;
    call.paragraphs = current().block_paragraphs();
    if (config_.exec_fails)
        return fail_call(call, kFileNotFound);
    if (!config_.run_children) {
        m_.set_reg(UC_X86_REG_AX, 0);
        return;
    }
    const auto name = resolve(call);
    if (!name)
        return;
    if (!std::filesystem::is_regular_file(config_.root / *name))
        return fail_call(call, kFileNotFound);
    start_child(call, *name);
}

// Lends the child all free memory above the caller: its environment copy,
// then its PSP and program, as DOS would.
void DosServices::start_child(DosCall& call, const std::string& host_name)
{
    std::ifstream in(config_.root / host_name, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    LoadRequest request;
    request.dos_path = "C:\\" + Upper(host_name);
    request.tail = call.tail->substr(0, call.tail->size() - 1);  // the loader adds the CR
    request.environment = call.env;
    request.path_in_environment = config_.major >= 3;
    size_t env_bytes = 4 + request.dos_path.size();
    for (const std::string& var : call.env)
        env_bytes += var.size() + 1;
    const uint16_t env_paragraphs = static_cast<uint16_t>(env_bytes / 16 + 1);
    const auto lent = current().allocate(current().largest_free());
    if (!lent || *lent + env_paragraphs >= kMemoryTopSegment)
        return fail_call(call, kNoMemory);
    request.environment_segment = *lent;
    request.psp_segment = static_cast<uint16_t>(*lent + env_paragraphs);
    const Machine::Registers parent = m_.save_registers();
    const LoadResult child = LoadProgram(m_, file, request);
    if (!child.error.empty()) {
        m_.restore_registers(parent);
        current().release(*lent);
        return fail_call(call, kNoMemory);
    }
    processes_.push_back({ProgramMemory(child.program), parent, *lent, calls_.size()});
}

ServiceOutcome DosServices::current_directory(DosCall& call)
{
    const uint8_t drive = static_cast<uint8_t>(m_.reg(UC_X86_REG_DX));
    if (drive != 0 && drive != 3) {
        fail_call(call, kBadDrive);
        return {};
    }
    const uint32_t at = Linear(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_SI));
    if (ServiceOutcome bad = fill_check(at, 1, "directory"); bad.kind != ServiceOutcome::kContinue)
        return bad;
    const uint8_t root[1] = {0};  // the root directory: an empty path
    m_.write(at, root);
    return {};
}

void DosServices::memory(DosCall& call)
{
    const uint16_t bx = m_.reg(UC_X86_REG_BX);
    const uint16_t es = m_.reg(UC_X86_REG_ES);
    if (call.ah == 0x49) {
        if (!current().release(es))
            fail_call(call, kBadBlock);
        return;
    }
    call.paragraphs = bx;
    if (call.ah == 0x48) {
        if (const auto seg = current().allocate(bx)) {
            m_.set_reg(UC_X86_REG_AX, *seg);
            return;
        }
        const uint16_t largest = current().largest_free();
        fail_call(call, kNoMemory);
        m_.set_reg(UC_X86_REG_BX, largest);
        return;
    }
    if (!current().resize(es, bx)) {
        const uint16_t largest = current().largest_for(es);
        fail_call(call, es == 0 ? kBadBlock : kNoMemory);
        m_.set_reg(UC_X86_REG_BX, largest);
    }
}

}  // namespace dosh
