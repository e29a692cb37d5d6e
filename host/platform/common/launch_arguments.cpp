/*
 * Finds the start-hidden switch among launch arguments and converts arguments to UTF-8. Both jobs
 * have a form that takes a list and one that fetches it from processArguments().
 */
#include "platform/launch.h"
#include "platform/names.h"

namespace kelmor::host::platform {

namespace {

bool isHideToTraySwitch(const NativeString &argument)
{
    constexpr std::string_view expected(kHideToTraySwitch);
    if (argument.size() != expected.size())
        return false;
    // The switch is a narrow string while arguments may be wide, so the characters are converted
    // and compared one by one, which relies on the switch being ASCII.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (argument[i] != NativeChar(expected[i]))
            return false;
    }
    return true;
}

} // namespace

std::string toUtf8String(const NativeChar *text)
{
    // A string view must not be built from a null pointer.
    if (!text)
        return {};
    return toUtf8String(NativeStringView(text));
}

bool hasHideToTraySwitch(const std::vector<NativeString> &arguments)
{
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (isHideToTraySwitch(arguments[i]))
            return true;
    }
    return false;
}

bool hasHideToTraySwitch()
{
    const auto arguments = processArguments();
    return arguments && hasHideToTraySwitch(*arguments);
}

std::vector<std::string> collectLaunchArguments(const std::vector<NativeString> &arguments)
{
    std::vector<std::string> result;
    // An argument that cannot be converted stays as an empty string, so later ones keep their
    // positions.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        result.push_back(toUtf8String(NativeStringView(arguments[i])));
    return result;
}

std::vector<std::string> collectLaunchArguments()
{
    const auto arguments = processArguments();
    return arguments ? collectLaunchArguments(*arguments) : std::vector<std::string>{};
}

} // namespace kelmor::host::platform
