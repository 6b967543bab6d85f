// Removing temporary files when a run is interrupted.
//
// A replacement file lives under a temporary name until it is complete, and
// its destructor removes that name when the run fails. A run that SIGINT,
// SIGTERM or SIGHUP ends runs no destructor, so without help the half-made
// file would stay (and a later `pack .` would pack it). The handler that
// install_interrupt_cleanup puts in place removes every temporary name
// registered here, puts the signal's default action back and raises it
// again, so the process still ends with the status that signal gives.
//
// A handler can reach nothing but process-wide state, so this is some: a
// fixed table of slots, each with its own copy of one path and an atomic
// state. Registering, unregistering and the handler's claim on a slot are
// all single atomic operations, so the handler neither allocates nor
// locks, never sees a half-copied path, and works whichever thread the
// signal lands on.
#pragma once

#include <string>

namespace ombre {

// At start-up, before any thread: handlers for SIGINT, SIGTERM and SIGHUP
// (except one the process was started with ignored, such as SIGHUP under
// nohup), and SIGXFSZ ignored, so that a file-size limit shows as a write
// failing with EFBIG instead of ending the process.
void install_interrupt_cleanup();

// Registers one temporary path for removal by the handler while the object
// lives. Registration comes before the file is created, so there is no
// moment at which it exists unregistered. Should every slot be taken, the
// path is simply not registered: the file works as ever.
class RemoveOnInterrupt {
public:
    RemoveOnInterrupt() = default;
    explicit RemoveOnInterrupt(const std::string& path);
    RemoveOnInterrupt(RemoveOnInterrupt&& o) noexcept : slot_(o.slot_) { o.slot_ = -1; }
    RemoveOnInterrupt& operator=(RemoveOnInterrupt&& o) noexcept;
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;
    ~RemoveOnInterrupt() { release(); }

    // Ends the registration: after the file was renamed or removed.
    void release();

private:
    int slot_ = -1;
};

}  // namespace ombre
