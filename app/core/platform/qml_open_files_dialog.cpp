/*
 * Shows the QML open dialog over the main window and turns the user's choice into a list of
 * existing local files. The coroutine creates the dialog, connects its two signals to an Answer
 * object, opens it and waits for the deferred value that object completes. Start folder, answer,
 * keyboard return and look come from the helpers shared with the save dialog. A cancel gives an
 * empty success; a vanished window, a dialog that cannot be created or an unusable file gives an
 * error.
 */
#include "core/platform/qml_open_files_dialog.h"

#include "core/platform/qml_save_path_dialog.h"

#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

namespace kelmor {

namespace {

using PickAnswer = OpenFilesDialog::Answer;

// "ZIP (*.zip)" per type; nothing (any file) without types.
QStringList nameFiltersOf(const QStringList &extensions)
{
    QStringList filters;
    for (const QString &extension : extensions)
        filters << extension.toUpper() + QStringLiteral(" (*.") + extension + u')';
    return filters;
}

QCoro::Task<PickAnswer> askForFiles(QPointer<QQmlEngine> engine, QPointer<QQuickWindow> window,
                                OpenFilesDialog::Request request)
{
    // Either may have been destroyed since this object was made; the QPointers are null then.
    if (!engine || !window)
        co_return PickAnswer::fail({});
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/OpenFilesDialog.qml")));
    QVariantMap initial{
        {QStringLiteral("parentWindow"), QVariant::fromValue<QObject *>(window.data())},
        {QStringLiteral("title"), request.title},
        {QStringLiteral("several"), request.several},
        {QStringLiteral("currentFolder"), save_path_dialog_detail::startFolder()},
    };
    if (!request.extensions.isEmpty())
        initial.insert(QStringLiteral("nameFilters"), nameFiltersOf(request.extensions));
    QObject *created = component.createWithInitialProperties(initial);
    if (!created)
        co_return PickAnswer::fail({});
    // The dialog is deleted from C++ below, so the QML engine's garbage collector must not own it
    // as well.
    QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
    // Goes with the window at the latest; unanswered, it then counts as a failure.
    created->setParent(window);
    const QPointer<QObject> dialog = created;
    const async::Deferred<bool> answered;
    // A child of the dialog, so it completes the wait with false even when the dialog is destroyed
    // without a signal.
    auto *answer = new save_path_dialog_detail::Answer(answered, created);
    QObject::connect(created, SIGNAL(accepted()), answer, SLOT(accept()));
    QObject::connect(created, SIGNAL(rejected()), answer, SLOT(reject()));
    QQuickItem *const focused = window->activeFocusItem();
    // Read before the dialog takes the keyboard (and the ring with it).
    const bool ringShown = focused && focused->property("visualFocus").toBool();
    // Opened only after the signals are connected, and before the two helpers below, which find
    // only dialogs that are already visible.
    QMetaObject::invokeMethod(created, "open");
    save_path_dialog_detail::returnKeyboardOnClose(window, focused, ringShown);
    save_path_dialog_detail::wearTheLook(engine, window);
    const bool accepted = co_await answered;
    // False arrives both for a cancel and for a destroyed dialog; the cleared pointer tells the
    // second case, which is a failure.
    if (!dialog)
        co_return PickAnswer::fail({});
    QList<QUrl> chosen = dialog->property("selectedFiles").value<QList<QUrl>>();
    // When the list is empty, a valid single selectedFile still counts as the choice.
    if (chosen.isEmpty() && dialog->property("selectedFile").toUrl().isValid())
        chosen.append(dialog->property("selectedFile").toUrl());
    // Deferred because the coroutine may be resumed from within the dialog's own signal; the
    // properties are read before this.
    dialog->deleteLater();
    if (!accepted)
        co_return PickAnswer::ok(std::nullopt);
    QList<PickedFile> files;
    for (const QUrl &url : chosen) {
        if (!url.isLocalFile())
            co_return PickAnswer::fail({});
        const QFileInfo info(url.toLocalFile());
        // One missing file fails the whole request, and the files gathered before it are not
        // returned.
        if (!info.isFile())
            co_return PickAnswer::fail({QStringLiteral("Файл не найден: ") + info.fileName()});
        files.append(PickedFile{info.absoluteFilePath(), info.fileName(), info.size()});
    }
    // Accepted without a file is answered as a cancel, since callers are promised at least one
    // file in a list.
    if (files.isEmpty())
        co_return PickAnswer::ok(std::nullopt);
    co_return PickAnswer::ok(files);
}

} // namespace

QmlOpenFilesDialog::QmlOpenFilesDialog(QQmlEngine *engine, QQuickWindow *window)
    : m_engine(engine)
    , m_window(window)
{
}

QCoro::Task<PickAnswer> QmlOpenFilesDialog::chooseFiles(Request request)
{
    // The free coroutine gets its own copies of the pointers, so it does not touch this object
    // while the dialog is open.
    return askForFiles(m_engine, m_window, std::move(request));
}

} // namespace kelmor
