/*
 * Deletes the user's autostart file when its Exec line starts the running executable.
 * removeLegacyAutostartEntry finds its own path and the autostart directory, reads the file named
 * after the product, extracts the Exec value and leaves the comparison to the shared matcher. The
 * helpers report failure as an empty result or false, and the file then stays.
 */
#include "platform/autostart.h"
#include "platform/command_match.h"
#include "platform/names.h"

#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmor::host::platform {

namespace {

// Entries larger than this are not ours.
constexpr off_t kMaxEntrySize = 65536;

std::string ownExecutablePath()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path off silently and adds no terminating NUL. A result that fills the
    // buffer may be cut off, so it counts as a failure.
    if (length <= 0 || length >= ssize_t(sizeof buffer))
        return {};
    return std::string(buffer, std::size_t(length));
}

std::string autostartDirectory()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // An XDG_CONFIG_HOME that is unset, empty or relative is passed over in favour of .config
    // under HOME, which must be absolute as well.
    if (config && config[0] == '/')
        return std::string(config) + "/autostart";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/autostart";
    return {};
}

// A regular file (not a link), read whole; nothing for anything else.
bool readEntry(const std::string &path, std::string *contents)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st = {};
    // The checks use the open descriptor rather than the path, so they concern the same file that
    // is read below. An empty file is refused too.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxEntrySize;
    if (ok) {
        contents->resize(std::size_t(st.st_size));
        std::size_t done = 0;
        while (ok && done < contents->size()) {
            const ssize_t got = ::read(fd, contents->data() + done, contents->size() - done);
            // read may deliver less than asked for, hence the loop. Zero bytes before the expected
            // size means the file has shrunk, which counts as a failure like an error does.
            ok = got > 0;
            if (ok)
                done += std::size_t(got);
        }
    }
    ::close(fd);
    return ok;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // The carriage return is stripped at the end so that lines ending in CR LF compare like the
    // others.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The Exec value of the [Desktop Entry] group, as written.
std::string execCommand(std::string_view contents)
{
    bool inMainGroup = false;
    while (!contents.empty()) {
        const std::size_t end = contents.find('\n');
        const std::string_view line = trim(contents.substr(0, end));
        // A last line without a newline gives npos: the line is then the whole remainder, and
        // emptying contents ends the loop.
        contents = end == std::string_view::npos ? std::string_view{} : contents.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Another group header switches this off again, so an Exec under a "[Desktop Action
            // ...]" group is passed over.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const std::size_t equals = line.find('=');
        // The whole key is compared, so "TryExec" does not match. The split is at the first equals
        // sign: "Exec=/opt/app --mode=x" yields "/opt/app --mode=x".
        if (equals != std::string_view::npos && trim(line.substr(0, equals)) == "Exec")
            return std::string(line.substr(equals + 1));
    }
    return {};
}

} // namespace

bool commandLaunchesExecutable(NativeStringView command, NativeStringView executablePath)
{
    // Linux file names are case-sensitive: another case is another program.
    return detail::commandLaunchesExecutable(command, executablePath,
                                             [](std::string_view a, std::string_view b) { return a == b; });
}

void removeLegacyAutostartEntry()
{
    const std::string executable = ownExecutablePath();
    const std::string directory = autostartDirectory();
    if (executable.empty() || directory.empty())
        return;
    const std::string path = directory + "/" + kProductName + ".desktop";
    std::string contents;
    if (!readEntry(path, &contents))
        return;
    const std::string command = execCommand(contents);
    // trim returns a view into command, which therefore has to be a named string that lives
    // through the comparison. An empty command matches nothing.
    if (commandLaunchesExecutable(trim(command), executable))
        ::unlink(path.c_str());
}

} // namespace kelmor::host::platform
