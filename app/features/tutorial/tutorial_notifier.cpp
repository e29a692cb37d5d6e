/*
 * Decides whether the tutorial appears for a student and moves it through its swipe, long-press
 * and drag steps. checkTutorial gathers the seen marks from preferences and, failing those, from
 * the stored profile, writes the current mark, and then publishes the result. Because it waits in
 * between, a generation counter lets restarting, hiding or disposing overrule a check still under
 * way. State changes go through publish, and failures to read or store a mark never reach the
 * caller.
 */
#include "features/tutorial/tutorial_notifier.h"

#include "core/async/fire_and_forget.h"
#include "core/config/preferences.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/state/session_scoped.h"
#include "core/storage/object_store.h"
#include "features/profile/profile_schema.h"

#include <stdexcept>

namespace kelmor {

namespace tutorial_keys {
QString legacyShownFor(qint64 studentId)
{
    return QStringLiteral("tutorial_shown_") + QString::number(studentId);
}
} // namespace tutorial_keys

namespace {

// An earlier version kept the mark in the student's profile record.
QCoro::Task<bool> profileSaysShown(QPointer<state::ProviderContainer> container, qint64 studentId)
{
    if (!container)
        co_return false;
    // Waits for the database to finish opening; a failed opening or a missing profile counts as
    // not shown.
    const std::shared_ptr<AppDatabase> database = container->read(appDatabaseProvider);
    QCoro::Task<AppStoreResult> opening = database->future();
    const AppStoreResult opened = co_await std::move(opening);
    if (!opened)
        co_return false;
    const auto profile = opened.value()->collection<UserProfile>().get(studentId);
    if (!profile || !profile.value())
        co_return false;
    // The flag counts when the record also names this student as its owner.
    co_return profile.value()->ownerStudentId.value() == studentId && profile.value()->wasTutorialShown;
}

bool flag(const Preferences &prefs, const QString &key)
{
    return prefs.getBool(key).value_or(false);
}

} // namespace

TutorialNotifier::TutorialNotifier(state::ProviderContainer &container, LegacyProfileCheck legacyProfile,
                                   QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_legacyProfile(std::move(legacyProfile))
{
    if (!m_legacyProfile) {
        // The check may run after the container is gone, so it holds a weak pointer and then
        // answers false.
        QPointer<state::ProviderContainer> owner(&container);
        m_legacyProfile = [owner](qint64 studentId) { return profileSaysShown(owner, studentId); };
    }
}

TutorialNotifier::~TutorialNotifier() = default;

std::shared_ptr<Preferences> TutorialNotifier::preferences() const
{
    if (!m_container)
        return nullptr;
    try {
        return m_container->read(sharedPrefsProvider);
    } catch (const std::logic_error &) {
        return nullptr; // not open yet
    }
}

QCoro::Task<> TutorialNotifier::checkTutorial(std::optional<qint64> studentId)
{
    // A missing or non-positive id returns before m_resolved is set, so a later call with a real
    // id can still run the check.
    if (m_resolved || !studentId || *studentId <= 0)
        co_return;
    // Set before the first wait, so a second call made meanwhile returns at once instead of
    // starting a parallel check.
    m_resolved = true;
    const std::uint64_t generation = ++m_generation;
    QPointer<TutorialNotifier> self(this);
    // Tests self first, since the notifier may have been destroyed during a wait and its members
    // must not be touched then. If a check starts as generation 1 and restartTutorial raises the
    // counter to 2, the check's result is dropped.
    const auto stale = [&self, generation]() {
        return !self || self->m_disposed || self->m_generation != generation;
    };

    // Without preferences the tutorial stays hidden for this run.
    const std::shared_ptr<Preferences> prefs = preferences();
    if (!prefs)
        co_return;
    bool seen = flag(*prefs, tutorial_keys::kSeen) || flag(*prefs, tutorial_keys::kLegacyShown)
        || flag(*prefs, tutorial_keys::legacyShownFor(*studentId));
    if (!seen) {
        // The local copy keeps the callable alive through the wait, even if the notifier is
        // destroyed.
        const LegacyProfileCheck legacyProfile = m_legacyProfile;
        try {
            QCoro::Task<bool> reading = legacyProfile(*studentId);
            seen = co_await std::move(reading);
        } catch (...) {
            async::reportCaughtFailure(QStringLiteral("reading the legacy tutorial flag"));
            // An unreadable profile counts as unseen, so the tutorial is shown rather than lost.
            seen = false;
        }
    }
    if (stale())
        co_return;

    // The mark goes first, so quitting halfway through does not bring the tutorial back.
    QCoro::Task<> storing = persistShown(prefs);
    // Runs for students already marked as well, so a legacy mark is carried over to kSeen and
    // later checks stop at the first flag.
    co_await std::move(storing);
    if (stale())
        co_return;
    publish({!seen, TutorialStep::swipe});
}

void TutorialNotifier::moveToLongPressStep()
{
    // Each step can be left only while it is the visible one, so a repeated or late gesture
    // neither skips ahead nor reopens a hidden tutorial.
    if (!m_state.isVisibleAt(TutorialStep::swipe))
        return;
    pulse(Haptic::light);
    publish(m_state.withStep(TutorialStep::longPress));
}

void TutorialNotifier::moveToDragStep()
{
    if (!m_state.isVisibleAt(TutorialStep::longPress))
        return;
    pulse(Haptic::light);
    publish(m_state.withStep(TutorialStep::drag));
}

QCoro::Task<> TutorialNotifier::skipTutorial()
{
    pulse(Haptic::medium);
    // Hides before the write, so the screen does not wait for storage and a pending check cannot
    // show the tutorial again.
    hideTutorial();
    QCoro::Task<> storing = persistShown(preferences());
    co_await std::move(storing);
}

void TutorialNotifier::restartTutorial()
{
    ++m_generation;
    // Marks the question as settled, so a later checkTutorial cannot hide the restarted tutorial
    // because of its seen mark.
    m_resolved = true;
    publish({true, TutorialStep::swipe});
    async::fireAndForget(persistShown(preferences()), QStringLiteral("store the tutorial's seen mark"));
}

void TutorialNotifier::dispose()
{
    m_disposed = true;
    // Others may still hold the notifier after disposal; raising the generation makes a waiting
    // check give up without publishing.
    ++m_generation;
}

void TutorialNotifier::hideTutorial()
{
    m_resolved = true;
    ++m_generation;
    publish(TutorialState::hidden());
}

void TutorialNotifier::publish(TutorialState next)
{
    // The state is replaced before the signal, so a listener that reads it back sees the new
    // value.
    const TutorialState previous = std::exchange(m_state, next);
    Q_EMIT stateChanged(previous, m_state);
}

QCoro::Task<> TutorialNotifier::persistShown(std::shared_ptr<Preferences> prefs)
{
    if (!prefs)
        co_return;
    // Failures end here because the mark is secondary: the tutorial carries on, and
    // restartTutorial does not wait for the result.
    try {
        QCoro::Task<PreferencesWrite> writing = prefs->setBool(tutorial_keys::kSeen, true);
        co_await std::move(writing); // a failed write is not reported
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("storing the tutorial flag"));
    }
}

void TutorialNotifier::pulse(Haptic kind)
{
    if (m_haptic)
        m_haptic(kind);
}

const state::Provider<TutorialNotifier> tutorialProvider = state::sessionScoped(state::Provider<TutorialNotifier>{
    QStringLiteral("tutorialProvider"),
    [](state::ProviderContainer &c) { return std::make_shared<TutorialNotifier>(c); },
    true,
    [](TutorialNotifier &notifier) { notifier.dispose(); },
});

} // namespace kelmor
