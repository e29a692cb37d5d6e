#pragma once

#include "core/async/deferred.h"
#include "core/state/provider_container.h"
#include "features/settings/course_logout_decision.h"
#include "features/settings/settings_notifier.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class AuthManagerNotifier;
class Navigator;
class SavedCoursesAccess;

// The logic of SettingsScreen ("Настройки"). The page reads and changes the settings
// through `settings` (SettingsNotifier::change); the controller opens the places the
// page leads to and runs the logout confirmation.
class SettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings screen's controller comes with the screen")
    Q_PROPERTY(kelmor::SettingsNotifier *settings READ settings CONSTANT)
    // The sections a start can open, in the bar's fixed order: [{id, label, icon}].
    Q_PROPERTY(QVariantList startSections READ startSections CONSTANT)

public:
    // Places that other parts of the application own.
    struct Places {
        // Opens the subgroup choice ("Подгруппы").
        std::function<void()> openSubgroups;
        // Shows the navigation tutorial again from its first step.
        std::function<void()> restartTutorial;
        // Opens the assistant export ("Данные для ассистента").
        std::function<void()> openAssistantExport;
        // Opens the teacher entry screen ("Рабочее пространство преподавателя").
        std::function<void()> openTeacherEntry;
    };

    explicit SettingsController(state::ProviderContainer &container, Places places = {}, QObject *parent = nullptr);
    ~SettingsController() override;

    SettingsNotifier *settings() const { return m_settings.get(); }
    static QVariantList startSections();

    // The subtitles of the next-class reminder's three choices.
    Q_INVOKABLE static QString leadMinutesLabel(int minutes);
    Q_INVOKABLE static QString repeatLabel(int minutes);
    Q_INVOKABLE static QString dismissLabel(int minutes);

    // Shows the navigation tutorial again from its first step.
    Q_INVOKABLE void restartTutorial();
    Q_INVOKABLE void openTeacherEntry();
    Q_INVOKABLE void openSubgroups();
    Q_INVOKABLE void openAssistantExport();

    // Asks with SavedCoursesLogoutDialog (logoutConfirmationRequested) and signs out when
    // the student says so; "Сохранить курсы" opens the saved courses and asks again
    // afterwards. A request while one is running is ignored.
    Q_INVOKABLE void showLogoutConfirmation();
    // The dialog's answer: a CourseLogoutDecision, or null when it was dismissed.
    Q_INVOKABLE void answerLogout(const QVariant &decision);

    // The whole confirmation, for tests that wait for its end.
    QCoro::Task<> logoutConfirmation();
    // Whether a confirmation is under way (a new one is not started meanwhile).
    bool confirmingLogout() const { return m_confirming; }

Q_SIGNALS:
    // Show the dialog with this number of saved courses (null: they could not be counted).
    void logoutConfirmationRequested(const QVariant &savedCourseCount);

private:
    using Answer = async::Deferred<std::optional<CourseLogoutDecision>>;

    Places m_places;
    std::shared_ptr<SettingsNotifier> m_settings;
    std::shared_ptr<AuthManagerNotifier> m_auth;
    std::shared_ptr<Navigator> m_navigator;
    std::shared_ptr<SavedCoursesAccess> m_savedCourses;
    std::optional<Answer> m_answer;
    bool m_confirming = false;
};

} // namespace kelmor
