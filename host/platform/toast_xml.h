#pragma once

// The XML of a Windows toast, built from plain UTF-8 texts. A pure function: the toast
// facility hands its result to the system's XML document and shows it.

#include <optional>
#include <string>

namespace kelmor::host::platform {

struct ToastAudio {
    std::string source;
    bool silent = false;
    bool loop = false;
};

struct ToastContent {
    std::string title;
    std::string body;
    // Given back by the system when the toast is opened (the "launch" attribute); no
    // attribute when absent.
    std::optional<std::string> launch;
    bool shortDuration = true;
    // No audio element: the system's default sound plays.
    std::optional<ToastAudio> audio;
    // A local image file shown as the toast's logo; empty for none.
    std::string iconPath;
};

// The toast document: ToastGeneric with the logo, the title and the body, then the audio
// element. Texts are escaped for XML; characters XML cannot carry (controls other than
// tab, line feed and carriage return) are left out. The icon becomes a file URI with
// forward slashes and percent-escaped bytes outside letters, digits and "-._~/:".
std::string toastXml(const ToastContent &content);

} // namespace kelmor::host::platform
