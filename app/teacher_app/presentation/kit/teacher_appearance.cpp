/*
 * Holds two on/off display choices in memory and keeps them in step with the stored preferences.
 * load() reads them once and shares that read among its callers; the setters change memory and
 * signal first, then write. m_revision ties the two paths together, so a read that finishes after
 * a choice can't overwrite it. The choose methods run a setter without a waiting caller and turn a
 * failed write into a signal.
 */
#include "teacher_app/presentation/kit/teacher_appearance.h"

#include "core/async/fire_and_forget.h"

#include <QPointer>

namespace kelmor::teacher {

TeacherAppearance::TeacherAppearance(std::shared_ptr<Preferences> preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
{
}

async::SharedTask<void> TeacherAppearance::load()
{
    // The task is kept after it finishes, so a later call gets the same one and starts no second
    // read, even when the first failed.
    if (!m_load)
        m_load = async::SharedTask<void>::start(read(QPointer<TeacherAppearance>(this), m_preferences));
    return *m_load;
}

QCoro::Task<> TeacherAppearance::read(QPointer<TeacherAppearance> self, std::shared_ptr<Preferences> preferences)
{
    // Taken before the first suspension: if it is 0 here and setLargeText() makes it 1 during the
    // reload, the check below drops the values read.
    const qint64 noted = self->m_revision;
    try {
        // The file again, with the writes already asked for applied over it.
        QCoro::Task<PreferencesWrite> reading = preferences->reload();
        const PreferencesWrite read = co_await std::move(reading);
        Q_UNUSED(read) // an unreadable file leaves the values in memory as they were
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("teacher appearance load"));
        co_return;
    }
    if (!self || self->m_revision != noted)
        co_return; // the user chose meanwhile: that choice stands
    self->m_largeText = preferences->getBool(kLargeTextKey).value_or(false);
    self->m_advancedTools = preferences->getBool(kAdvancedToolsKey).value_or(false);
    Q_EMIT self->changed();
}

// The new value stays in memory even if the write fails; the returned task then yields false.
QCoro::Task<bool> TeacherAppearance::setLargeText(bool value)
{
    ++m_revision;
    m_largeText = value;
    Q_EMIT changed();
    return store(kLargeTextKey, value);
}

QCoro::Task<bool> TeacherAppearance::setAdvancedTools(bool value)
{
    ++m_revision;
    m_advancedTools = value;
    Q_EMIT changed();
    return store(kAdvancedToolsKey, value);
}

QCoro::Task<bool> TeacherAppearance::store(QString key, bool value)
{
    // The local copy keeps the preferences alive during the write, and no member is touched after
    // the co_await, so this object may be destroyed meanwhile.
    const std::shared_ptr<Preferences> preferences = m_preferences;
    try {
        QCoro::Task<PreferencesWrite> writing = preferences->setBool(key, value);
        const PreferencesWrite written = co_await std::move(writing);
        co_return written.isOk();
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("teacher appearance write"));
        co_return false;
    }
}

void TeacherAppearance::ensureLoaded()
{
    load();
}

void TeacherAppearance::chooseLargeText(bool value)
{
    async::fireAndForget(choose(QPointer<TeacherAppearance>(this), true, value), QStringLiteral("teacher large text"));
}

void TeacherAppearance::chooseAdvancedTools(bool value)
{
    async::fireAndForget(choose(QPointer<TeacherAppearance>(this), false, value),
                         QStringLiteral("teacher advanced tools"));
}

QCoro::Task<> TeacherAppearance::choose(QPointer<TeacherAppearance> self, bool largeText, bool value)
{
    QCoro::Task<bool> storing = largeText ? self->setLargeText(value) : self->setAdvancedTools(value);
    const bool stored = co_await std::move(storing);
    if (stored || !self)
        co_return;
    if (largeText)
        Q_EMIT self->largeTextNotKept();
    else
        Q_EMIT self->advancedToolsNotKept();
}

// Creating the object reads no settings; the stored choices arrive only through load() or
// ensureLoaded().
const state::Provider<TeacherAppearance> teacherAppearanceProvider{
    QStringLiteral("teacherAppearanceProvider"),
    [](state::ProviderContainer &container) {
        return std::make_shared<TeacherAppearance>(container.read(sharedPrefsProvider));
    },
};

} // namespace kelmor::teacher
