#pragma once

namespace kelmor::host::platform {

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend constexpr bool operator==(const WindowRect &, const WindowRect &) = default;
};

// Scales a rectangle in logical units (96 DPI) to the pixels of a monitor: each value
// is multiplied by dpi / 96 as a real number and truncated towards zero.
constexpr WindowRect scaleToDpi(WindowRect logical, unsigned dpi)
{
    const double scale = double(dpi) / 96.0;
    return WindowRect{int(logical.x * scale), int(logical.y * scale), int(logical.width * scale),
                      int(logical.height * scale)};
}

} // namespace kelmor::host::platform
