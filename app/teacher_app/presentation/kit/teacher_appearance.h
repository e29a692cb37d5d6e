#pragma once

// The teacher side's appearance settings: large text and the advanced tools. They belong
// to the device, not to an account: one object per run, never disposed and never cleared
// by a sign-out, over the application's preferences.

#include "core/async/shared_task.h"
#include "core/config/preferences.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor::teacher {

class TeacherAppearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The teacher appearance is provided by the application")
    Q_PROPERTY(bool largeText READ largeText NOTIFY changed)
    Q_PROPERTY(bool advancedTools READ advancedTools NOTIFY changed)

public:
    static inline const QString kLargeTextKey = QStringLiteral("teacher_large_text_v1");
    static inline const QString kAdvancedToolsKey = QStringLiteral("teacher_advanced_tools_v1");

    explicit TeacherAppearance(std::shared_ptr<Preferences> preferences, QObject *parent = nullptr);

    bool largeText() const { return m_largeText; }
    bool advancedTools() const { return m_advancedTools; }
    // Advanced by every setter: a slow load that sees it moved drops what it read.
    qint64 revision() const { return m_revision; }

    // The one read of the preferences in this run: started by the first call, shared by
    // every later one. Never fails; the defaults (or values already set) stay on a failure.
    async::SharedTask<void> load();
    // The value takes effect at once; true when it was stored, false when the store refused.
    QCoro::Task<bool> setLargeText(bool value);
    QCoro::Task<bool> setAdvancedTools(bool value);

    // From QML: the first shown teacher page starts the load.
    Q_INVOKABLE void ensureLoaded();
    // From QML: sets the value and tells largeTextNotKept() when it could not be stored.
    Q_INVOKABLE void chooseLargeText(bool value);
    Q_INVOKABLE void chooseAdvancedTools(bool value);

Q_SIGNALS:
    void changed();
    void largeTextNotKept();
    void advancedToolsNotKept();

private:
    static QCoro::Task<> read(QPointer<TeacherAppearance> self, std::shared_ptr<Preferences> preferences);
    static QCoro::Task<> choose(QPointer<TeacherAppearance> self, bool largeText, bool value);
    QCoro::Task<bool> store(QString key, bool value);

    std::shared_ptr<Preferences> m_preferences;
    bool m_largeText = false;
    bool m_advancedTools = false;
    qint64 m_revision = 0;
    std::optional<async::SharedTask<void>> m_load;
};

// The appearance of the run, kept alive; reads sharedPrefsProvider.
extern const state::Provider<TeacherAppearance> teacherAppearanceProvider;

} // namespace kelmor::teacher
