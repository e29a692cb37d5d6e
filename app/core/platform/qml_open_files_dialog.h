#pragma once

#include "core/platform/open_files_dialog.h"

#include <QPointer>

class QQmlEngine;
class QQuickWindow;

namespace kelmor {

// The open dialog of Qt Quick Dialogs over the main window (OpenFilesDialog.qml): the
// platform's own where Qt has one, Qt Quick's otherwise. It opens in the Documents folder
// (the home folder when there is none).
class QmlOpenFilesDialog final : public OpenFilesDialog {
public:
    QmlOpenFilesDialog(QQmlEngine *engine, QQuickWindow *window);

    QCoro::Task<Answer> chooseFiles(Request request) override;

private:
    QPointer<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};

} // namespace kelmor
