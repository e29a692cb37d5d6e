#pragma once

// The styles and window sizes a screen is shown in for its screenshots.

namespace kelmor::testing {

struct Look {
    const char *name; // for the screenshot's file name
    bool dark;
    bool terminal;
    int width;
    int height;
};

// Light, dark and terminal, each in a narrow and a wide window.
inline constexpr Look kLooks[] = {
    {"light-narrow", false, false, 480, 854}, {"dark-narrow", true, false, 480, 854},
    {"terminal-narrow", true, true, 480, 854}, {"light-wide", false, false, 1280, 800},
    {"dark-wide", true, false, 1280, 800},     {"terminal-wide", true, true, 1280, 800},
};

} // namespace kelmor::testing
