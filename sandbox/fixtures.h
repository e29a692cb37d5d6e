#pragma once

// Canned files the fake services answer with, kept in sandbox/fixtures/ of the source tree.

#include <filesystem>
#include <string>

namespace kelmor::sandbox {

// The fixtures directory of the source tree.
std::filesystem::path fixturesDirectory();

// `relative` is a path inside the fixtures directory ("moodle/site_info.json"). A path
// that is absolute or leads out of the directory is a programming error
// (std::invalid_argument).
std::filesystem::path fixturePath(const std::filesystem::path &relative);

// The bytes of a fixture file; a missing file is a programming error (std::runtime_error).
std::string readFixture(const std::filesystem::path &relative);

} // namespace kelmor::sandbox
