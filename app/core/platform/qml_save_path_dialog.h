#pragma once

#include "core/async/deferred.h"
#include "core/platform/save_path_dialog.h"

#include <QObject>
#include <QPointer>

class QQmlEngine;
class QQuickWindow;

namespace kelmor {

// The save dialog of Qt Quick Dialogs over the main window: the platform's own where Qt
// has one, Qt Quick's otherwise. It opens in the Documents folder (see startFolder) with
// the proposed name and the one file type.
class QmlSavePathDialog final : public SavePathDialog {
public:
    QmlSavePathDialog(QQmlEngine *engine, QQuickWindow *window);

    QCoro::Task<Result<std::optional<QString>, SavePathDialogError>> choosePath(Request request) override;

private:
    QPointer<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};

namespace save_path_dialog_detail {
// The folder the file dialogs open in: Documents where it exists, the home folder
// otherwise. A fresh account may have no Documents folder, and a dialog sent to a missing
// folder lists another one while it would save into the missing one.
QString startFolder();

// Hears how the dialog closed and completes `result` once: true when accepted, false when
// rejected or when the dialog went away unanswered.
class Answer : public QObject {
    Q_OBJECT
public:
    Answer(async::Deferred<bool> result, QObject *parent);
    ~Answer() override;

public Q_SLOTS:
    void accept();
    void reject();

private:
    async::Deferred<bool> m_result;
};
} // namespace save_path_dialog_detail

} // namespace kelmor
