#pragma once

#include "core/state/provider_container.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/eos_bridge/eos_bridge_model.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelmor {

class MoodleCourseScoreState;

// The teacher chips of a course for CourseTeachers: [{key, name, userId or null}].
QVariantList courseTeacherChipValues(const Course &course);

// The logic of EosCourseCabinetCard on a course's page: the cabinet subject the course is
// linked to, its Moodle score from the cached grade items and its next deadline. An
// imported copy (a course id below 1) shows no card.
class CourseCabinetCardController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kelmor::EosBridgeModel *bridge READ bridge WRITE setBridge NOTIFY inputsChanged)
    Q_PROPERTY(qint64 courseId READ courseId WRITE setCourseId NOTIFY inputsChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool linked READ linked NOTIFY changed)
    // "В кабинете · <subject>" or "В кабинете: предмет не связан".
    Q_PROPERTY(QString subjectLine READ subjectLine NOTIFY changed)
    // {label, background, text} of the link's state; {} without a link.
    Q_PROPERTY(QVariantMap chip READ chip NOTIFY changed)
    Q_PROPERTY(QString score READ score NOTIFY changed)
    // "<name>, <time>", or "нет".
    Q_PROPERTY(QString deadline READ deadline NOTIFY changed)
    Q_PROPERTY(bool hasDeadline READ hasDeadline NOTIFY changed)

public:
    explicit CourseCabinetCardController(QObject *parent = nullptr);
    ~CourseCabinetCardController() override;

    EosBridgeModel *bridge() const { return m_bridge; }
    void setBridge(EosBridgeModel *bridge);
    qint64 courseId() const { return m_courseId; }
    void setCourseId(qint64 courseId);
    bool shown() const { return m_courseId >= 1; }
    bool linked() const;
    QString subjectLine() const;
    QVariantMap chip() const;
    QString score() const;
    QString deadline() const;
    bool hasDeadline() const;

    // "Изменить связь": the course picker of the linked subject.
    Q_INVOKABLE void changeLink();

Q_SIGNALS:
    void inputsChanged();
    void changed();

private:
    void watch();
    const SubjectLink *link() const;

    QPointer<EosBridgeModel> m_bridge;
    qint64 m_courseId = 0;
    state::ProviderSubscription m_subscription;
    std::shared_ptr<MoodleCourseScoreState> m_score;
    QMetaObject::Connection m_bridgeConnection;
    QMetaObject::Connection m_scoreConnection;
};

} // namespace kelmor
