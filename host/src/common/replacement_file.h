// A new file that takes a path's place only once it is complete. It is
// written under a fresh name beside the target and renamed over it at the
// end, so whatever stands at the target (a file, a link of either kind) is
// never opened, followed or truncated, and stays exactly as it was until
// the rename. The new file is private (mode 0600) from its first byte and
// gets its final mode and owner only just before the rename, so no one
// else can open it while it is being written. An uncommitted one removes
// its temporary name when it is destroyed, also while an allocation
// failure unwinds the stack, and the interrupt handler removes it when a
// signal ends the run, so a failed run leaves nothing behind.
#pragma once

#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "common/error.h"
#include "common/fd.h"
#include "common/interrupt_cleanup.h"

namespace ombre {

// The process's file-creation mask, read once and kept (the process never
// changes it). The first call must come before a second thread exists, as
// start-up makes it: where /proc is not mounted the mask can only be read
// by setting it for a moment.
mode_t process_umask();

class ReplacementFile {
public:
    // Creates the temporary file beside path (O_CREAT | O_EXCL | O_NOFOLLOW,
    // mode 0600). A directory at path fails at once with EISDIR, and so does
    // a path that ends in "/"; a device, FIFO or socket is refused. An
    // existing regular file must be writable, as a write in place would
    // need. Errors carry no context.
    static Result<ReplacementFile> create(const std::string& path);

    ReplacementFile(ReplacementFile&& o) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    int fd() const { return fd_.get(); }

    enum class Sync {
        always,          // flush to the device whatever the target holds
        when_replacing,  // only when something stands at the target, so a
                         // crash cannot leave an empty file in its place
    };

    // Gives the file its final mode and owner: those of the regular file it
    // replaces where the system allows, else what a plain create would give
    // (0666 less the umask). Then flushes it as sync says and closes it,
    // reporting what close reports: a file system may defer a write error
    // until then.
    Status close(Sync sync);

    // Renames the closed file over the target; afterwards nothing is left
    // to remove.
    Status commit();

private:
    ReplacementFile(std::string path, std::string temp_path, RemoveOnInterrupt cleanup, UniqueFd fd,
                    std::optional<struct stat> replaced)
        : path_(std::move(path)), temp_path_(std::move(temp_path)), cleanup_(std::move(cleanup)),
          fd_(std::move(fd)), replaced_(replaced)
    {}

    std::string path_;
    std::string temp_path_;  // empty once committed or moved from
    RemoveOnInterrupt cleanup_;
    UniqueFd fd_;
    std::optional<struct stat> replaced_;  // the regular file at path at create time
};

}  // namespace ombre
