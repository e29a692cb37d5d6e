#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class Preferences;

namespace tutorial_keys {
// Written true whenever the tutorial is resolved (shown, skipped, finished or restarted).
inline constexpr QLatin1String kSeen{"navigation_gesture_tutorial_seen"};
// Marks of earlier versions, read only: "tutorial_shown" and "tutorial_shown_<student id>".
inline constexpr QLatin1String kLegacyShown{"tutorial_shown"};
QString legacyShownFor(qint64 studentId);
} // namespace tutorial_keys

// The three gestures the navigation tutorial teaches, in order (index 0, 1, 2).
enum class TutorialStep { swipe, longPress, drag };

struct TutorialState {
    bool visible = false;
    TutorialStep step = TutorialStep::swipe;

    static TutorialState hidden() { return {}; }
    TutorialState withStep(TutorialStep next) const { return {visible, next}; }
    bool isVisibleAt(TutorialStep at) const { return visible && step == at; }
    bool operator==(const TutorialState &) const = default;
};

// Whether and where the navigation tutorial shows. It is offered once per installation:
// checkTutorial decides from the seen marks (and an earlier version's mark in the
// student's profile) and stores the seen mark before showing it. Every event that makes
// a running check stale advances a generation; the check drops its result when the
// generation it started with is gone or the notifier was disposed.
class TutorialNotifier : public QObject {
    Q_OBJECT
public:
    // The student's profile says an earlier version showed the tutorial. Any failure
    // counts as no.
    using LegacyProfileCheck = std::function<QCoro::Task<bool>(qint64 studentId)>;

    // Reads sharedPrefs from `container` when it needs them; `legacyProfile` defaults to
    // the student's UserProfile in the local store (appDatabaseProvider).
    explicit TutorialNotifier(state::ProviderContainer &container, LegacyProfileCheck legacyProfile = {},
                              QObject *parent = nullptr);
    ~TutorialNotifier() override;

    const TutorialState &state() const { return m_state; }

    // Runs once per notifier; a missing or non-positive id leaves it possible later.
    QCoro::Task<> checkTutorial(std::optional<qint64> studentId);
    // The panel opened: swipe → longPress.
    void moveToLongPressStep();
    // Edit mode started: longPress → drag.
    void moveToDragStep();
    // Hides the tutorial at once, then stores the seen mark.
    QCoro::Task<> skipTutorial();
    // Shows the tutorial again from its first step.
    void restartTutorial();

    // The provider's disposal: every running check drops its result.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // Called for each haptic pulse the tutorial asks for; desktops have none, so by
    // default nothing happens.
    enum class Haptic { light, medium };
    void setHapticHook(std::function<void(Haptic)> hook) { m_haptic = std::move(hook); }

Q_SIGNALS:
    // Every publication, with the state before it.
    void stateChanged(const kelmor::TutorialState &previous, const kelmor::TutorialState &current);

private:
    void publish(TutorialState next);
    void hideTutorial();
    std::shared_ptr<Preferences> preferences() const;
    static QCoro::Task<> persistShown(std::shared_ptr<Preferences> prefs);
    void pulse(Haptic kind);

    QPointer<state::ProviderContainer> m_container;
    LegacyProfileCheck m_legacyProfile;
    std::function<void(Haptic)> m_haptic;
    TutorialState m_state;
    bool m_resolved = false;
    bool m_disposed = false;
    std::uint64_t m_generation = 0;
};

// Created on first use; session-scoped: logout disposes it, which disposes the
// notifier, and the next read starts hidden and unchecked.
extern const state::Provider<TutorialNotifier> tutorialProvider;

} // namespace kelmor
