/*
 * Creates a uniquely named directory in the constructor, puts test files into it on request, and
 * deletes the whole tree in the destructor. The Windows branch tries random names itself, while
 * the POSIX branch leaves the choice to mkdtemp. Both throw when no directory can be made, so a
 * constructed object has a path.
 */
#include "support/ScratchDir.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include <random>

#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tavro::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& prefix)
{
#ifdef _WIN32
    // The temporary directory the tests started with: a test that points TMP
    // elsewhere for the programs it starts keeps its own files out of there.
    static const fs::path base = fs::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 16 && m_path.empty(); ++attempt) {
        const fs::path path = base / (prefix + "-" + std::to_string(random()));
        // False means that the name is already taken, so the loop draws another number; other
        // errors throw.
        if (fs::create_directory(path))
            m_path = path;
    }
    if (m_path.empty())
        throw std::runtime_error("cannot create a scratch directory for " + prefix);
#else
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // Replaces the X characters in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch directory " + pattern);
    m_path = pattern;
#endif
}

ScratchDir::~ScratchDir()
{
    // The overloads taking an error code keep a failed cleanup from throwing out of the
    // destructor.
    std::error_code ignored;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

fs::path ScratchDir::WriteFile(const std::string& name, const std::string& content) const
{
    const fs::path path = Path(name);
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

fs::path ScratchDir::MakeNonRegularFile(const std::string& name) const
{
#ifdef _WIN32
    (void)name;
    return fs::path("NUL");
#else
    const fs::path path = Path(name);
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make a named pipe " + path.string());
    return path;
#endif
}

} // namespace tavro::test
