#pragma once

#include "core/state/provider_container.h"
#include "features/eos_bridge/eos_bridge_models.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace kelmor {

class EosBridgeNotifier;
class Scheduler;

// The course bridge as the views see it: loading, its value or its error, and what each
// embedded view shows of it, by the scheduler's clock. Every lookup gives an empty answer
// while there is no value. `changed` follows the bridge and a new bridge after a session
// change.
class EosBridgeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The course bridge comes with the screen's controller")
    // Grows with every change: views that call the lookups read it to follow them.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY changed)
    // "Ошибка: …" while the bridge holds an error, else empty.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // The student's semester; null when unknown or without a value.
    Q_PROPERTY(QVariant semester READ semester NOTIFY changed)
    Q_PROPERTY(int unreadMessages READ unreadMessages NOTIFY changed)
    Q_PROPERTY(int upcomingCount READ upcomingCount NOTIFY changed)
    Q_PROPERTY(int unlinkedCount READ unlinkedCount NOTIFY changed)
    // {deadlines, messages}: the portal summary's two pill texts, "" for a count of 0.
    Q_PROPERTY(QVariantMap summary READ summary NOTIFY changed)

public:
    explicit EosBridgeModel(state::ProviderContainer &container, QObject *parent = nullptr);
    ~EosBridgeModel() override;

    int revision() const { return m_revision; }
    bool loading() const;
    bool hasValue() const;
    QString errorText() const;
    QVariant semester() const;
    int unreadMessages() const;
    int upcomingCount() const;
    int unlinkedCount() const;
    QVariantMap summary() const;
    // The bridge's value, or nullptr.
    const EosBridgeData *value() const;
    // The application the bridge belongs to, for views that open pages or watch more.
    state::ProviderContainer *container() const { return m_container; }
    DateTime now() const;

    // The lesson sheet's block of a subject: {} without a link, else {state, chip:
    // {label, background, text}, unlinked, message, course: {id, name, teacher} or null,
    // deadline ("<name> — <time>" of the course's next deadline, "" for none)}.
    Q_INVOKABLE QVariantMap lessonBridge(const QString &subject) const;
    // The lesson card's chip: the course's next deadline line when it is at most 7 days
    // away, else "".
    Q_INVOKABLE QString deadlineChip(const QString &subject) const;
    // The grade card's strip: {} when it shows nothing, else {unlinked, text, courseId}.
    Q_INVOKABLE QVariantMap gradeBridge(const QString &subject, int semesterNumber) const;
    // {label, background, text} of a link state by its name ("auto", "confirmed" …).
    Q_INVOKABLE QVariantMap linkLook(const QString &stateName) const;
    // The bridge's deadlines as tiles, in time order: {name, clock, quiz, soon, courseId (0
    // when the bridge has no such course), course ("Курс ЭОС" then), teacher, subject (the
    // linked subject's name, or "")}.
    Q_INVOKABLE QVariantList deadlineTiles() const;
    // formatDeadline of a time in milliseconds since the epoch.
    Q_INVOKABLE QString formatDeadline(double millisecondsSinceEpoch) const;
    // A grade item's pill: {text, color (a palette role), graded}; raw and max may be null.
    Q_INVOKABLE QVariantMap gradePill(const QVariant &raw, const QVariant &max) const;

    // The course's page online (the course of the bridge with that id).
    Q_INVOKABLE void openCourse(qint64 courseId);
    // The course picker of a subject.
    Q_INVOKABLE void openPicker(const QString &subject);
    // The list of every subject's link.
    Q_INVOKABLE void openLinks();

Q_SIGNALS:
    void changed();

private:
    void attach();
    void bump();

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<EosBridgeNotifier> m_notifier;
    QMetaObject::Connection m_notifierConnection;
    int m_revision = 0;
};

// {label, background, text} of a link state, the roles named as KelmPalette names them.
QVariantMap courseLinkLookMap(CourseLinkState state);

// How the course's page is opened; the composition installs the page's own opener
// (installSectionLinks); by default the route is pushed with the course's name only.
struct CourseScreenOpener {
    std::function<void(state::ProviderContainer &container, const Course &course, bool offlineOnly,
                       bool missingFromMoodle)>
        open;
};
extern const state::Provider<CourseScreenOpener> courseScreenOpenerProvider;

// Opens the course's page, online unless `offlineOnly`; returns at once.
void openEosCourse(state::ProviderContainer &container, const Course &course, bool offlineOnly = false,
                   bool missingFromMoodle = false);

} // namespace kelmor
