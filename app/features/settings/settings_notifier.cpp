/*
 * Keeps the current settings in memory and moves each change through the same path: set starts the
 * repository write, commit waits for it, and publish swaps the state and emits the signals.
 * Subgroup changes first pass through a serial queue, because each one rewrites the whole map.
 * Views enter by field name through change or by subject through changeTimetableSubgroup, and
 * startForView runs their task unattended, turning an error outcome into writeFailed.
 */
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
// Gives a queued subgroup change a failed outcome to return when its notifier no longer exists.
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
    // Must come before build, which dereferences the repository.
    if (!m_repository || !m_autostart)
        throw std::logic_error("SettingsNotifier needs a repository and an autostart controller");
    m_state = build(*m_repository);
}

SettingsNotifier::~SettingsNotifier() = default;

SettingsState SettingsNotifier::build(const SettingsRepository &repository)
{
    SettingsState state;
    // Each entry carries a pointer to its state member, so a setting added to the catalogue is
    // read here without further code.
    setting::forEach([&](const auto &entry) { state.*entry.field = repository.get(entry); });
    return state;
}

bool SettingsNotifier::reconfiguresAutostart(QLatin1String key)
{
    return key == setting::runOnStartup.key || key == setting::hideToTrayOnStartup.key;
}

void SettingsNotifier::publish(SettingsState next)
{
    // The state is replaced before either signal, so a slot calling state() already sees the new
    // values; the old ones survive only in previous.
    const SettingsState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged();
    Q_EMIT published(previous, m_state);
}

QCoro::Task<PreferencesWrite> SettingsNotifier::commit(QCoro::Task<PreferencesWrite> write,
                                                       SettingsChange change, bool reconfigureAutostart)
{
    QPointer<SettingsNotifier> self(this);
    PreferencesWrite outcome = co_await std::move(write);
    // The write may finish after the notifier is destroyed. Its real outcome is still returned,
    // but nothing is published.
    if (!self)
        co_return outcome;
    if (outcome.isError()) {
        qCWarning(lcSettings) << "not stored:" << outcome.error().message;
        co_return outcome;
    }
    // The state then current, so that overlapping setters of other fields survive.
    publish(m_state.copyWith(change));
    if (reconfigureAutostart) {
        // Runs after a successful write, so the plan is read from a repository that has already
        // taken the new value. The local pointer keeps the controller alive across the await, and
        // outcome still describes the write alone.
        std::shared_ptr<AutostartController> autostart = m_autostart;
        QCoro::Task<> configured = autostart->configureDesktopStartup(m_repository->getAutostartPlan());
        co_await std::move(configured);
    }
    co_return outcome;
}

QCoro::Task<PreferencesWrite> SettingsNotifier::setTimetableSubgroup(QString subject,
                                                                    std::optional<QString> subgroup)
{
    QPointer<SettingsNotifier> self(this);
    // The lambda is not a coroutine itself: it passes its captures by value into
    // runSubgroupChange, whose frame keeps its own copies, so the task does not depend on the
    // lambda staying alive.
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
    // With {A: 1} published, choosing 2 for B stores {A: 1, B: 2}; removing A next starts from
    // that map and stores {B: 2}. Run side by side, both would start from {A: 1} and one change
    // would be lost.
    if (subgroup)
        next.set(subject, *subgroup);
    else
        next.remove(subject);
    // Locals rather than temporaries inside the co_await: GCC 12 mishandles temporaries
    // that live across a suspension.
    SettingsChange change;
    change.timetableSubgroups = next;
    QCoro::Task<PreferencesWrite> write = m_repository->set(setting::timetableSubgroups, next);
    PreferencesWrite outcome = co_await commit(std::move(write), std::move(change), false);
    co_return outcome;
}

namespace {

// A value from a view as the setting's type; nothing for types that views do not set
// whole.
template <typename T>
struct FromView {};
template <>
struct FromView<bool> {
    static bool take(const QVariant &v) { return v.toBool(); }
};
template <>
struct FromView<int> {
    static int take(const QVariant &v) { return v.toInt(); }
};
template <>
struct FromView<ThemeMode> {
    static ThemeMode take(const QVariant &v) { return ThemeMode(v.toInt()); }
};
template <>
struct FromView<std::optional<QString>> {
    static std::optional<QString> take(const QVariant &v)
    {
        // An invalid or null QVariant converts to an empty string, so it clears the setting just
        // as empty text does.
        const QString text = v.toString();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
};

} // namespace

void SettingsNotifier::change(const QString &field, const QVariant &value)
{
    using Setter = std::function<QCoro::Task<PreferencesWrite>(SettingsNotifier &, const QVariant &)>;
    // Built on the first call and shared by all notifiers, which is why a setter receives the
    // notifier as an argument instead of capturing one.
    static const std::map<QString, Setter> setters = [] {
        std::map<QString, Setter> table;
        setting::forEach([&table](const auto &entry) {
            using T = typename std::decay_t<decltype(entry)>::Value;
            // Types without a FromView::take get no row. SubgroupChoices is one, so
            // change("timetableSubgroups", ...) ends in writeFailed.
            if constexpr (requires(const QVariant &v) { FromView<T>::take(v); }) {
                // The setter keeps a pointer to the entry, so the descriptors must live as long as
                // this static table.
                table.emplace(QString::fromLatin1(entry.name), [e = &entry](SettingsNotifier &n, const QVariant &v) {
                    return n.set(*e, FromView<T>::take(v));
                });
            }
        });
        return table;
    }();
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
    // Failures are reported under the state's field name, not the subject, so a listener treats
    // them like those from change.
    startForView(QStringLiteral("timetableSubgroups"),
                 setTimetableSubgroup(subject, subgroup.isEmpty() ? std::nullopt : std::optional<QString>(subgroup)));
}

void SettingsNotifier::startForView(const QString &field, QCoro::Task<PreferencesWrite> task)
{
    async::fireAndForget(reportFailure(field, std::move(task)), QStringLiteral("settings: ") + field);
}

QCoro::Task<> SettingsNotifier::reportFailure(QString field, QCoro::Task<PreferencesWrite> task)
{
    // The field name is a by-value parameter because the coroutine can outlast the caller's
    // string. Once the notifier is gone, a failure has no one to signal and is dropped.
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
