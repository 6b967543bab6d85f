// The table of temporary paths and the handler that removes them. Each slot
// moves free -> filling -> live -> free as one thread registers and
// unregisters a path; the handler moves live -> claimed before it unlinks,
// so a path is never freed or rewritten while the handler reads it.
#include "common/interrupt_cleanup.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace ombre {

namespace {

// A run has one temporary file at a time (the .EXE being packed, or the
// entry being unpacked); the rest is headroom.
constexpr int SLOT_COUNT = 16;

enum SlotState : unsigned char { FREE, FILLING, LIVE, CLAIMED };

struct Slot {
    std::atomic<unsigned char> state{FREE};
    char path[PATH_MAX];  // every path the system would open fits
};
static_assert(std::atomic<unsigned char>::is_always_lock_free);

Slot temporary_slots[SLOT_COUNT];

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporaries_and_reraise(int sig)
{
    for (Slot& slot : temporary_slots) {
        unsigned char live = LIVE;
        if (slot.state.compare_exchange_strong(live, CLAIMED, std::memory_order_acquire))
            ::unlink(slot.path);
    }
    // Blocked while this handler runs: the signal is delivered, with its
    // default action, as soon as the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

}  // namespace

void install_interrupt_cleanup()
{
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_reraise;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int sig : CLEANUP_SIGNALS)
        sigaddset(&action.sa_mask, sig);
    for (const int sig : CLEANUP_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0)
            std::abort();
        // Whoever started us with it ignored wants it ignored.
        if (old.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(sig, &action, nullptr) != 0)
            std::abort();
    }
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
        std::abort();
}

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return;  // no open of it could succeed either
    for (int i = 0; i < SLOT_COUNT; ++i) {
        Slot& slot = temporary_slots[i];
        unsigned char free = FREE;
        if (!slot.state.compare_exchange_strong(free, FILLING, std::memory_order_acquire))
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(LIVE, std::memory_order_release);
        slot_ = i;
        return;
    }
}

RemoveOnInterrupt& RemoveOnInterrupt::operator=(RemoveOnInterrupt&& o) noexcept
{
    if (this != &o) {
        release();
        slot_ = o.slot_;
        o.slot_ = -1;
    }
    return *this;
}

void RemoveOnInterrupt::release()
{
    if (slot_ < 0)
        return;
    unsigned char live = LIVE;
    if (!temporary_slots[slot_].state.compare_exchange_strong(live, FREE,
                                                              std::memory_order_acq_rel)) {
        // Claimed: a handler on another thread is removing the file and
        // ending the process. Its path must stay as it is until then.
        for (;;)
            ::pause();
    }
    slot_ = -1;
}

}  // namespace ombre
