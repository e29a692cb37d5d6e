/*
 * Supplies the settings page with its label texts, its list of start sections and its exits to
 * other places, and runs the logout confirmation as a coroutine. That coroutine counts the saved
 * courses, emits a signal for the dialog and then waits on m_answer until answerLogout or the
 * destructor completes it. A Backup answer opens the saved courses and starts another round,
 * Logout signs out, and anything else ends the confirmation. m_confirming keeps a second
 * confirmation from starting in the meantime.
 */
#include "features/settings/settings_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/logging/log.h"
#include "core/navigation/nav_items.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/services/saved_courses_access.h"
#include "features/settings/settings_notifier.h"

#include <exception>

namespace kelmor {

namespace {

const QString kSettingsSection = QStringLiteral("settings");

// The number of saved courses, or nothing when counting failed in any way.
QCoro::Task<std::optional<int>> countSavedCourses(std::shared_ptr<SavedCoursesAccess> courses)
{
    // The call is inside the try together with the await, so an exception thrown before a task
    // exists also becomes an empty count.
    try {
        QCoro::Task<std::optional<int>> counting = courses->countSavedCourses();
        co_return co_await std::move(counting);
    } catch (const std::exception &e) {
        qCWarning(lcSettings) << "saved courses not counted:" << e.what();
    } catch (...) {
        qCWarning(lcSettings) << "saved courses not counted";
    }
    co_return std::nullopt;
}

} // namespace

SettingsController::SettingsController(state::ProviderContainer &container, Places places, QObject *parent)
    : QObject(parent)
    , m_places(std::move(places))
    , m_settings(container.read(settingsProvider))
    , m_auth(container.read(authManagerNotifierProvider))
    , m_navigator(container.read(navigatorProvider))
    , m_savedCourses(container.read(savedCoursesAccessProvider))
{
}

// An empty answer is neither Backup nor Logout, so the waiting coroutine ends without signing out.
SettingsController::~SettingsController()
{
    // A confirmation waiting for the dialog ends with the page.
    if (m_answer)
        m_answer->complete(std::optional<CourseLogoutDecision>());
}

QVariantList SettingsController::startSections()
{
    QVariantList sections;
    for (const NavItem &item : navItems()) {
        if (item.id == kSettingsSection)
            continue;
        sections << QVariantMap{{QStringLiteral("id"), item.id},
                                {QStringLiteral("label"), item.label},
                                {QStringLiteral("icon"), item.icon}};
    }
    return sections;
}

// Values without a phrase of their own fall back to the bare number, so 45 gives "45 мин".
QString SettingsController::leadMinutesLabel(int minutes)
{
    switch (minutes) {
    case 15:
        return QStringLiteral("15 минут до пары");
    case 30:
        return QStringLiteral("30 минут до пары");
    case 60:
        return QStringLiteral("1 час до пары");
    case 120:
        return QStringLiteral("2 часа до пары");
    default:
        return QString::number(minutes) + QStringLiteral(" мин");
    }
}

QString SettingsController::repeatLabel(int minutes)
{
    // Both 0 and -1 mean no repetition; 10 would give "Напоминать каждые 10 мин до начала".
    if (minutes == 0 || minutes == -1)
        return QStringLiteral("Одно уведомление перед парой");
    return QStringLiteral("Напоминать каждые ") + QString::number(minutes) + QStringLiteral(" мин до начала");
}

QString SettingsController::dismissLabel(int minutes)
{
    switch (minutes) {
    case 0:
        return QStringLiteral("Скрыть сразу");
    case 5:
    case 10:
    case 15:
        return QStringLiteral("Скрыть через ") + QString::number(minutes) + QStringLiteral(" мин");
    case -1:
        return QStringLiteral("Показывать до последней пары");
    default:
        return QStringLiteral("Через ") + QString::number(minutes) + QStringLiteral(" мин");
    }
}

void SettingsController::restartTutorial()
{
    // Places may be left at its default, and calling an empty std::function throws, so an unset
    // place makes the request do nothing.
    if (m_places.restartTutorial)
        m_places.restartTutorial();
}

void SettingsController::openTeacherEntry()
{
    if (m_places.openTeacherEntry)
        m_places.openTeacherEntry();
}

void SettingsController::openSubgroups()
{
    if (m_places.openSubgroups)
        m_places.openSubgroups();
}

void SettingsController::openAssistantExport()
{
    if (m_places.openAssistantExport)
        m_places.openAssistantExport();
}

void SettingsController::showLogoutConfirmation()
{
    if (m_confirming)
        return;
    async::fireAndForget(logoutConfirmation(), QStringLiteral("settings: logout confirmation"));
}

void SettingsController::answerLogout(const QVariant &decision)
{
    // An answer with no question open, such as a second one for the same dialog, is dropped.
    if (!m_answer)
        return;
    std::optional<CourseLogoutDecision> answer;
    if (decision.isValid() && !decision.isNull())
        answer = CourseLogoutDecision(decision.toInt());
    // The member is emptied before completing, because completion may resume logoutConfirmation,
    // which can store the next round's answer in m_answer; a reset afterwards would erase that
    // one.
    Answer pending = *m_answer;
    m_answer.reset();
    pending.complete(answer);
}

QCoro::Task<> SettingsController::logoutConfirmation()
{
    if (m_confirming)
        co_return;
    QPointer<SettingsController> self(this);
    m_confirming = true;
    // These copies live in the coroutine frame, so both services outlast the page if it is
    // destroyed during an await.
    const std::shared_ptr<SavedCoursesAccess> courses = m_savedCourses;
    const std::shared_ptr<AuthManagerNotifier> auth = m_auth;
    for (;;) {
        // Counted anew in each round, since the visit to the saved courses may have changed the
        // number.
        QCoro::Task<std::optional<int>> counting = countSavedCourses(courses);
        const std::optional<int> count = co_await std::move(counting);
        if (!self)
            co_return;
        const Answer answer;
        // Stored before the signal goes out, so that a slot answering immediately finds a pending
        // answer to complete.
        m_answer = answer;
        Q_EMIT logoutConfirmationRequested(count ? QVariant(*count) : QVariant());
        const std::optional<CourseLogoutDecision> decision = co_await answer;
        if (!self)
            co_return;
        if (decision == CourseLogoutDecision::Backup) {
            QCoro::Task<> leaving = courses->openSavedCourses(false);
            co_await std::move(leaving);
            if (!self)
                co_return;
            continue;
        }
        // Cleared before signing out, because the page may be gone once logout finishes; no member
        // is touched after that await.
        m_confirming = false;
        if (decision == CourseLogoutDecision::Logout) {
            QCoro::Task<> loggingOut = auth->logout();
            co_await std::move(loggingOut);
        }
        co_return;
    }
}

} // namespace kelmor
