// A new file that takes a path's place only once it is complete. It is
// written under a fresh name beside the target and renamed over it at the
// end, so whatever stands at the target (a file, a link of either kind) is
// never opened, followed or truncated, and stays exactly as it was until
// the rename. An uncommitted one removes its temporary name when it
// is destroyed, also while an allocation failure unwinds the stack, so a
// failed run leaves nothing behind.
#pragma once

#include <string>
#include <sys/types.h>

#include "common/error.h"
#include "common/fd.h"

namespace ombre {

class ReplacementFile {
public:
    // Creates the temporary file beside path (O_CREAT | O_EXCL | O_NOFOLLOW,
    // mode 0666 before the umask). A directory at path fails at once with
    // EISDIR, and so does a path that ends in "/"; a device, FIFO or socket
    // is refused. An existing regular file must be writable, as a write in
    // place would need, and passes its permission bits and, where the
    // system allows, its owner to the new file. Errors carry no context.
    static Result<ReplacementFile> create(const std::string& path);

    ReplacementFile(ReplacementFile&& o) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    int fd() const { return fd_.get(); }

    // Closes the descriptor and reports what the close reports: a file
    // system may defer a write error until then.
    Status close();

    // Renames the closed file over the target; afterwards nothing is left
    // to remove.
    Status commit();

private:
    ReplacementFile(std::string path, std::string temp_path, UniqueFd fd)
        : path_(std::move(path)), temp_path_(std::move(temp_path)), fd_(std::move(fd))
    {}

    std::string path_;
    std::string temp_path_;  // empty once committed or moved from
    UniqueFd fd_;
};

}  // namespace ombre
