#pragma once

#include "core/state/provider_container.h"
#include "features/elearning/grades/moodle_grade_item.h"
#include "features/eos_bridge/moodle_course_score.h"
#include "features/offline_courses/moodle_offline_providers.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kelmor {

class EosBridgeModel;

// A course's score from its cached grade items only, never the network: nothing while it
// is computed, when nothing is cached or when the reading fails.
class MoodleCourseScoreState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isReady() const { return m_ready; }
    const std::optional<MoodleCourseScore> &score() const { return m_score; }
    void set(std::optional<MoodleCourseScore> score);
    void dispose() { m_disposed = true; }
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    bool m_ready = false;
    bool m_disposed = false;
    std::optional<MoodleCourseScore> m_score;
};

// One entry per Moodle course id while some card watches it; computed again on the next
// watch, so a card shows a score once the course's grade items are cached.
extern const state::ProviderFamily<MoodleCourseScoreState, qint64> moodleCourseScoreProvider;

// Earned out of the maximum, clamped to 0..1; nothing without earned points or with a
// maximum not above 0.
std::optional<double> scoreFraction(const MoodleCourseScore &score);
// The small line under an overview card: "Баллы появятся после загрузки курса" without a
// score, "Заданий с оценкой нет" without activities, else activitiesLabel.
QString scoreFooter(const std::optional<MoodleCourseScore> &score);

// Where a grade item leads: its activity's page by route, or nothing.
struct GradeActivity {
    QString route;
    QString title;
    qint64 instance = 0;
    qint64 courseId = 0;
    qint64 cmid = 0; // the assignment's course module, 0 when the item has none
    bool operator==(const GradeActivity &) const = default;
};
// "assign", "quiz" and "forum" with a whole-number instance; nothing for the others.
std::optional<GradeActivity> gradeActivity(qint64 courseId, const MoodleGradeItem &item);
// The tap action of an item, or nothing when the item has no page.
std::function<void()> openGradeActivity(state::ProviderContainer &container, qint64 courseId,
                                        const MoodleGradeItem &item);

// The logic of OverviewGradesScreen, the dashboard's grades tab: every course of the
// course list (else the bridge's courses that are not hidden) with its score from the
// cached grade items; a card opens the course's grades.
class OverviewGradesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The grades tab's controller comes with the dashboard")
    // [{courseId, title, label, scored, fraction, footer}].
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool fromCache READ fromCache NOTIFY changed)
    Q_PROPERTY(QVariant savedAt READ savedAt NOTIFY changed)

public:
    OverviewGradesController(state::ProviderContainer &container, EosBridgeModel *bridge, QObject *parent = nullptr);
    ~OverviewGradesController() override;

    QList<Course> courses() const;
    QVariantList cards() const;
    bool loading() const;
    QString errorText() const;
    bool fromCache() const;
    QVariant savedAt() const;

    Q_INVOKABLE void openCourse(int index);

Q_SIGNALS:
    void changed();

private:
    void followScores();

    struct ScoreWatch {
        std::shared_ptr<MoodleCourseScoreState> state;
        state::ProviderSubscription subscription;
    };

    QPointer<state::ProviderContainer> m_container;
    QPointer<EosBridgeModel> m_bridge;
    std::shared_ptr<SavedMoodleStream<Course>> m_catalog;
    state::ProviderSubscription m_catalogSubscription;
    std::map<qint64, ScoreWatch> m_scores;
};

// The logic of MoodleGradesScreen: the grade items of one course with the score summary;
// an item opens its activity; a pull starts the course's grade stream again.
class MoodleGradesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The course grades' controller comes with its page")
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(bool hasScore READ hasScore NOTIFY changed)
    Q_PROPERTY(QString scoreLabel READ scoreLabel NOTIFY changed)
    // "Сумма по заданиям · оценено …", or "" without activities.
    Q_PROPERTY(QString scoreLine READ scoreLine NOTIFY changed)
    // [{name, pill: {text, color, graded}, feedback, opens}], the course total left out.
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    // Over an empty list: "loading", "error" or "empty"; "list" otherwise.
    Q_PROPERTY(QString listState READ listState NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool fromCache READ fromCache NOTIFY changed)
    Q_PROPERTY(QVariant savedAt READ savedAt NOTIFY changed)

public:
    MoodleGradesController(state::ProviderContainer &container, qint64 courseId, QString courseName,
                           QObject *parent = nullptr);
    ~MoodleGradesController() override;

    static bool open(state::ProviderContainer &container, qint64 courseId, const QString &courseName);

    QString courseName() const { return m_courseName; }
    bool hasScore() const;
    QString scoreLabel() const;
    QString scoreLine() const;
    QVariantList items() const;
    QString listState() const;
    QString errorText() const;
    bool fromCache() const;
    QVariant savedAt() const;
    QList<MoodleGradeItem> gradeItems() const;

    Q_INVOKABLE void openItem(int index);
    // Pull to refresh: the stream starts again.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();

private:
    void listen();
    QList<MoodleGradeItem> shownItems() const;

    QPointer<state::ProviderContainer> m_container;
    qint64 m_courseId = 0;
    QString m_courseName;
    std::shared_ptr<SavedMoodleStream<MoodleGradeItem>> m_grades;
    state::ProviderSubscription m_subscription;
    QMetaObject::Connection m_connection;
};

} // namespace kelmor
