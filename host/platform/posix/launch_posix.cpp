/*
 * Recovers the program's arguments as raw bytes from /proc and offers a checked conversion of
 * native text to UTF-8. Splitting is separate from reading, so it works on any buffer in the same
 * zero-separated form, and the arguments are not validated on the way.
 */
#include "platform/launch.h"

#include <fstream>
#include <iterator>

namespace kelmor::host::platform {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t codePoint = 0;
        // The smallest code point that needs this sequence length. Bytes C0 80 decode to 0, below
        // 0x80, and are refused as overlong.
        char32_t minimum = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            codePoint = byte & 0x1F;
            minimum = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            codePoint = byte & 0x0F;
            minimum = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            codePoint = byte & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Written as a subtraction so that a sequence cut off by the end of the text is caught
        // before text[i + k] is read.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF
            || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

// Invalid text gives an empty string, which a caller cannot tell from empty input.
std::string toUtf8String(NativeStringView text)
{
    return isValidUtf8(text) ? std::string(text) : std::string{};
}

std::optional<std::vector<NativeString>> splitCommandLine(std::string_view procCmdline)
{
    if (procCmdline.empty())
        return std::nullopt;
    std::vector<NativeString> arguments;
    std::size_t start = 0;
    while (start < procCmdline.size()) {
        std::size_t end = procCmdline.find('\0', start);
        if (end == std::string_view::npos)
            end = procCmdline.size();
        arguments.emplace_back(procCmdline.substr(start, end - start));
        // Steps over the separator. "a\0\0b\0" yields "a", "" and "b": empty arguments survive,
        // and the final zero adds no extra one.
        start = end + 1;
    }
    return arguments;
}

std::optional<std::vector<NativeString>> processArguments()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file)
        return std::nullopt;
    // Read to the end of the stream, because files in /proc report a size of 0.
    const std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return std::nullopt;
    return splitCommandLine(contents);
}

} // namespace kelmor::host::platform
