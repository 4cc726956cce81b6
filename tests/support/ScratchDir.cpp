#include "support/ScratchDir.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

namespace tavro::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch directory " + pattern);
    m_path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

fs::path ScratchDir::WriteFile(const std::string& name, const std::string& content) const
{
    const fs::path path = Path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

} // namespace tavro::test
