#pragma once

// The collector of the assistant export: the sections a student selected, each with its
// rows, period, last load time, source state and remarks. Every short text of the
// student's data passes the privacy filter (`label`) before it reaches a row.

#include "core/auth/session_scope.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"
#include "features/assistant_export/export_model.h"
#include "features/elearning/calendar/calendar_event.h"
#include "features/timetable/timetable_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class Scheduler;

// A failure of the protected store or of the local object store, or a stored load time
// that cannot be read: it ends the run (the controller reports the source problem).
struct ExportSourceError {
    QString message;

    bool operator==(const ExportSourceError &) const = default;
};

using ExportLoadResult = Result<ExportSections, ExportSourceError>;

// Thrown inside a run for an ExportSourceError; load turns it into its result.
class ExportSourceFailure : public std::exception {
public:
    explicit ExportSourceFailure(QString message);
    const char *what() const noexcept override { return m_what.constData(); }
    const QString &message() const { return m_message; }

private:
    QString m_message;
    QByteArray m_what;
};

// Keep the object alive while a run goes on.
class CabinetExport {
public:
    // The session check of one run: throws StaleSessionException once the run's session
    // is no longer current.
    using Guard = std::function<void()>;

    // What one run shares with its sections.
    struct Run {
        SessionSnapshot snapshot;
        Guard guard;
        DateTime now; // local, taken once at the start
    };

    CabinetExport(state::ProviderContainer &container, std::shared_ptr<ProtectedExportStore> store,
                  std::shared_ptr<Scheduler> scheduler);

    // One section for each selected one, built one after another. A changed session
    // throws StaleSessionException and nothing more is written.
    QCoro::Task<ExportLoadResult> load(QList<ExportSection> selection, SessionSnapshot snapshot);

    // The privacy filter: the text with white space and invisible marks made single
    // spaces and trimmed, or nothing when it is empty, longer than `maxLength`, or looks
    // like a link, an address, a phone or document number, a token or a login word, or
    // (unless `allowNames`) names a person.
    static std::optional<QString> label(const std::optional<QString> &text, bool allowNames, qsizetype maxLength = 240);
    static std::optional<QString> academicLabel(const std::optional<QString> &text) { return label(text, false); }
    // Runs of white space and invisible marks as one space (not trimmed).
    static QString collapseBlanks(const QString &text);
    // "аудитория и корпус (общая запись) — …" for a stored lesson, room and building apart
    // for a fetched one.
    static QString place(const TimetableLesson &lesson);

    // The section of `rows`; `loadedNow` set (the source answered) remembers the load time
    // under `hint`, a record of `owner` (an ownerKey), for these period and rows, else the
    // time remembered for exactly them is recalled. Throws ExportSourceFailure for a store
    // failure or an unreadable record.
    QCoro::Task<SectionData> withSourceTime(QString owner, QString hint, std::optional<DateTime> loadedNow,
                                            QStringList notes, QString period, QStringList rows,
                                            std::shared_ptr<const SectionData> exams = {},
                                            std::shared_ptr<const SectionData> controls = {});

    // The rows of calendar events whose time lies in [now, now + 30 days] and whose
    // name passes the filter, sorted.
    static QStringList deadlineRows(const QList<CalendarEvent> &events, const DateTime &now);

private:
    QCoro::Task<SectionData> timetableSection(const Run &run);
    QCoro::Task<SectionData> deadlinesSection(const Run &run);
    QCoro::Task<SectionData> announcementsSection(const Run &run);
    // The grades and archive sections, in the order of `wanted`.
    QCoro::Task<ExportSections> academicSections(QList<ExportSection> wanted, const Run &run);
    QCoro::Task<SectionData> moodleGradesSection(const Run &run);

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<ProtectedExportStore> m_store;
    std::shared_ptr<Scheduler> m_scheduler;
};

} // namespace kelmor
