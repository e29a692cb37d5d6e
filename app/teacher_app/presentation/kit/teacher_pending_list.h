#pragma once

// A pending list a teacher view can show: one running read, shared, with its state. The
// read may be shown by one view and awaited by another; the list never retries, the
// screen that owns it replaces it to refresh. A saved copy given before the read answers
// is shown at once, with its note, and the answer replaces it.

#include "core/async/fire_and_forget.h"
#include "core/async/shared_task.h"
#include "teacher_app/data/teacher_failure.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace kelmor::teacher {

class TeacherPendingList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen that owns the read")
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(QString storedNote READ storedNote NOTIFY changed)

public:
    enum class State { Pending, Failed, Empty, Ready };
    Q_ENUM(State)

    static inline const QString kGeneralFailure = QStringLiteral("Не удалось загрузить данные. Нажмите обновление.");

    // The list's views, none for a read that finished without a value.
    using Views = std::optional<QVariantList>;
    using Read = async::SharedTask<TeacherResult<Views>>;

    explicit TeacherPendingList(Read read, QObject *parent = nullptr);

    // A read of records shown through `view`, one map per record.
    template <typename T>
    static TeacherPendingList *of(async::SharedTask<TeacherResult<std::vector<T>>> read,
                                  std::function<QVariant(const T &)> view, QObject *parent = nullptr)
    {
        return new TeacherPendingList(Read::start(mapped<T>(std::move(read), std::move(view))), parent);
    }

    State state() const { return m_state; }
    // An ApiFailure's message, else the general text; empty unless failed.
    QString failureText() const { return m_failureText; }
    QVariantList items() const { return m_items; }
    // Says the items are a saved copy not checked with the server; empty for a fresh answer.
    QString storedNote() const { return m_storedNote; }
    // The items are the saved copy given to showSaved, the read has not answered yet.
    bool showingSaved() const { return m_showingSaved; }
    const Read &read() const { return m_read; }

    // Until the read answers, shows `items` (a saved copy) under `note`; once it answers,
    // the note becomes what `answeredNote` says then (empty for a fresh answer). A read
    // that has already answered keeps its items and only takes that note.
    void showSaved(QVariantList items, QString note, std::function<QString()> answeredNote);

Q_SIGNALS:
    void changed();

private:
    template <typename T>
    static QCoro::Task<TeacherResult<Views>> mapped(async::SharedTask<TeacherResult<std::vector<T>>> read,
                                                    std::function<QVariant(const T &)> view)
    {
        const TeacherResult<std::vector<T>> result = co_await read;
        if (result.isError())
            co_return TeacherResult<Views>::fail(result.error());
        QVariantList list;
        for (const T &record : result.value())
            list.append(view(record));
        co_return TeacherResult<Views>::ok(Views(list));
    }
    static QCoro::Task<> watch(QPointer<TeacherPendingList> self, Read read);
    void settle(const TeacherResult<Views> &result);

    Read m_read;
    State m_state = State::Pending;
    QString m_failureText;
    QVariantList m_items;
    QString m_storedNote;
    bool m_showingSaved = false;
    std::function<QString()> m_answeredNote;
};

} // namespace kelmor::teacher
