// The INT 21h functions of DOS 3.0 that the stubs need, on a host folder.
//
// C:\ is the host folder and the only directory; a path that names another
// drive, a subdirectory, "..", a device or anything but a plain 8.3 name is
// refused (DOS error 3, or 5 for a device) and marked in its record. 60h
// (truename) only spells a path out in full, so it takes any C: path. File
// attributes and dates live in a table, since the host file system has no
// place for them. EXEC either only records the request or runs the child
// in the memory above its parent, as a nested process with its own PSP.
// Every request is recorded as a DosCall.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dos_call.h"
#include "machine.h"
#include "program_memory.h"

namespace dosh {

struct DosConfig {
    std::filesystem::path root;
    uint8_t major = 3, minor = 0;
    std::optional<uint64_t> disk_full_after;  // bytes all file writes together may store
    std::optional<uint64_t> fail_read_after;  // bytes that read before reads fail
    bool exec_fails = false;                  // 4Bh answers "file not found"
    bool run_children = false;                // 4Bh loads the named program and runs it
};

// What the machine should do after a service call.
struct ServiceOutcome {
    enum Kind { kContinue, kExit, kFail } kind = kContinue;
    int exit_code = 0;
    std::string failure;
};

class DosServices {
public:
    DosServices(Machine& machine, ProgramMemory program, DosConfig config);

    ServiceOutcome int21();
    ServiceOutcome int20();

    // The memory of the program running now: the child while EXEC runs one.
    const ProgramMemory& memory() const { return processes_.back().memory; }
    const std::vector<DosCall>& calls() const { return calls_; }
    const std::string& output() const { return output_; }
    uint64_t bytes_read() const { return bytes_read_; }
    uint64_t bytes_written() const { return bytes_written_; }

private:
    class OpenFile {
    public:
        OpenFile(int fd, std::string name, bool readable, bool writable)
            : fd_(fd), name_(std::move(name)), readable_(readable), writable_(writable)
        {}
        OpenFile(OpenFile&& other) noexcept;
        OpenFile& operator=(OpenFile&&) = delete;
        ~OpenFile();
        int fd() const { return fd_; }
        const std::string& name() const { return name_; }
        bool readable() const { return readable_; }
        bool writable() const { return writable_; }

    private:
        int fd_;
        std::string name_;
        bool readable_, writable_;
    };

    struct Process {
        ProgramMemory memory;
        Machine::Registers parent;  // registers of the parent at its EXEC
        uint16_t parent_block = 0;  // the memory the parent lent it
        size_t exec_call = 0;       // index of the parent's 4Bh record
    };

    ServiceOutcome terminate(int exit_code);
    ServiceOutcome truename(DosCall& call);
    void remove(DosCall& call);
    void start_child(DosCall& call, const std::string& host_name);
    void fail_call(DosCall& call, uint16_t error);
    std::string read_asciiz(uint32_t linear, size_t limit) const;
    std::optional<std::string> resolve(DosCall& call);  // host file name in root_
    ServiceOutcome fill_check(uint32_t linear, uint32_t size, const char* what) const;

    void create(DosCall& call);
    void open(DosCall& call);
    void close(DosCall& call);
    ServiceOutcome read(DosCall& call);
    void write(DosCall& call);
    void seek(DosCall& call);
    void attributes(DosCall& call);
    void date_time(DosCall& call);
    void exec(DosCall& call);
    ServiceOutcome current_directory(DosCall& call);
    void memory(DosCall& call);

    ProgramMemory& current() { return processes_.back().memory; }

    Machine& m_;
    std::vector<Process> processes_;
    DosConfig config_;
    std::map<uint16_t, OpenFile> files_;
    std::map<std::string, uint16_t> attributes_;
    std::map<std::string, std::pair<uint16_t, uint16_t>> stamps_;  // date, time
    std::vector<DosCall> calls_;
    std::string output_;
    uint64_t bytes_read_ = 0, bytes_written_ = 0;
    uint8_t return_code_ = 0;  // of the last child, until 4Dh has read it
};

}  // namespace dosh
