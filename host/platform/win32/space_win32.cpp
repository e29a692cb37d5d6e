/*
 * Asks Windows how much room a volume has, for a path given in UTF-8. Both queries check the path,
 * convert it to UTF-16 and call GetDiskFreeSpaceExW; they report failure as a Win32 error code
 * next to the numbers. One returns just the bytes the caller may use, the other also the volume's
 * total and free bytes.
 */
#include "platform/space.h"
#include "win32_text.h"

#include <climits>
#include <cstdint>
#include <limits>

namespace kelmor::host::platform {

namespace {

// An embedded zero would cut the path short at c_str(), and the conversion takes its length as an
// int.
bool validPath(std::string_view path)
{
    return !path.empty() && path.find('\0') == std::string_view::npos && path.size() <= std::size_t(INT_MAX);
}

} // namespace

// The code MultiByteToWideChar sets for malformed UTF-8, which utf8ToWide hands on; callers can
// compare a query's error with it.
std::uint32_t invalidTextError()
{
    return ERROR_NO_UNICODE_TRANSLATION;
}

const char *defaultVolumePath()
{
    return "C:\\";
}

AvailableBytes queryAvailableBytes(std::string_view utf8Path)
{
    if (!validPath(utf8Path))
        return {0, ERROR_INVALID_PARAMETER};
    std::wstring path;
    DWORD error = 0;
    if (!win32::utf8ToWide(utf8Path, &path, &error))
        return {0, error};
    // "C:" alone means the current directory of drive C; the volume's root is meant.
    if (path.back() != L'\\' && path.back() != L'/')
        path.push_back(L'\\');
    ULARGE_INTEGER available = {};
    if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr))
        return {0, ::GetLastError()};
    // A count above 2^63 - 1 is reported as an error, so a successful result fits a signed 64-bit
    // integer.
    if (available.QuadPart > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return {0, ERROR_ARITHMETIC_OVERFLOW};
    return {available.QuadPart, 0};
}

VolumeSpace queryVolumeSpace(std::string_view utf8Path)
{
    VolumeSpace space;
    if (!validPath(utf8Path)) {
        space.error = ERROR_INVALID_PARAMETER;
        return space;
    }
    std::wstring path;
    DWORD error = 0;
    if (!win32::utf8ToWide(utf8Path, &path, &error)) {
        space.error = error;
        return space;
    }
    ULARGE_INTEGER available = {};
    ULARGE_INTEGER total = {};
    ULARGE_INTEGER free = {};
    if (!::GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) {
        space.error = ::GetLastError();
        return space;
    }
    space.totalBytes = total.QuadPart;
    // With disk quotas, the bytes available to the user can be fewer than those free on the
    // volume.
    space.freeBytes = free.QuadPart;
    space.availableBytes = available.QuadPart;
    return space;
}

} // namespace kelmor::host::platform
