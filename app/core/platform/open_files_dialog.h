#pragma once

#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelmor {

// A local file the user picked: its path, its name and its size in bytes.
struct PickedFile {
    QString path;
    QString name;
    qint64 size = 0;
    bool operator==(const PickedFile &) const = default;
};

// Why the platform's dialog could not ask: its own message, empty when it gave none.
struct OpenFilesDialogError {
    QString message;
    bool operator==(const OpenFilesDialogError &) const = default;
};

// The platform's file-open dialog: it only asks which local files to take and reads none.
class OpenFilesDialog {
public:
    struct Request {
        QString title;
        // Several files at once, or exactly one.
        bool several = false;
        // The file types offered, without the dot ("zip"); empty for any file.
        QStringList extensions;
    };
    using Answer = Result<std::optional<QList<PickedFile>>, OpenFilesDialogError>;

    virtual ~OpenFilesDialog() = default;

    // The chosen files (at least one), or nothing when the user cancelled.
    virtual QCoro::Task<Answer> chooseFiles(Request request) = 0;
};

// The application's dialog; start-up installs the window's (QmlOpenFilesDialog). Without
// one every request fails (with no message).
extern const state::Provider<OpenFilesDialog> openFilesDialogProvider;

} // namespace kelmor
