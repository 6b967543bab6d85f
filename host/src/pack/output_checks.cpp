// The create at the end of pack only fails after every input has been read
// and coded; the checks here ask the same questions of the file system
// first (with the effective ids, as the create will) and answer with the
// same error. The create keeps its own checks for what changes meanwhile.
#include "pack/output_checks.h"

#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "archive/names.h"
#include "archive/probe.h"
#include "common/path_order.h"
#include "common/text.h"
#include "pack/walk.h"

namespace ombre {

namespace {

// The folder of a canonical path: "/" for a name at the root.
std::string_view folder_of(std::string_view canonical)
{
    const size_t slash = canonical.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? canonical.substr(0, 1)
                                                         : canonical.substr(0, slash);
}

// True when canonical path lies somewhere below canonical directory dir.
bool lies_below(std::string_view path, std::string_view dir)
{
    if (dir == "/")
        return path.size() > 1;
    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// True for a name ending in .EXE or .COM, in any case.
bool has_dos_program_extension(std::string_view name)
{
    if (name.size() < 4)
        return false;
    const std::string ext = to_upper_ascii_copy(name.substr(name.size() - 4));
    return ext == ".EXE" || ext == ".COM";
}

}  // namespace

Result<std::optional<std::string>> canonical_output(const std::string& output)
{
    struct stat st;
    if (::lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return ErrorChain::message(
            fmt::format("{}: output path is a symlink; refusing to overwrite the target",
                        display_host_text(output)));
    auto canonical = canonical_path(output);
    if (canonical)
        return std::optional<std::string>(std::move(canonical).value());
    if (canonical.error() == ENOENT)
        return std::optional<std::string>();
    return ErrorChain::message(fmt::format("canonicalize output {}: {}", display_host_text(output),
                                           os_error_text(canonical.error())));
}

Status check_output_creatable(const std::string& output)
{
    auto refuse = [&](int err) {
        return ErrorChain::os(err).context(fmt::format("create {}", display_host_text(output)));
    };
    const size_t slash = output.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    if (name_at == output.size())
        return refuse(EISDIR);

    struct stat st;
    if (::lstat(output.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return refuse(EISDIR);
        // A device or FIFO is written into, so its folder does not matter.
        if (!S_ISREG(st.st_mode))
            return {};
        if (::faccessat(AT_FDCWD, output.c_str(), W_OK, AT_EACCESS) != 0)
            return refuse(errno);
    } else if (errno != ENOENT) {
        return refuse(errno);
    }
    // The new file is made beside the old one, so the folder must take it.
    const std::string folder = name_at == 0 ? std::string(".") : output.substr(0, name_at);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return refuse(errno);
    return {};
}

Status check_output_is_no_source(const std::string& output,
                                 const std::optional<std::string>& canonical,
                                 const std::vector<std::string>& inputs)
{
    struct stat st;
    if (!canonical || ::lstat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    // Beside the inputs stands many an old output of some other making, but
    // DOS starts only a .EXE or .COM: a file of any other name there was
    // named as the output by a slip, such as the first match of a glob.
    const std::string_view folder = folder_of(*canonical);
    const bool runnable_name = has_dos_program_extension(last_path_name(*canonical));
    bool among_inputs = false;
    for (const std::string& input : inputs) {
        // Resolved, links included: a link operand is not packed, but the
        // slip it shows is the same.
        auto operand = canonical_path(input);
        if (operand && (lies_below(*canonical, *operand) ||
                        (!runnable_name && folder_of(*operand) == folder))) {
            among_inputs = true;
            break;
        }
    }
    if (!among_inputs || has_archive_header(*canonical))
        return {};
    return ErrorChain::message(
        fmt::format("{}: not an archive of this tool, and it lies among the inputs; refusing to "
                    "overwrite what may be a source file (output name left out?)",
                    display_host_text(output)));
}

}  // namespace ombre
