/*
 * Finds and reads the canned replies under a directory fixed at build time. readFixture() resolves
 * its argument through fixturePath(), so both apply the same check.
 */
#include "sandbox/fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef KELMOR_SANDBOX_FIXTURES_DIR
#error "KELMOR_SANDBOX_FIXTURES_DIR must name the sandbox/fixtures directory"
#endif

namespace kelmor::sandbox {

std::filesystem::path fixturesDirectory()
{
    return std::filesystem::path(KELMOR_SANDBOX_FIXTURES_DIR);
}

std::filesystem::path fixturePath(const std::filesystem::path &relative)
{
    // Normalised before the check: "a/../b.json" becomes "b.json" and passes, while "a/../../b"
    // becomes "../b" and is refused. The root name test also catches "C:b" on Windows, which is
    // not absolute.
    const std::filesystem::path normal = relative.lexically_normal();
    if (relative.empty() || normal.is_absolute() || normal.has_root_name()
        || (!normal.empty() && *normal.begin() == ".."))
        throw std::invalid_argument("not a path inside the fixtures: " + relative.generic_string());
    return fixturesDirectory() / normal;
}

std::string readFixture(const std::filesystem::path &relative)
{
    const std::filesystem::path path = fixturePath(relative);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture: " + path.generic_string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kelmor::sandbox
