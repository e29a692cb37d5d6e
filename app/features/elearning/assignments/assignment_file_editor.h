#pragma once

// The sheet "Изменить файлы" of the assignment screen: what it offers for the saved answer
// and the files prepared beside it, which saved files the student marked for removal, and
// the one result it closes with. The QML sheet only shows `view` and calls back.

#include "core/async/deferred.h"
#include "core/json/json.h"
#include "features/elearning/assignments/assignment_api.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kelmor {

// The editor's choices, in this order; the sheet names them by position.
enum class AssignmentFileAction { add, replace, discard, save, website };

class AssignmentFileEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The file editor comes from the assignment screen")
    // {title, team, choices [{action, title, subtitle}], filesShown, divider,
    //  files [{key, name, enabled, tooltip}], marked [{key, name}], explanation, website}
    Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
public:
    struct Inputs {
        Json status = Json::object(); // the saved answer's submission-status reply
        bool hasPreparedFiles = false;
        bool replaceMode = false;
        QSet<QString> downloadingNames;
        bool canOpenEditor = false;
        bool textDirty = false;
        bool hasTextToSave = false;
    };
    struct Result {
        AssignmentFileAction action = AssignmentFileAction::add;
        // For `save`: the marked answer files, in the answer's order; empty otherwise.
        QList<Json> removed;
    };

    explicit AssignmentFileEditor(Inputs inputs, QObject *parent = nullptr);

    QVariantMap view() const;
    bool isOpen() const { return !m_result.isDone(); }
    const QSet<QString> &removedKeys() const { return m_removed; }

    // Marks a saved file by its key (AssignmentAnswer::fileKey); refused while files are
    // prepared or while the file downloads.
    Q_INVOKABLE void mark(const QString &key);
    Q_INVOKABLE void unmark(const QString &key);
    // Closes with the action at that position, when the sheet offers it now.
    Q_INVOKABLE void choose(int action);
    // Closed any other way ("Отмена", Escape, dragged away): no result.
    Q_INVOKABLE void cancel();

    // Completes once the sheet closed.
    async::Deferred<std::optional<Result>> result() const { return m_result; }

Q_SIGNALS:
    void changed();

private:
    bool offers(AssignmentFileAction action) const;
    QString fileName(const Json &file) const;

    Inputs m_inputs;
    QList<Json> m_files;
    bool m_hasText = false;
    bool m_team = false;
    QSet<QString> m_removed;
    async::Deferred<std::optional<Result>> m_result;
};

} // namespace kelmor
