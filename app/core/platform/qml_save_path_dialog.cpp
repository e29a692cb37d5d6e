/*
 * Asks for a save path with a QML dialog over the main window, and holds the helpers that the open
 * dialog uses too. askForPath creates the dialog, connects an Answer to it, opens it and waits.
 * Once it is visible, helper objects are attached as its children: one gives the keyboard back on
 * closing, one carries the look, and one makes Return in the name field save. They act only on Qt
 * Quick's own dialogs, so with a desktop dialog those steps find nothing to do.
 */
#include "core/platform/qml_save_path_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QUrl>

#include <utility>

namespace kelmor {

namespace save_path_dialog_detail {
QUrl startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // writableLocation may name a folder that does not exist, hence the isDir test before it is
    // used.
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return QUrl::fromLocalFile(documents);
    return QUrl::fromLocalFile(QDir::homePath());
}

Answer::Answer(async::Deferred<bool> result, QObject *parent)
    : QObject(parent)
    , m_result(std::move(result))
{
}

Answer::~Answer()
{
    // Ends the wait when the dialog goes without an answer. It also runs after accept or reject,
    // so the code counts on the first completion standing.
    m_result.complete(false);
}

void Answer::accept()
{
    m_result.complete(true);
}

void Answer::reject()
{
    m_result.complete(false);
}

KeyboardReturn::KeyboardReturn(QQuickWindow *window, QQuickItem *owner, bool visualFocus, QObject *dialog)
    : QObject(dialog)
    , m_window(window)
    , m_owner(owner)
    , m_visualFocus(visualFocus)
{
    // String-based connection, since the dialog is known here only as a QObject. As a child of the
    // dialog this object goes with it, so the destructor covers a missing signal.
    connect(dialog, SIGNAL(closed()), this, SLOT(giveBack()));
}

// A dialog that goes while it closes never says it has closed: the keyboard is given
// back as it goes.
KeyboardReturn::~KeyboardReturn()
{
    giveBack();
}

void KeyboardReturn::giveBack()
{
    // closed() is normally followed by the destructor; the flag lets only the first of the two
    // act, so focus is not pulled back a second time later on.
    if (std::exchange(m_done, true))
        return;
    if (!m_window || !m_owner)
        return;
    // An item that is hidden or disabled cannot usefully take the focus now, so the wish is passed
    // to its focusHold object, if it has one, together with the state of the ring.
    if (!m_owner->isVisible() || !m_owner->isEnabled()) {
        // Busy with what the dialog was asked for: a button of the theme takes the keyboard
        // back when it is done.
        if (auto *hold = m_owner->property("focusHold").value<QObject *>())
            QMetaObject::invokeMethod(hold, "keep", Q_ARG(QVariant, QVariant(m_visualFocus)));
        return;
    }
    // Only from the window's content or nowhere: a control the user chose meanwhile keeps it.
    QQuickItem *holder = m_window->activeFocusItem();
    // Walks from the owner up through its parents. If the window's content item holds the focus,
    // it is met on the way and the owner takes over; a sibling field is not on that path, so the
    // loop ends and the field keeps the keyboard.
    for (QQuickItem *up = m_owner; up; up = up->parentItem()) {
        if (!holder || up == holder) {
            // Qt Quick Controls draw the focus ring after a Tab reason, so the ring comes back
            // just when it was shown before.
            m_owner->forceActiveFocus(m_visualFocus ? Qt::TabFocusReason : Qt::OtherFocusReason);
            return;
        }
    }
}

// Qt Quick's own file dialogs shown over `window` (none for a dialog of the desktop's).
static QList<QObject *> shownFileDialogs(QQuickWindow *window)
{
    QList<QObject *> shown;
    if (!window)
        return shown;
    // Matched by class name, as the type is private to Qt. The visible test leaves out dialogs
    // that are closed or not yet opened.
    for (QObject *candidate : window->findChildren<QObject *>())
        if (candidate->inherits("QQuickFileDialogImpl") && candidate->property("visible").toBool())
            shown.append(candidate);
    return shown;
}

void returnKeyboardOnClose(QQuickWindow *window, QQuickItem *owner, bool visualFocus)
{
    // Nothing had the keyboard before the dialog, so there is nobody to return it to.
    if (!owner)
        return;
    for (QObject *shown : shownFileDialogs(window))
        new KeyboardReturn(window, owner, visualFocus, shown);
}

void wearTheLook(QQmlEngine *engine, QQuickWindow *window)
{
    if (!engine)
        return;
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/FileDialogLook.qml")));
    for (QObject *shown : shownFileDialogs(window)) {
        // The named direct child marks a dialog that already has its look, so a repeated call adds
        // no second one.
        if (shown->findChild<QObject *>(QStringLiteral("fileDialogLook"), Qt::FindDirectChildrenOnly))
            continue;
        QObject *look = component.createWithInitialProperties({{QStringLiteral("dialog"), QVariant::fromValue(shown)}});
        // Without the component the dialog simply keeps its standard look.
        if (!look)
            continue;
        QQmlEngine::setObjectOwnership(look, QQmlEngine::CppOwnership);
        look->setObjectName(QStringLiteral("fileDialogLook"));
        look->setParent(shown);
    }
}

ReturnSaves::ReturnSaves(QObject *field, QObject *dialog)
    : QObject(dialog)
    , m_field(field)
    , m_dialog(dialog)
{
    // The field's accepted() is what a Qt Quick text field emits on Return or Enter.
    connect(field, SIGNAL(accepted()), this, SLOT(save()));
}

void ReturnSaves::save()
{
    if (!m_field || !m_dialog)
        return;
    // Blanks around the name are dropped: " notes.zip " in the folder "/home/u/Docs" selects
    // "/home/u/Docs/notes.zip".
    const QString name = m_field->property("text").toString().trimmed();
    // A bare name only: a path typed here would leave the folder the dialog shows.
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        return;
    const QString folder = m_dialog->property("currentFolder").toUrl().toLocalFile();
    // toLocalFile is empty for a folder that is not local, and then Return does nothing.
    if (folder.isEmpty())
        return;
    m_dialog->setProperty("selectedFile", QUrl::fromLocalFile(QDir(folder).filePath(name)));
    // Queued, so the dialog closes only after the field has finished handling its own signal; the
    // selected file is set by then.
    QMetaObject::invokeMethod(m_dialog, "accept", Qt::QueuedConnection);
}

void saveOnReturnInName(QQuickWindow *window)
{
    for (QObject *shown : shownFileDialogs(window)) {
        // The lookup depends on the object name of the field inside Qt's dialog; where it is
        // absent, Return keeps its usual effect.
        if (auto *field = shown->findChild<QObject *>(QStringLiteral("fileNameTextField")))
            new ReturnSaves(field, shown);
    }
}
} // namespace save_path_dialog_detail

