#pragma once

#include "core/network/app_error.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/time/scheduler.h"
#include "core/utils/result.h"
#include "features/timetable/lesson_assessments.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>

namespace kelmor {

class SessionScope;

// The entry of lessonAssessmentsProvider for one term of one session.
struct LessonAssessmentsKey {
    qint64 generation = 0; // of the session snapshot
    OwnerId owner;
    DateTime start; // the term's first day, local midnight

    QString familyKey() const;
    bool operator==(const LessonAssessmentsKey &other) const = default;
};

// The refreshes the lesson assessments ask of the study plan and the exam schedule when
// the store holds none for the owner (and semester). The composition installs the one
// answered by the study plan's and the exams' repositories (installAppSections); this
// default fetches nothing, and the stored rows stay as they are.
class LessonAssessmentRefresh {
public:
    virtual ~LessonAssessmentRefresh() = default;
    // Fetches and saves the owner's study plan; the saved rows.
    virtual QCoro::Task<Result<QList<StudyPlanItem>, AppError>> syncStudyPlan();
    // Fetches and saves the owner's exams of the semester.
    virtual QCoro::Task<Result<Unit, AppError>> fetchAndSaveExams(int semester);
};

extern const state::Provider<LessonAssessmentRefresh> lessonAssessmentRefreshProvider;

// One entry of lessonAssessmentsProvider: a stream that first hands out the model read
// from the store (`loading` set), then refreshes the term's calendar (and the plan and
// the exams when none are stored) and hands out the refreshed model, and ends. It ends
// without a value when its key is not the current session's, and with an error when
// the session changes meanwhile or the store cannot be read.
//
// The entry stays cached for 600 s after its creation even when nobody watches it, or
// only until nobody watches it when a refresh step failed; every change of the session
// invalidates it.
class LessonAssessmentsStream : public QObject {
    Q_OBJECT
public:
    static constexpr Duration keepAliveFor = seconds(600);

    LessonAssessmentsStream(state::ProviderContainer &container, LessonAssessmentsKey key);
    ~LessonAssessmentsStream() override;

    const LessonAssessmentsKey &key() const { return m_key; }
    // The latest model handed out.
    const std::optional<LessonAssessments> &value() const { return m_value; }
    bool hasEnded() const { return m_ended; }
    // Why the stream ended, when it failed.
    const std::optional<QString> &error() const { return m_error; }

    // Called when the container disposes the entry: no keep-alive, no listener, no
    // further values.
    void retire();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> run(QPointer<LessonAssessmentsStream> self);
    // The steps of the stream; failures of the session and of the store throw.
    QCoro::Task<> load();
    void keepAlive(const std::shared_ptr<SessionScope> &scope, const std::shared_ptr<Scheduler> &scheduler);
    void releaseKeepAlive();
    void publish(LessonAssessments model);
    void end(std::optional<QString> error);
    QString providerName() const;

    QPointer<state::ProviderContainer> m_container;
    LessonAssessmentsKey m_key;
    std::optional<LessonAssessments> m_value;
    bool m_ended = false;
    bool m_retired = false;
    std::optional<QString> m_error;
    state::ProviderSubscription m_keepAlive;
    TimerHandle m_keepAliveTimer;
    QMetaObject::Connection m_sessionListener;
};

// One auto-disposed stream per key.
extern const state::ProviderFamily<LessonAssessmentsStream, LessonAssessmentsKey> lessonAssessmentsProvider;

} // namespace kelmor
