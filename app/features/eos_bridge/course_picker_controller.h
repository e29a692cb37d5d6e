#pragma once

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kelmor {


// One course of the picker's lists.
struct CoursePickerTile {
    Course course;
    bool best = false;   // "Вероятнее всего": the first candidate
    QString reason;      // the candidate's reasons joined by " · "; "" for other courses
    bool current = false; // the course the subject is linked to now
};

struct CoursePickerLists {
    // The subject's ranked candidates, every one, in rank order.
    QList<CoursePickerTile> candidates;
    // The visible courses that are no candidate, by display name (code units, no locale).
    QList<CoursePickerTile> others;
    // The subject carries the student's own decision (confirmed or none).
    bool canReset = false;
};

// What the picker of a subject lists over a bridge value.
CoursePickerLists coursePickerLists(const EosBridgeData &data, const QString &subjectName);

// The logic of CoursePickerScreen: the course of one subject chosen, marked as none or
// handed back to the matcher through the bridge. A saved choice closes the page and says
// so below it; a choice that was not saved leaves the page open and says nothing.
class CoursePickerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The course picker's controller comes with its page")
    Q_PROPERTY(QString subjectName READ subjectName CONSTANT)
    Q_PROPERTY(kelmor::EosBridgeModel *bridge READ bridge CONSTANT)
    // [{id, name, teacher, reason, best, current}] each.
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    Q_PROPERTY(QVariantList others READ others NOTIFY changed)
    // The bridge knows no course at all.
    Q_PROPERTY(bool coursesEmpty READ coursesEmpty NOTIFY changed)
    Q_PROPERTY(bool canReset READ canReset NOTIFY changed)
    // A choice is being saved.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    CoursePickerController(state::ProviderContainer &container, QString subjectName, QObject *parent = nullptr);
    ~CoursePickerController() override;

    // Pushes the picker of a subject with a new controller.
    static bool open(state::ProviderContainer &container, const QString &subjectName);

    QString subjectName() const { return m_subjectName; }
    EosBridgeModel *bridge() const { return m_bridge; }
    QVariantList candidates() const;
    QVariantList others() const;
    bool coursesEmpty() const;
    bool canReset() const;
    bool busy() const { return m_busy; }

    // The course with that id (a negative id: no course in Moodle).
    Q_INVOKABLE void choose(qint64 courseId);
    // Back to automatic matching.
    Q_INVOKABLE void reset();

    // The running choice or reset, for tests.
    QCoro::Task<> chooseCourse(std::optional<Course> course);
    QCoro::Task<> resetLink();

Q_SIGNALS:
    void changed();
    void busyChanged();

private:
    static QCoro::Task<> runChoice(QPointer<CoursePickerController> self, std::optional<Course> course, bool reset);
    CoursePickerLists lists() const;
    void setBusy(bool busy);

    QPointer<state::ProviderContainer> m_container;
    QString m_subjectName;
    EosBridgeModel *m_bridge = nullptr;
    std::optional<Navigator::RouteId> m_route;
    bool m_busy = false;
};

} // namespace kelmor
