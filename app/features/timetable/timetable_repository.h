#pragma once

#include "core/network/app_error.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"
#include "features/timetable/timetable_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kelmor {

class ArdentaApiClient;
class NextClassNotificationService;
class Scheduler;
class SessionScope;
namespace storage {
class ObjectStore;
}

using TimetableWeekResult = Result<QList<TimetableDay>, AppError>;

// The signed-in student's week timetable from the university calendar, kept in the
// local store: one request per week (the nine days from the Sunday before to the Monday
// after), only timetable events, one TimetableDay per weekday with de-duplicated lessons
// sorted by start time, written in one transaction that also prunes the owner's days
// outside the cache window (30 days back, 60 days ahead). Screens watch the stored days;
// the returned days are for callers that need them at once.
//
// Keep the repository alive while an operation runs. Nothing is written for a session
// that ended or changed during a wait.
class TimetableRepository {
public:
    struct Dependencies {
        std::shared_ptr<ArdentaApiClient> client;
        // Null while the local store is not open: every fetch-and-save then fails.
        std::shared_ptr<storage::ObjectStore> store;
        std::shared_ptr<SessionScope> sessionScope;
        // Told when a week near today was saved.
        std::shared_ptr<NextClassNotificationService> reminders;
        std::shared_ptr<Scheduler> scheduler; // the clock
    };

    static constexpr int cacheDaysBack = 30;
    static constexpr int cacheDaysAhead = 60;

    explicit TimetableRepository(Dependencies dependencies);

    // "понедельник" … "воскресенье", Monday first.
    static const QStringList &weekdayNames();

    // Fetches the week holding `date` and replaces the owner's stored days of it; the
    // seven days, Monday first. Never throws: an authentication failure is
    // AppError::auth("Требуется авторизация: …"), the store's refusal (or no open store)
    // AppError::storage (appErrorFromStoreError), everything else (the client's failures,
    // an answer of the wrong shape, a changed session) AppError::network ("Неизвестная
    // сетевая ошибка: …").
    QCoro::Task<TimetableWeekResult> fetchAndSaveWeek(DateTime date);
    // The same without the days.
    QCoro::Task<Result<Unit, AppError>> fetchAndSaveTimetable(DateTime date);

    // "blue" or "red" for the week holding `date`: the university's word for it, the
    // week parity when the answer has none or the request fails. Never fails.
    QCoro::Task<QString> fetchWeekColor(DateTime date);
    // "blue" for the week holding 1 September of the date's study year and every second
    // week from it, "red" for the others.
    static QString calculateWeekColorAlgorithmically(const DateTime &date);

    // The dated assessment events (exams, credits, checkpoints) from `from` up to, not
    // including, `to`, as unsaved days in order of first appearance; nothing is stored.
    // Failures of the request or the answer are the error side; a session that is gone
    // or changed throws StaleSessionException.
    QCoro::Task<Result<QList<TimetableDay>, AppError>> assessmentDays(DateTime from, DateTime to);

private:
    Dependencies m_deps;
};

// A repository over the application's client, store and session; auto-disposed.
extern const state::Provider<TimetableRepository> timetableRepositoryProvider;

} // namespace kelmor
