#pragma once

// What saving a text export needs of the platform and of the screen it is saved from.

#include "core/utils/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace kelmor {

// The platform's save dialog: the user picks a file and the dialog writes the bytes into it.
class FileSaveDialog {
public:
    struct Request {
        QString title;
        QString suggestedFileName;
        // Offered as the only file type, without the dot: "csv".
        QString extension;
        QByteArray bytes;
    };

    virtual ~FileSaveDialog() = default;

    // The path written, or nothing when the user cancelled; an error text when the dialog
    // could not be shown or the file could not be written.
    virtual QCoro::Task<Result<std::optional<QString>, QString>> saveFile(Request request) = 0;
};

// The screen a save starts from. It may be gone by the time the dialog closes: the two
// functions are called only while `owner` still exists.
struct CallingView {
    // The screen's controller.
    QPointer<QObject> owner;
    // The screen is still shown.
    std::function<bool()> isShown;
    // Shows a short message at the bottom of the screen for `duration`.
    std::function<void(const QString &text, std::chrono::milliseconds duration)> showMessage;
};

} // namespace kelmor

#include "core/platform/save_path_dialog.h"
#include "core/state/provider_container.h"

#include <memory>

namespace kelmor {

// The application's save dialog: the platform's path dialog asks where, then the bytes are
// written with writeFileAtomically, so the file lands whole or not at all.
class PathFileSaveDialog final : public FileSaveDialog {
public:
    explicit PathFileSaveDialog(std::shared_ptr<SavePathDialog> paths) : m_paths(std::move(paths)) {}

    QCoro::Task<Result<std::optional<QString>, QString>> saveFile(Request request) override;

private:
    std::shared_ptr<SavePathDialog> m_paths;
};

// A PathFileSaveDialog over savePathDialogProvider.
extern const state::Provider<FileSaveDialog> fileSaveDialogProvider;

} // namespace kelmor
