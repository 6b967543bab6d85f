// mkdtemp for the directory; on removal every directory below is first made
// readable, writable and searchable again, so remove_all can empty it.
#include "support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ombre::test {

namespace fs = std::filesystem;

namespace {

void restore_permissions(const fs::path& dir)
{
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            restore_permissions(it->path());
}

}  // namespace

ScratchDir::ScratchDir()
{
    std::string tmpl = (fs::temp_directory_path() / "ombre-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    root_ = tmpl;
}

ScratchDir::~ScratchDir()
{
    restore_permissions(root_);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

}  // namespace ombre::test
