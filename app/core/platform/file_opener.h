#pragma once

#include "core/state/provider_container.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace kelmor::engine {
class UrlOpener;
}

namespace kelmor {

// What became of a request to open a local file.
enum class FileOpenOutcome {
    opened,        // handed to the system's default application
    notAFile,      // no regular file at that path (missing, a folder, not absolute)
    launchable,    // a program or script type, which is never started from here
    unavailable,   // no URL opener in this run
    handlerFailed, // the system had nothing to open it with
};

// Opens a local file the application wrote (a downloaded document, a cached scan) with
// the system's default application, through the engine's UrlOpener. The names of those
// files come from the server, so the opener only ever hands over an existing regular file
// as a file: URL (links resolved first), and never one whose type the system would run
// as a program ("x.exe", "run.sh", "a.desktop" ...). Callers usually ignore the outcome.
class FileOpener {
public:
    explicit FileOpener(std::shared_ptr<engine::UrlOpener> urlOpener);

    FileOpenOutcome openFile(const QString &path) const;

    // The suffixes (lower case, without the dot) refused as launchable. A name is compared
    // by the part after its last dot once trailing blanks and dots are gone, which Windows
    // drops when it runs a file: "x.exe." and "x.exe " are programs too.
    static const QStringList &launchableSuffixes();
    // What a screen tells the user when a file was refused as launchable.
    static QString launchRefusedMessage();

private:
    std::shared_ptr<engine::UrlOpener> m_urlOpener;
};

// The application's opener; start-up installs one over the engine's UrlOpener. Without
// one every request answers `unavailable`.
extern const state::Provider<FileOpener> fileOpenerProvider;

} // namespace kelmor
