#pragma once

#include <cstdint>
#include <string_view>

namespace kelmor::host::platform {

// Bytes free to the calling user on the volume that holds a directory. `error` is the
// system's error code, 0 on success:
// - an empty path or one with a zero byte: the invalid-parameter code;
// - a path that is not valid UTF-8: the conversion's code (Windows);
// - a failed query: the system's code (a missing drive or directory);
// - more than the largest signed 64-bit count: the overflow code.
// On Windows a backslash is added unless the path ends in a backslash or a slash.
struct AvailableBytes {
    std::uint64_t bytes = 0;
    std::uint32_t error = 0;
};
AvailableBytes queryAvailableBytes(std::string_view utf8Path);

// Total size and total free bytes of the volume (not only those free to the caller).
struct VolumeSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t availableBytes = 0;
    std::uint32_t error = 0;
};
VolumeSpace queryVolumeSpace(std::string_view utf8Path);

// The error code of a text that is not valid Unicode.
std::uint32_t invalidTextError();

// The volume a disk query asks about when no path is given: "C:\" on Windows, "/" elsewhere.
const char *defaultVolumePath();

} // namespace kelmor::host::platform
