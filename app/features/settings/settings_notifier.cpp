#include "features/settings/settings_notifier.h"

#include "core/async/fire_and_forget.h"
#include "core/desktop/autostart_controller.h"
#include "core/logging/log.h"
#include "features/settings/settings_repository.h"

#include <QPointer>

#include <functional>
#include <map>
#include <stdexcept>

namespace kelmor {

namespace {
QCoro::Task<PreferencesWrite> notifierGone()
{
    co_return PreferencesWrite::fail({QStringLiteral("the settings were closed")});
}
} // namespace

SettingsNotifier::SettingsNotifier(std::shared_ptr<SettingsRepository> repository,
                                   std::shared_ptr<AutostartController> autostart, QObject *parent)
    : QObject(parent)
    , m_repository(std::move(repository))
    , m_autostart(std::move(autostart))
{
    if (!m_repository || !m_autostart)
        throw std::logic_error("SettingsNotifier needs a repository and an autostart controller");
    m_state = build(*m_repository);
}

SettingsNotifier::~SettingsNotifier() = default;

SettingsState SettingsNotifier::build(const SettingsRepository &repository)
{
    SettingsState state;
    state.themeMode = repository.getThemeMode();
    state.startTabId = repository.getStartTabId();
    state.notificationsEnabled = repository.getNotificationsEnabled();
    state.notificationSound = repository.getNotificationSound();
    state.notificationVibrate = repository.getNotificationVibrate();
    state.isFalloutTheme = repository.getIsFalloutTheme();
    state.isFalloutAudioEnabled = repository.getIsFalloutAudioEnabled();
    state.isFalloutCrtEnabled = repository.getIsFalloutCrtEnabled();
    state.scrollToToday = repository.getScrollToToday();
    state.timetableDayView = repository.getTimetableDayView();
    state.timetableSubgroups = repository.getTimetableSubgroups();
    state.nextClassNotificationEnabled = repository.getNextClassNotificationEnabled();
    state.nextClassLeadMinutes = repository.getNextClassLeadMinutes();
    state.nextClassDismissMinutes = repository.getNextClassDismissMinutes();
    state.nextClassRepeatMinutes = repository.getNextClassRepeatMinutes();
    state.lastSelectedSemester = repository.getLastSelectedSemester();
    state.runOnStartup = repository.getRunOnStartup();
    state.hideToTrayOnClose = repository.getHideToTrayOnClose();
    state.hideToTrayOnStartup = repository.getHideToTrayOnStartup();
    state.advancedSettingsEnabled = repository.getAdvancedSettingsEnabled();
    return state;
}

void SettingsNotifier::publish(SettingsState next)
{
    const SettingsState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged();
    Q_EMIT published(previous, m_state);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::commit(QCoro::Task<PreferencesWrite> write,
                                                       SettingsChange change, bool reconfigureAutostart)
{
    QPointer<SettingsNotifier> self(this);
    PreferencesWrite outcome = co_await std::move(write);
    if (!self)
        co_return outcome;
    if (outcome.isError()) {
        qCWarning(lcSettings) << "not stored:" << outcome.error().message;
        co_return outcome;
    }
    // The state then current, so that overlapping setters of other fields survive.
    publish(m_state.copyWith(change));
    if (reconfigureAutostart) {
        std::shared_ptr<AutostartController> autostart = m_autostart;
        QCoro::Task<> configured = autostart->configureDesktopStartup(m_repository->getAutostartPlan());
        co_await std::move(configured);
    }
    co_return outcome;
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setThemeMode(ThemeMode mode)
{
    return commit(m_repository->setThemeMode(mode), {.themeMode = mode}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setStartTabId(std::optional<QString> id)
{
    SettingsChange change;
    change.startTabId = id;
    change.clearStartTab = !id.has_value();
    return commit(m_repository->setStartTabId(id), change, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setNotificationsEnabled(bool on)
{
    return commit(m_repository->setNotificationsEnabled(on), {.notificationsEnabled = on}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setNotificationSound(bool on)
{
    return commit(m_repository->setNotificationSound(on), {.notificationSound = on}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setIsFalloutTheme(bool on)
{
    return commit(m_repository->setIsFalloutTheme(on), {.isFalloutTheme = on}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setIsFalloutCrtEnabled(bool on)
{
    return commit(m_repository->setIsFalloutCrtEnabled(on), {.isFalloutCrtEnabled = on}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setIsFalloutAudioEnabled(bool on)
{
    return commit(m_repository->setIsFalloutAudioEnabled(on), {.isFalloutAudioEnabled = on}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setScrollToToday(bool on)
{
    return commit(m_repository->setScrollToToday(on), {.scrollToToday = on}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setTimetableDayView(bool on)
{
    return commit(m_repository->setTimetableDayView(on), {.timetableDayView = on}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setTimetableSubgroup(QString subject,
                                                                    std::optional<QString> subgroup)
{
    QPointer<SettingsNotifier> self(this);
    return m_subgroupQueue.enqueue<PreferencesWrite>(
        [self, subject, subgroup]() -> QCoro::Task<PreferencesWrite> {
            if (!self)
                return notifierGone();
            return self->runSubgroupChange(subject, subgroup);
        });
}

QCoro::Task<PreferencesWrite> SettingsNotifier::runSubgroupChange(QString subject,
                                                                 std::optional<QString> subgroup)
{
    // Runs only after the previous change published its map, so it builds on it.
    SubgroupChoices next = m_state.timetableSubgroups;
    if (subgroup)
        next.set(subject, *subgroup);
    else
        next.remove(subject);
    // Locals rather than temporaries inside the co_await: GCC 12 mishandles temporaries
    // that live across a suspension.
    SettingsChange change;
    change.timetableSubgroups = next;
    QCoro::Task<PreferencesWrite> write = m_repository->setTimetableSubgroups(next);
    PreferencesWrite outcome = co_await commit(std::move(write), std::move(change), false);
    co_return outcome;
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setNextClassNotificationEnabled(bool on)
{
    return commit(m_repository->setNextClassNotificationEnabled(on), {.nextClassNotificationEnabled = on}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setNextClassLeadMinutes(int minutes)
{
    return commit(m_repository->setNextClassLeadMinutes(minutes), {.nextClassLeadMinutes = minutes}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setNextClassDismissMinutes(int minutes)
{
    return commit(m_repository->setNextClassDismissMinutes(minutes), {.nextClassDismissMinutes = minutes}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setNextClassRepeatMinutes(int minutes)
{
    return commit(m_repository->setNextClassRepeatMinutes(minutes), {.nextClassRepeatMinutes = minutes}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setLastSelectedSemester(int number)
{
    return commit(m_repository->setLastSelectedSemester(number), {.lastSelectedSemester = number}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setRunOnStartup(bool on)
{
    return commit(m_repository->setRunOnStartup(on), {.runOnStartup = on}, true);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setHideToTrayOnClose(bool on)
{
    return commit(m_repository->setHideToTrayOnClose(on), {.hideToTrayOnClose = on}, false);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setHideToTrayOnStartup(bool on)
{
    return commit(m_repository->setHideToTrayOnStartup(on), {.hideToTrayOnStartup = on}, true);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setAdvancedSettingsEnabled(bool on)
{
    return commit(m_repository->setAdvancedSettingsEnabled(on), {.advancedSettingsEnabled = on}, false);
}

void SettingsNotifier::change(const QString &field, const QVariant &value)
{
    using Setter = std::function<QCoro::Task<PreferencesWrite>(SettingsNotifier &, const QVariant &)>;
    auto flag = [](QCoro::Task<PreferencesWrite> (SettingsNotifier::*setter)(bool)) -> Setter {
        return [setter](SettingsNotifier &n, const QVariant &v) { return (n.*setter)(v.toBool()); };
    };
    auto number = [](QCoro::Task<PreferencesWrite> (SettingsNotifier::*setter)(int)) -> Setter {
        return [setter](SettingsNotifier &n, const QVariant &v) { return (n.*setter)(v.toInt()); };
    };
    static const std::map<QString, Setter> setters = {
        {QStringLiteral("themeMode"),
         [](SettingsNotifier &n, const QVariant &v) { return n.setThemeMode(ThemeMode(v.toInt())); }},
        {QStringLiteral("startTabId"),
         [](SettingsNotifier &n, const QVariant &v) {
             const QString id = v.toString();
             return n.setStartTabId(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
         }},
        {QStringLiteral("notificationsEnabled"), flag(&SettingsNotifier::setNotificationsEnabled)},
        {QStringLiteral("notificationSound"), flag(&SettingsNotifier::setNotificationSound)},
        {QStringLiteral("isFalloutTheme"), flag(&SettingsNotifier::setIsFalloutTheme)},
        {QStringLiteral("isFalloutCrtEnabled"), flag(&SettingsNotifier::setIsFalloutCrtEnabled)},
        {QStringLiteral("isFalloutAudioEnabled"), flag(&SettingsNotifier::setIsFalloutAudioEnabled)},
        {QStringLiteral("scrollToToday"), flag(&SettingsNotifier::setScrollToToday)},
        {QStringLiteral("timetableDayView"), flag(&SettingsNotifier::setTimetableDayView)},
        {QStringLiteral("nextClassNotificationEnabled"), flag(&SettingsNotifier::setNextClassNotificationEnabled)},
        {QStringLiteral("nextClassLeadMinutes"), number(&SettingsNotifier::setNextClassLeadMinutes)},
        {QStringLiteral("nextClassDismissMinutes"), number(&SettingsNotifier::setNextClassDismissMinutes)},
        {QStringLiteral("nextClassRepeatMinutes"), number(&SettingsNotifier::setNextClassRepeatMinutes)},
        {QStringLiteral("lastSelectedSemester"), number(&SettingsNotifier::setLastSelectedSemester)},
        {QStringLiteral("runOnStartup"), flag(&SettingsNotifier::setRunOnStartup)},
        {QStringLiteral("hideToTrayOnClose"), flag(&SettingsNotifier::setHideToTrayOnClose)},
        {QStringLiteral("hideToTrayOnStartup"), flag(&SettingsNotifier::setHideToTrayOnStartup)},
        {QStringLiteral("advancedSettingsEnabled"), flag(&SettingsNotifier::setAdvancedSettingsEnabled)},
    };
    const auto it = setters.find(field);
    if (it == setters.end()) {
        qCWarning(lcSettings) << "no setter for" << field;
        Q_EMIT writeFailed(field, QStringLiteral("no such setting"));
        return;
    }
    startForView(field, it->second(*this, value));
}

void SettingsNotifier::changeTimetableSubgroup(const QString &subject, const QString &subgroup)
{
    startForView(QStringLiteral("timetableSubgroups"),
                 setTimetableSubgroup(subject, subgroup.isEmpty() ? std::nullopt : std::optional<QString>(subgroup)));
}

void SettingsNotifier::startForView(const QString &field, QCoro::Task<PreferencesWrite> task)
{
    async::fireAndForget(reportFailure(field, std::move(task)), QStringLiteral("settings: ") + field);
}

QCoro::Task<> SettingsNotifier::reportFailure(QString field, QCoro::Task<PreferencesWrite> task)
{
    QPointer<SettingsNotifier> self(this);
    const PreferencesWrite outcome = co_await std::move(task);
    if (self && outcome.isError())
        Q_EMIT self->writeFailed(field, outcome.error().message);
}

const state::Provider<SettingsNotifier> settingsProvider{
    QStringLiteral("settings"), [](state::ProviderContainer &c) {
        return std::make_shared<SettingsNotifier>(c.read(settingsRepositoryProvider),
                                                  c.read(autostartControllerProvider));
    }};

} // namespace kelmor
