/*
 * Keeps the semester a section shows, corrects it against the semesters its owner has, and runs
 * the refreshes. A change goes through select(), whose sourceChanged() tells the section to watch
 * the rows of the new semester, while followSource() renews the watch behind the chips when the
 * store or the owner changes. The coroutines check a QPointer after a wait before they use the
 * object again, and compare the selection or the refresh counter with values taken earlier.
 * initialize() finishes its corrections before it calls triggerSync(), so the refresh is for the
 * corrected semester.
 */
#include "features/semesters/semester_choice.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/auth/refresh_outcome.h"
#include "core/network/models/course_semester.h"
#include "core/network/server_reachability.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/utils/network_messages.h"
#include "features/semesters/semester_repository.h"
#include "features/settings/settings_notifier.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>

#include <algorithm>
#include <map>

namespace kelmor {

QList<SemesterChip> semesterChips(qint64 selected, const QList<CourseSemesterEntity> &rows)
{
    // Seeding the map with the selection gives it a chip even when no row has that number.
    std::map<qint64, std::optional<qint64>> courses{{selected, std::nullopt}};
    for (const CourseSemesterEntity &row : rows) {
        std::optional<qint64> &course = courses[row.numSemester];
        // A row without a course must not wipe out one found in an earlier row of the same
        // semester.
        if (row.numCourse)
            course = row.numCourse;
    }
    QList<SemesterChip> chips;
    // With 3 selected and rows for semester 1 (course 1) and semester 2 (no course), the chips are
    // 1 with course 1, 2 with course (2 + 1) / 2 = 1, and 3 with course (3 + 1) / 2 = 2.
    for (const auto &[number, course] : courses)
        chips.append({number, course.value_or((number + 1) / 2)});
    return chips;
}

SemesterChoice::SemesterChoice(state::ProviderContainer &container, Refresh refresh, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_refresh(std::move(refresh))
    , m_owner(container.read(sessionScopeProvider), [this]() { forgetOwner(); }, [this]() { followSource(); })
    , m_database(container.read(appDatabaseProvider))
    , m_settings(container.read(settingsProvider))
    , m_selected(m_settings->state().lastSelectedSemester)
{
    connect(m_database.get(), &AppDatabase::stateChanged, this, [this]() {
        Q_EMIT storeChanged();
        followSource();
    });
    // The signals report only later changes, so a store and an owner already present are picked up
    // here.
    followSource();
}

SemesterChoice::~SemesterChoice() = default;

bool SemesterChoice::storeLoading() const
{
    return m_database->isLoading();
}

QString SemesterChoice::storeError() const
{
    if (!m_database->hasFailed())
        return {};
    return QStringLiteral("Ошибка БД: ") + m_database->errorText();
}

std::shared_ptr<storage::ObjectStore> SemesterChoice::store() const
{
    return m_database->store();
}

OwnerId SemesterChoice::owner() const
{
    return m_owner.owner().value_or(OwnerId());
}

QVariantList SemesterChoice::chips() const
{
    QVariantList list;
    for (const SemesterChip &chip : semesterChips(m_selected, m_semesters)) {
        list << QVariantMap{{QStringLiteral("number"), chip.number},
                            {QStringLiteral("course"), chip.course},
                            {QStringLiteral("selected"), chip.number == m_selected},
                            {QStringLiteral("label"), QStringLiteral("Семестр %1, курс %2").arg(chip.number).arg(chip.course)}};
    }
    return list;
}

// The owner has gone: their rows and the failure of their refresh go too. A refresh still
// running ends as it would (an ended session may still ask for the sign-in), but shows no
// failure on the next owner's page.
void SemesterChoice::forgetOwner()
{
    setFailure({});
    followSource();
}

void SemesterChoice::followSource()
{
    const std::shared_ptr<storage::ObjectStore> current = store();
    const std::optional<OwnerId> student = m_owner.owner();
    // Nothing to do while store and owner are the ones already watched. The last part lets the
    // call through when there is no store but a watch is still active, so that it gets cancelled.
    if (current == m_watchedStore && student == m_watchedOwner && (current || !m_semestersWatch.isActive()))
        return;
    m_semestersWatch.cancel();
    m_watchedStore = current;
    m_watchedOwner = student;
    // Emptied before the new watch starts, so the previous owner's semesters do not linger in the
    // strip while there is no store or nobody is signed in.
    m_semesters.clear();
    if (current && student) {
        m_semestersWatch = current->collection<CourseSemesterEntity>().query().ownerStudentIdEqualTo(*student).watch(
            this, [this](const QList<CourseSemesterEntity> &rows) {
                // Rows written again as they were keep the strip (and a focused chip).
                const bool same = semesterChips(m_selected, rows) == semesterChips(m_selected, m_semesters);
                // Stored even when the strip looks the same, and only after the comparison, which
                // needs the old rows.
                m_semesters = rows;
                if (!same)
                    Q_EMIT chipsChanged();
            });
    }
    Q_EMIT chipsChanged();
    Q_EMIT sourceChanged();
}

void SemesterChoice::select(qint64 semester)
{
    if (semester == m_selected)
        return;
    m_selected = semester;
    // The failure belonged to the semester just left.
    setFailure({});
    Q_EMIT selectedChanged();
    Q_EMIT chipsChanged();
    Q_EMIT sourceChanged();
}

void SemesterChoice::setSyncing(bool on)
{
    if (on == m_syncing)
        return;
    m_syncing = on;
    Q_EMIT syncingChanged();
}

void SemesterChoice::setFailure(const QString &failure)
{
    if (failure == m_failure)
        return;
    m_failure = failure;
    Q_EMIT failureChanged();
}

void SemesterChoice::start(QQuickItem *page)
{
    if (m_started)
        return;
    // A page is often completed before it is placed in its window: wait for the window.
    if (page && !page->window()) {
        // The window may change more than once, and start() may be called again before there is
        // one; m_started lets only the first of these calls through.
        connect(page, &QQuickItem::windowChanged, this, [this, page](QQuickWindow *window) {
            if (window && !m_started)
                start(page);
        });
        return;
    }
    // Set only once a window is there or no page was given, so a call that merely waits for the
    // window does not use up the single start.
    m_started = true;
    async::afterNextFrame(page ? page->window() : nullptr, this, [this]() {
        async::fireAndForget(initialize(), QStringLiteral("SemesterChoice.initialize"));
    });
}

void SemesterChoice::pick(int semester)
{
    if (semester == m_selected)
        return;
    // The selection changes first because triggerSync() reads m_selected for the semester it
    // fetches.
    select(semester);
    async::fireAndForget(m_settings->set(setting::lastSelectedSemester, semester), QStringLiteral("SemesterChoice.save"));
    async::fireAndForget(triggerSync(), QStringLiteral("SemesterChoice.refresh"));
}

void SemesterChoice::retry()
{
    async::fireAndForget(triggerSync(), QStringLiteral("SemesterChoice.retry"));
}

QCoro::Task<> SemesterChoice::initialize()
{
    const QPointer<SemesterChoice> self(this);
    if (!m_container)
        co_return;
    try {
        const std::shared_ptr<SemesterRepository> repository = m_container->read(semesterRepositoryProvider);
        // Remembered before the wait; selectAvailable() leaves the selection alone if it has moved
        // away from this value by then.
        qint64 expected = m_selected;
        QCoro::Task<storage::StoreResult<QList<qint64>>> reading = repository->getLocalSemesterNumbers();
        const storage::StoreResult<QList<qint64>> local = co_await std::move(reading);
        if (!self)
            co_return;
        if (local) {
            QCoro::Task<> correcting = self->selectAvailable(local.value(), expected);
            co_await std::move(correcting);
            if (!self)
                co_return;
        }

        // Taken again because the first correction may have moved the selection. With 5 saved and
        // 1 to 4 stored, 4 is chosen; a fetched list of 1 to 6 then contains 4 and leaves it.
        expected = self->m_selected;
        QCoro::Task<Result<QList<CourseSemester>>> fetching = repository->fetchAndSaveSemesters();
        const Result<QList<CourseSemester>> fetched = co_await std::move(fetching);
        if (!self)
            co_return;
        // Stays empty when the fetch failed, and selectAvailable() ignores an empty list.
        QList<qint64> numbers;
        if (fetched) {
            for (const CourseSemester &semester : fetched.value())
                numbers.append(semester.numSemestr);
        }
        QCoro::Task<> correcting = self->selectAvailable(numbers, expected);
        co_await std::move(correcting);
    } catch (const std::exception &) {
        // No session, or no store yet: the saved choice stands.
    }
    if (!self)
        co_return;
    QCoro::Task<> refreshing = self->triggerSync();
    co_await std::move(refreshing);
}

QCoro::Task<> SemesterChoice::selectAvailable(QList<qint64> semesters, qint64 expected)
{
    if (m_selected != expected || semesters.isEmpty() || semesters.contains(m_selected))
        co_return;
    select(*std::max_element(semesters.begin(), semesters.end()));
    // Own reference to the settings, so they last through the save even if this object is deleted;
    // no member is touched after the wait.
    const std::shared_ptr<SettingsNotifier> settings = m_settings;
    QCoro::Task<PreferencesWrite> saving = settings->set(setting::lastSelectedSemester, int(m_selected));
    co_await std::move(saving);
}

QCoro::Task<> SemesterChoice::triggerSync()
{
    const QPointer<SemesterChoice> self(this);
    // Compared again after the wait. If refresh 1 for semester 3 is still waiting when a pick of 4
    // starts refresh 2, the answer to 1 finds the counter at 2 and returns, leaving the busy state
    // to refresh 2.
    const qint64 refresh = ++m_refreshCounter;
    const qint64 semester = m_selected;
    // Taken before the request, so that a failure can be matched to the session in which it began.
    const std::optional<SessionSnapshot> ticket = m_owner.ticket();
    setSyncing(true);
    setFailure({});

    std::optional<Result<Unit>> result;
    QString thrown;
    try {
        if (!m_container)
            throw std::runtime_error("the application's providers are gone");
        QCoro::Task<Result<Unit>> fetching = m_refresh(*m_container, semester);
        result = co_await std::move(fetching);
    } catch (const std::exception &error) {
        // An exception leaves `result` empty and sets no failure text here; its message goes on to
        // settleSectionRefresh().
        thrown = QString::fromUtf8(error.what());
    }
    // An overtaken refresh leaves everything to the newer one.
    if (!self || self->m_refreshCounter != refresh || self->m_selected != semester)
        co_return;
    self->setSyncing(false);
    // Nobody signed in, a session to restore, or another session since it began: the
    // failure is not this semester's.
    if (result && result->isError() && !result->error().is<AppError::Auth>() && self->m_owner.holds(ticket)
        && self->m_container) {
        const QString text = result->error().toString();
        if (!UiUtils::isCachedSessionMessage(text))
            self->setFailure(self->m_container->read(uiUtilsProvider)->normalizeNetworkMessage(text));
    }
    // This moves `result` away, so the failure text has to be taken from it before. The busy state
    // has ended by now too and does not last through this second wait.
    QCoro::Task<bool> settling = settleSectionRefresh(self->m_container, std::move(result), std::move(thrown));
    const bool signedInAgain = co_await std::move(settling);
    if (!self || !signedInAgain)
        co_return;
    // Starts over with a new counter, a new ticket and whichever semester is selected by now.
    QCoro::Task<> again = self->triggerSync();
    co_await std::move(again);
}


} // namespace kelmor
