#pragma once

#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kelmor {

// Why the platform's dialog could not ask: its own message, empty when it gave none.
struct SavePathDialogError {
    QString message;
    bool operator==(const SavePathDialogError &) const = default;
};

// The platform's file-save dialog: it only asks where a file should go and writes nothing.
class SavePathDialog {
public:
    struct Request {
        QString title;
        // Offered in the dialog's name field.
        QString proposedFileName;
        // The one file type offered, without the dot: "zip".
        QString extension;
    };

    virtual ~SavePathDialog() = default;

    // The chosen local path, or nothing when the user cancelled.
    virtual QCoro::Task<Result<std::optional<QString>, SavePathDialogError>> choosePath(Request request) = 0;
};

// The application's dialog; start-up installs the window's. Without one every request
// fails (with no message).
extern const state::Provider<SavePathDialog> savePathDialogProvider;

} // namespace kelmor
