#include "pack/progress.h"

#include <cmath>

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/fd.h"

namespace ombre {

namespace {

constexpr auto FIRST_DRAW = std::chrono::seconds(1);
constexpr auto REDRAW = std::chrono::milliseconds(200);
constexpr char ERASE_LINE[] = "\r\x1b[K";

std::string duration_text(double seconds)
{
    const auto s = static_cast<uint64_t>(std::llround(seconds));
    if (s >= 3600)
        return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

// Columns of the terminal on fd; 0 when it does not say.
unsigned terminal_columns(int fd)
{
    winsize ws{};
    return ::ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

}  // namespace

std::string progress_text(uint64_t files_done, uint64_t total_files, uint64_t bytes_done,
                          uint64_t total_bytes, double elapsed_seconds)
{
    const double rate = elapsed_seconds > 0 ? static_cast<double>(bytes_done) / elapsed_seconds : 0;
    std::string left = "--";
    if (bytes_done >= total_bytes)
        left = duration_text(0);
    else if (rate > 0)
        left = duration_text(static_cast<double>(total_bytes - bytes_done) / rate);
    return fmt::format("{}/{} files, {:.1f}/{:.1f} MB, {:.1f} MB/s, {} left", files_done,
                       total_files, static_cast<double>(bytes_done) / 1e6,
                       static_cast<double>(total_bytes) / 1e6, rate / 1e6, left);
}

std::unique_ptr<ProgressLine> ProgressLine::on_terminal(int fd, uint64_t total_files,
                                                        uint64_t total_bytes)
{
    if (::isatty(fd) != 1)
        return nullptr;
    return std::make_unique<ProgressLine>(fd, total_files, total_bytes,
                                          [] { return std::chrono::steady_clock::now(); });
}

ProgressLine::ProgressLine(int fd, uint64_t total_files, uint64_t total_bytes, Clock clock)
    : fd_(fd), total_files_(total_files), total_bytes_(total_bytes), clock_(std::move(clock)),
      start_(clock_()), next_draw_(start_ + FIRST_DRAW)
{}

ProgressLine::~ProgressLine()
{
    clear();
}

void ProgressLine::update(uint64_t files_done, uint64_t bytes_done)
{
    const auto now = clock_();
    if (now < next_draw_)
        return;
    next_draw_ = now + REDRAW;
    const std::chrono::duration<double> elapsed = now - start_;
    draw(progress_text(files_done, total_files_, bytes_done, total_bytes_, elapsed.count()));
}

void ProgressLine::draw(const std::string& text)
{
    // One column short of the width: a line that filled it would wrap
    // and leave the carriage return on the line below.
    std::string line = "\r" + text;
    if (const unsigned columns = terminal_columns(fd_); columns > 1 && text.size() >= columns)
        line.resize(columns);
    line += "\x1b[K";
    // The line is a courtesy: a write that fails is not the pack's failure.
    (void)write_all(fd_, line.data(), line.size());
    shown_ = true;
}

void ProgressLine::clear()
{
    if (!shown_)
        return;
    (void)write_all(fd_, ERASE_LINE, sizeof ERASE_LINE - 1);
    shown_ = false;
}

}  // namespace ombre
