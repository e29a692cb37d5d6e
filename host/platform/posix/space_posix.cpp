/*
 * Answers disk space queries through statvfs(), turning block counts into bytes and reporting
 * failures as errno codes. queryAvailableBytes() is built on queryVolumeSpace(), so an overflow in
 * any of the three sizes fails it too.
 */
#include "platform/space.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include <sys/statvfs.h>

namespace kelmor::host::platform {

namespace {

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t *product)
{
    return !__builtin_mul_overflow(a, b, product);
}

} // namespace

std::uint32_t invalidTextError()
{
    return EILSEQ;
}

const char *defaultVolumePath()
{
    return "/";
}

VolumeSpace queryVolumeSpace(std::string_view utf8Path)
{
    VolumeSpace space;
    // c_str() would end at an inner zero byte, so "/tmp\0x" would silently query "/tmp".
    if (utf8Path.empty() || utf8Path.find('\0') != std::string_view::npos) {
        space.error = EINVAL;
        return space;
    }
    struct statvfs info = {};
    const std::string path(utf8Path);
    if (::statvfs(path.c_str(), &info) != 0) {
        space.error = std::uint32_t(errno);
        return space;
    }
    // Block counts are in units of f_frsize; f_bsize stands in when that is 0. 1000 blocks of 4096
    // bytes make 4096000.
    const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    // f_bfree includes blocks reserved for privileged users, f_bavail does not. On overflow some
    // sizes may already be filled in, so error must be looked at first.
    if (!multiply(info.f_blocks, unit, &space.totalBytes) || !multiply(info.f_bfree, unit, &space.freeBytes)
        || !multiply(info.f_bavail, unit, &space.availableBytes))
        space.error = EOVERFLOW;
    return space;
}

AvailableBytes queryAvailableBytes(std::string_view utf8Path)
{
    const VolumeSpace space = queryVolumeSpace(utf8Path);
    if (space.error != 0)
        return {0, space.error};
    if (space.availableBytes > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return {0, EOVERFLOW};
    return {space.availableBytes, 0};
}

} // namespace kelmor::host::platform
