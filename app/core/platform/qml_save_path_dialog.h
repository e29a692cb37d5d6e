#pragma once

#include "core/async/deferred.h"
#include "core/platform/save_path_dialog.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace kelmor {

// The save dialog of Qt Quick Dialogs over the main window: the platform's own where Qt
// has one, Qt Quick's otherwise. It opens in the Documents folder (the home folder when
// there is none) with the proposed name and the one file type.
class QmlSavePathDialog final : public SavePathDialog {
public:
    QmlSavePathDialog(QQmlEngine *engine, QQuickWindow *window);

    QCoro::Task<Result<std::optional<QString>, SavePathDialogError>> choosePath(Request request) override;

private:
    QPointer<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};

namespace save_path_dialog_detail {
// The folder the file dialogs open in: Documents, or the home folder where no Documents
// folder exists (a folder that is not there would leave the dialog in the working
// directory of the process).
QUrl startFolder();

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

// Qt Quick's own file dialog takes the keyboard while it is open and, closing, leaves it
// on the window's content, where no page hears Escape. Called just after the dialog has
// opened, this gives the keyboard back to `owner` (the control that held it before, its
// ring shown when `visualFocus`, as it was before the dialog took the keyboard) once
// that dialog has closed or gone, unless another control took it meanwhile. A dialog of
// the desktop's own leaves the window's keyboard alone: then nothing is done.
void returnKeyboardOnClose(QQuickWindow *window, QQuickItem *owner, bool visualFocus);

// Qt Quick's own file dialog comes up in Material's stock light look whatever the theme,
// with sizes in English units and, in a narrow window, the date over the size: called just
// after it has opened, this dresses it in the active look (FileDialogLook.qml).
void wearTheLook(QQmlEngine *engine, QQuickWindow *window);

// In Qt Quick's own save dialog Return in the file name field does nothing, so a file
// could only be saved by finding "Сохранить" with Tab: called just after it has opened,
// this makes Return there choose the typed name in the dialog's folder and save.
void saveOnReturnInName(QQuickWindow *window);

class ReturnSaves : public QObject {
    Q_OBJECT
public:
    ReturnSaves(QObject *field, QObject *dialog);

public Q_SLOTS:
    void save();

private:
    QPointer<QObject> m_field;
    QPointer<QObject> m_dialog;
};

class KeyboardReturn : public QObject {
    Q_OBJECT
public:
    KeyboardReturn(QQuickWindow *window, QQuickItem *owner, bool visualFocus, QObject *dialog);
    ~KeyboardReturn() override;

public Q_SLOTS:
    void giveBack();

private:
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_owner;
    bool m_visualFocus = false;
    bool m_done = false;
};
} // namespace save_path_dialog_detail

} // namespace kelmor
