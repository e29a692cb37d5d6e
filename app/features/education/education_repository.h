#pragma once

#include "core/async/shared_task.h"
#include "core/json/json.h"
#include "core/network/app_error.h"
#include "core/network/university_repository.h"
#include "core/network/models/model_error.h"
#include "core/state/provider_container.h"
#include "core/storage/store_error.h"
#include "core/utils/result.h"
#include "features/education/education_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

namespace kelmor {

// The student's basic study plan: every discipline of the programme with its semester,
// hours and form of control, fetched from the university API and kept as the owner's
// StudyPlanItem rows.
class EducationRepository : public UniversityRepository {
public:
    using UniversityRepository::UniversityRepository;

    // Replaces all of the owner's rows with the plan; the value side is the saved rows in
    // the order of the answer. Never throws: an AuthApiException is the auth error
    // "Требуется авторизация: <message>", another successful status than 200 the network
    // error "Ошибка загрузки учебного плана: <status>", every other failure (a stale
    // session too) the network error "Ошибка при получении учебного плана: <failure>".
    QCoro::Task<Result<QList<StudyPlanItem>>> syncStudyPlan();

    // The owner's stored rows in the order they were saved. Throws StaleSessionException
    // when there is no session or it changed during the read; a store failure is the
    // error side.
    QCoro::Task<storage::StoreResult<QList<StudyPlanItem>>> getLocalStudyPlan();

    // One discipline of the answer. Each key is read in PascalCase, then in camelCase when
    // that is absent or null. Integers must be integers and texts texts; "Investment" is
    // any number, kept as a real, and "NumBySelect" any value, kept as its text (3 → "3").
    static ModelResult<StudyPlanItem> studyPlanItemFromJson(const Json &object);
};

// A new repository per read; its read throws while the local store is not open yet.
extern const state::Provider<EducationRepository> educationRepositoryProvider;

struct StudyPlanState {
    enum class Status { loading, data, error };
    Status status = Status::loading;
    QList<StudyPlanItem> items; // the plan shown, once there is data
    QString error;              // why the stored plan could not be read

    bool operator==(const StudyPlanState &) const = default;
};

// The study plan of the education screen: the stored rows at once, then one refresh from
// the network in the background. A failing refresh keeps the rows shown. Every build and
// the disposal advance a generation; a refresh applies its result only while the
// notifier is not disposed, its generation is unchanged and its session still current.
class StudyPlan : public QObject {
    Q_OBJECT
public:
    explicit StudyPlan(state::ProviderContainer &container, QObject *parent = nullptr);
    ~StudyPlan() override;

    const StudyPlanState &state() const { return m_state; }
    qint64 generation() const { return m_generation; }
    bool isDisposed() const { return m_disposed; }

    // Reads the stored rows (the build fails without a session or an open store) and,
    // after the current event, starts one refresh.
    void build();
    // Completes when the shared refresh has finished: a call while one runs joins it.
    // Throws StaleSessionException, before any request, when there is no session.
    QCoro::Task<> refresh();
    // The provider's disposal: a refresh that finishes later changes nothing.
    void dispose();

Q_SIGNALS:
    void stateChanged();

private:
    static QCoro::Task<> runBuild(QPointer<StudyPlan> self, qint64 generation,
                                  std::shared_ptr<EducationRepository> repository);
    static QCoro::Task<> runRefresh(QPointer<StudyPlan> self);
    void publish(StudyPlanState next);

    QPointer<state::ProviderContainer> m_container;
    state::ProviderSubscription m_repositoryWatch;
    StudyPlanState m_state;
    qint64 m_generation = 0;
    bool m_disposed = false;
    async::InFlight<int, void> m_refresh; // the one refresh in flight
};

extern const state::Provider<StudyPlan> studyPlanProvider;

} // namespace kelmor
