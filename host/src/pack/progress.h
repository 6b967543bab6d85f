// The progress line of a long pack. When standard error is a terminal and
// the work has run for about a second, one line is drawn and redrawn in
// place ("\r", the text, erase to the end of the line): files and bytes done
// of the total, the rate and the time left. It is erased when the work ends,
// failed or not, so that an error report starts on a clean line. Off a
// terminal nothing is ever written, so scripts see the same bytes as before.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ombre {

// The line's text: "12/345 files, 40.2/120.5 MB, 5.3 MB/s, 0:15 left"
// (MB = 10^6 bytes; the time left is "--" until a byte is done).
std::string progress_text(uint64_t files_done, uint64_t total_files, uint64_t bytes_done,
                          uint64_t total_bytes, double elapsed_seconds);

class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A line on fd when fd is a terminal, else nothing.
    static std::unique_ptr<ProgressLine> on_terminal(int fd, uint64_t total_files,
                                                     uint64_t total_bytes);

    // clock gives the time; the work starts at its first reading.
    ProgressLine(int fd, uint64_t total_files, uint64_t total_bytes, Clock clock);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Called as work completes. Draws once a second has passed since the
    // start, then at most five times a second.
    void update(uint64_t files_done, uint64_t bytes_done);

    // Erases the line when one is drawn; later updates draw again.
    void clear();

private:
    void draw(const std::string& text);

    int fd_;
    uint64_t total_files_;
    uint64_t total_bytes_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_draw_;
    bool shown_ = false;
};

}  // namespace ombre
