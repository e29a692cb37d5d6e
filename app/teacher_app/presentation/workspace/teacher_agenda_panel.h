#pragma once

// The agenda panel of the Today section: the loader's snapshots of today or of seven days in
// Moscow time, step by step as each source answers. It follows the calendar day by itself,
// asks again the sources shown from saved copies or failed for passing reasons, and says
// which sources are missing or saved.
//
// The workspace makes one when Today shows and deletes it when Today is left:
//
//     auto *agenda = new TeacherAgendaPanelState(container, repository, profile, openCourse, prefetch, this);
//     …
//     agenda->refresh(freshPrefetch); // after the workspace's own refresh
//
// and places `TeacherAgendaPanel { state: … }` in its Today column.

#include "core/state/provider_container.h"
#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/domain/teacher_agenda.h"
#include "teacher_app/domain/teacher_agenda_prefetch.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor {
class AppLifecycle;
}

namespace kelmor::teacher {

// What the panel says about the sources of a snapshot, and when it has nothing to list.
struct TeacherAgendaTexts {
    static inline const QString kNotAll = QStringLiteral("Доступны не все источники");
    static inline const QString kPartNotSaved = QStringLiteral("Часть данных не сохранилась");
    static inline const QString kSaved = QStringLiteral("Сохранённые данные");
    static inline const QString kEmptyMissing =
        QStringLiteral("В доступных данных событий нет. Часть источников пока недоступна.");
    static inline const QString kEmptyWeek = QStringLiteral("На эти 7 дней событий нет.");
    static inline const QString kEmptyToday = QStringLiteral("На сегодня событий нет. Посмотрите ближайшие 7 дней.");
    static inline const QString kFailed = QStringLiteral("Не удалось обновить повестку. Попробуйте ещё раз.");
};

// The notice over the sources, empty for none. `offline`: the repository is the offline
// one, where a fresh read that could not be saved counts as well.
QString agendaSourceNotice(const std::vector<TeacherAgendaSource> &sources, bool offline);
// The text when nothing is listed.
QString agendaEmptyText(const std::vector<TeacherAgendaSource> &sources, bool failed, bool weekMode);
// One line of the source details: "Сохранённая копия от dd.MM.yyyy HH:mm" (Moscow time) for a
// saved copy, else the message or the state's label.
QString agendaSourceText(const TeacherAgendaSource &source);
// The sources the stale retry keeps as they are: unavailable for a lasting reason.
std::vector<TeacherAgendaSource> agendaRetainedFailures(const std::vector<TeacherAgendaSource> &sources);

class TeacherAgendaPanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the workspace's Today section")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool weekMode READ weekMode NOTIFY changed)
    Q_PROPERTY(QString todayText READ todayText NOTIFY changed)
    Q_PROPERTY(QString rangeText READ rangeText NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString sourceNotice READ sourceNotice NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)

public:
    using OpenCourse = std::function<void(const TeacherCourse &)>;

    // `openCourse` empty: a card opens the course screen over `repository`.
    TeacherAgendaPanelState(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                            TeacherProfile profile, OpenCourse openCourse,
                            std::optional<TeacherAgendaPrefetch> prefetch = std::nullopt, QObject *parent = nullptr);
    ~TeacherAgendaPanelState() override;

    // Failed read sources of the offline repository are retried first, then a new load
    // starts with `prefetch`.
    void refresh(std::optional<TeacherAgendaPrefetch> prefetch = std::nullopt);
    Q_INVOKABLE void refreshNow() { refresh(); }
    // Another repository object or person starts over on today; anything else changes nothing.
    void replaceInputs(std::shared_ptr<TeacherRepository> repository, TeacherProfile profile,
                       std::optional<TeacherAgendaPrefetch> prefetch = std::nullopt);

    Q_INVOKABLE void showToday();
    Q_INVOKABLE void showWeek();
    // Week mode: seven days back (-1) or forward (1).
    Q_INVOKABLE void move(int direction);
    // The course of the listed item at `index`.
    Q_INVOKABLE void openCourse(int index);

    // The minute tick and every return to the foreground run these.
    void checkDay();
    void retryStale();

    bool loading() const { return m_loading; }
    bool weekMode() const { return m_weekMode; }
    QString todayText() const;
    QString rangeText() const;
    QString progressText() const;
    QString errorText() const { return m_error; }
    QString sourceNotice() const;
    QString emptyText() const;
    // One map per listed item: "title", "time", "header", "detail", "lessonKind",
    // "lessonRoom", "course" (full name, empty for none), "day" (its heading).
    QVariantList items() const;
    // One map per source: "label", "text".
    QVariantList sources() const;

    DateTime today() const { return m_today; }
    DateTime from() const { return m_from; }
    qint64 generation() const { return m_generation; }
    const std::optional<TeacherAgendaSnapshot> &snapshot() const { return m_snapshot; }

Q_SIGNALS:
    void changed();

private:
    void load(std::optional<TeacherAgendaPrefetch> prefetch, std::vector<TeacherAgendaSource> retained = {});
    static QCoro::Task<> runLoad(QPointer<TeacherAgendaPanelState> self, qint64 generation,
                                 std::shared_ptr<TeacherRepository> repository, TeacherAgendaRequest request);
    void startOver(std::optional<TeacherAgendaPrefetch> prefetch);
    void foreground();
    std::vector<const TeacherAgendaItem *> listed() const;
    DateTime moscowToday() const;
    bool offlineRepository() const { return m_offline != nullptr; }

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    OfflineTeacherRepository::Pointer m_offline;
    TeacherProfile m_profile;
    OpenCourse m_openCourse;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    TimerHandle m_tick;
    DateTime m_today;
    DateTime m_from;
    bool m_weekMode = false;
    bool m_loading = true;
    bool m_failed = false;
    qint64 m_generation = 0;
    std::optional<TeacherAgendaSnapshot> m_snapshot;
    QString m_error;
};

} // namespace kelmor::teacher
