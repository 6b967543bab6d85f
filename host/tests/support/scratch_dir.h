// A fresh directory under the system temp directory for one test, removed
// with everything in it when the ScratchDir goes, even where a test took
// away permissions on the way.
#pragma once

#include <string>

namespace ombre::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& root() const { return root_; }
    // root/rel; rel may name a file or a directory that does not exist yet.
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

private:
    std::string root_;
};

}  // namespace ombre::test