namespace {

using DialogResult = Result<std::optional<QString>, SavePathDialogError>;

// Deletes the dialog (later, outside its own signal) unless it is gone already.
struct DeleteLaterGuard {
    QPointer<QObject> object;
    // Runs on every way out of the coroutine after the dialog was made, also when a waiting
    // coroutine is destroyed.
    ~DeleteLaterGuard()
    {
        if (object)
            object->deleteLater();
    }
};

QCoro::Task<DialogResult> askForPath(QPointer<QQmlEngine> engine, QPointer<QQuickWindow> window,
                                     SavePathDialog::Request request)
{
    if (!engine || !window)
        co_return DialogResult::fail({});
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/SavePathDialog.qml")));
    const QUrl folder = save_path_dialog_detail::startFolder();
    // Used for the filter and as the default suffix: "zip" gives "ZIP (*.zip)".
    const QString suffix = request.extension;
    QObject *created = component.createWithInitialProperties({
        {QStringLiteral("parentWindow"), QVariant::fromValue<QObject *>(window.data())},
        {QStringLiteral("title"), request.title},
        {QStringLiteral("currentFolder"), folder},
        {QStringLiteral("nameFilters"), QStringList{QString(suffix.toUpper() + QStringLiteral(" (*.") + suffix + u')')}},
        {QStringLiteral("defaultSuffix"), suffix},
    });
    if (!created)
        co_return DialogResult::fail({});
    QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
    // Goes with the window at the latest; unanswered, it then counts as a failure.
    created->setParent(window);
    // The proposed name needs a full path, so it is joined to the start folder.
    created->setProperty("selectedFile", QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(request.proposedFileName)));
    const DeleteLaterGuard dialog{created};
    const async::Deferred<bool> answered;
    auto *answer = new save_path_dialog_detail::Answer(answered, created);
    QObject::connect(created, SIGNAL(accepted()), answer, SLOT(accept()));
    QObject::connect(created, SIGNAL(rejected()), answer, SLOT(reject()));
    QQuickItem *const focused = window->activeFocusItem();
    // Read before the dialog takes the keyboard (and the ring with it).
    const bool ringShown = focused && focused->property("visualFocus").toBool();
    // Must come before the three helpers below: they look for visible dialogs and would find none
    // earlier.
    QMetaObject::invokeMethod(created, "open");
    save_path_dialog_detail::returnKeyboardOnClose(window, focused, ringShown);
    save_path_dialog_detail::wearTheLook(engine, window);
    save_path_dialog_detail::saveOnReturnInName(window);
    const bool accepted = co_await answered;
    // A destroyed dialog also completes with false, so this test has to precede the one for a
    // cancel; it also guards the use of created further down.
    if (!dialog.object)
        co_return DialogResult::fail({});
    if (!accepted)
        co_return DialogResult::ok(std::nullopt);
    const QUrl chosen = created->property("selectedFile").toUrl();
    if (!chosen.isLocalFile())
        co_return DialogResult::fail({});
    co_return DialogResult::ok(chosen.toLocalFile());
}

} // namespace

QmlSavePathDialog::QmlSavePathDialog(QQmlEngine *engine, QQuickWindow *window)
    : m_engine(engine)
    , m_window(window)
{
}

QCoro::Task<DialogResult> QmlSavePathDialog::choosePath(Request request)
{
    // The pointers are copied into the free coroutine, which therefore does not depend on this
    // object during the wait.
    return askForPath(m_engine, m_window, std::move(request));
}

} // namespace kelmor
