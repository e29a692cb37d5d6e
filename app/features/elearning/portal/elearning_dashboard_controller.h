#pragma once

#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/elearning/portal/portal_dashboard_presentation.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/offline_courses/saved_course_catalog.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class AppLifecycle;
class CourseChestService;
class EosDeadlinesController;
class MessengerDashboardController;
class OverviewGradesController;
class SavedCourses;
enum class AppLifecycleState;

// The cards of the dashboard's course list, one row per course shown.
class DashboardCourseModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The course cards come with the dashboard")
public:
    enum Role {
        CourseIdRole = Qt::UserRole + 1,
        TitleRole,
        LetterRole,
        ToneRole,
        TeachersRole,
        HasMenuRole,
        MenuTextRole,
        HasProgressRole,
        ProgressRole,
        ProgressTextRole,
        ProgressDoneRole,
        DeadlineRole,
        StatusRole,
    };

    struct Card {
        Course course;
        QString letter;
        int tone = 0;
        QVariantList teachers;
        bool hasMenu = false;
        QString menuText;
        bool hasProgress = false;
        double progress = 0.0; // 0..1
        QString progressText;
        bool progressDone = false;
        QString deadline;
        QString status;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(QList<Card> cards);
    const QList<Card> &cards() const { return m_cards; }

private:
    QList<Card> m_cards;
};

// The logic of ElearningDashboardScreen, the student's way into the Moodle portal: four
// tabs (courses with the chest, deadlines, messages, grades) over one state.
//
// The load shows the saved courses and the kept catalog at once, then makes sure of the
// Moodle token (fetched silently when none is held), lets the course chest send its moves
// and read the complete catalog, and reloads the course bridge. One load runs at a time:
// a start, a return to the foreground, a pull, the retry button or the chest tab asking
// meanwhile is dropped. Catalogs the chest confirms (after a move here or anywhere) are
// applied as they come. Once the page has gone nothing is applied and no prefetch starts.
class ElearningDashboardController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard's controller comes with its page")
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(QString retryLabel READ retryLabel NOTIFY stateChanged)
    Q_PROPERTY(bool showChest READ showChest NOTIFY stateChanged)
    Q_PROPERTY(bool listLoaded READ listLoaded NOTIFY stateChanged)
    Q_PROPERTY(bool hasData READ hasData NOTIFY stateChanged)
    Q_PROPERTY(bool showingCached READ showingCached NOTIFY stateChanged)
    // The saved copy's time, or null.
    Q_PROPERTY(QVariant cachedAt READ cachedAtValue NOTIFY stateChanged)
    // The spinner with the progress line: a load runs and no course is shown.
    Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY stateChanged)
    // "Сундук пуст" / "Нет активных курсов" when nothing is shown and nothing runs; else "".
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY stateChanged)
    // The hero tabs: "Текущие (n)" and "Сундук (n)" or "Сундук".
    Q_PROPERTY(QStringList heroTabs READ heroTabs NOTIFY stateChanged)
    Q_PROPERTY(kelmor::DashboardCourseModel *courses READ courseModel CONSTANT)
    Q_PROPERTY(kelmor::EosBridgeModel *bridge READ bridge CONSTANT)
    Q_PROPERTY(int tab READ tab NOTIFY tabChanged)
    // The tabs opened at least once, in the order they were first chosen.
    Q_PROPERTY(QVariantList openedTabs READ openedTabs NOTIFY tabChanged)
    Q_PROPERTY(int deadlineCount READ deadlineCount NOTIFY badgesChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY badgesChanged)
    Q_PROPERTY(int unlinkedCount READ unlinkedCount NOTIFY badgesChanged)

public:
    explicit ElearningDashboardController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~ElearningDashboardController() override;

    // Pushes the dashboard as a page of its own (the tray's "open_eos").
    static bool open(state::ProviderContainer &container);

    bool loading() const { return m_loading; }
    const QString &loadingText() const { return m_loadingText; }
    QString errorText() const { return m_error.value_or(QString()); }
    QString retryLabel() const { return portal::retryLabel(errorText()); }
    bool showChest() const { return m_showChest; }
    bool listLoaded() const { return m_listLoaded; }
    bool hasData() const { return m_hasData; }
    bool showingCached() const { return m_showingCached; }
    const std::optional<DateTime> &cachedAt() const { return m_cachedAt; }
    QVariant cachedAtValue() const;
    bool showSpinner() const;
    QString emptyText() const;
    QStringList heroTabs() const;
    DashboardCourseModel *courseModel() { return &m_cards; }
    EosBridgeModel *bridge() const { return m_bridge; }
    int tab() const { return m_tab; }
    QVariantList openedTabs() const;
    int deadlineCount() const;
    int unreadCount() const;
    int unlinkedCount() const;

    bool fetching() const { return m_fetching; }
    const QList<Course> &heldCourses() const { return m_courses; }
    bool catalogComplete() const { return m_catalogComplete; }
    const QHash<qint64, bool> &pendingMoves() const { return m_pendingMoves; }
    // The courses of the list shown (current or chest).
    QList<Course> displayCourses() const;
    // Both lists.
    CourseLibrary library() const;
    // The course the page opened last, with the flags it opened with.
    struct OpenedCourse {
        qint64 courseId = 0;
        portal::OpenFlags flags;
    };
    const std::optional<OpenedCourse> &lastOpened() const { return m_lastOpened; }
    // Every progress line the load showed, in order (for the view's tests and logs).
    const QStringList &loadingTexts() const { return m_loadingTexts; }

    // The load; returns at once when one runs.
    QCoro::Task<> authAndFetch();
    // Pull to refresh of the courses tab: the load (the chest's list reloaded when the
    // chest is shown), then the bridge's deadlines.
    QCoro::Task<> pullToRefresh();
    // The error box's button: the login first for an expired session, then the load.
    QCoro::Task<> retryLoad();
    // Moves a course into the chest (hidden) or back.
    QCoro::Task<> moveCourse(qint64 courseId, bool hidden);

    // The bar's item `index`: that tab, built on first choice.
    Q_INVOKABLE void selectTab(int index);
    // The hero tabs: 0 current, 1 the chest (whose list is loaded when not yet).
    Q_INVOKABLE void chooseHeroTab(int index);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openCourse(int row);
    // The card's menu item: into the chest, or back to the current courses.
    Q_INVOKABLE void moveCourseAt(int row);
    Q_INVOKABLE void openLinks();
    // The hero's menu: "saved", "import" or "files".
    Q_INVOKABLE void openSection(const QString &value);
    // The tabs' own controllers, made when first asked and kept with the page.
    Q_INVOKABLE QObject *deadlines();
    Q_INVOKABLE QObject *messenger();
    Q_INVOKABLE QObject *grades();

Q_SIGNALS:
    void stateChanged();
    void tabChanged();
    void badgesChanged();

private:
    static QCoro::Task<> runLoad(QPointer<ElearningDashboardController> self);
    static QCoro::Task<> runPull(QPointer<ElearningDashboardController> self);
    static QCoro::Task<> runRetry(QPointer<ElearningDashboardController> self);
    static QCoro::Task<> runMove(QPointer<ElearningDashboardController> self, qint64 courseId, bool hidden);
    static QCoro::Task<> applyConfirmedCatalog(QPointer<ElearningDashboardController> self, QList<Course> catalog);
    void onLifecycle(AppLifecycleState state);
    void setLoadingText(const QString &text);
    void rebuildCards();
    QList<OfflineCourse> savedRows() const;

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<CourseChestService> m_chest;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    std::shared_ptr<SavedCourses> m_saved;
    state::ProviderSubscription m_savedSubscription;
    QPointer<EosBridgeModel> m_bridge;
    QPointer<EosDeadlinesController> m_deadlines;
    QPointer<MessengerDashboardController> m_messenger;
    QPointer<OverviewGradesController> m_grades;
    DashboardCourseModel m_cards;
    QMetaObject::Connection m_chestConnection;
    QMetaObject::Connection m_lifecycleConnection;

    bool m_loading = true;
    QString m_loadingText = portal::loading_texts::checking;
    QStringList m_loadingTexts{portal::loading_texts::checking};
    std::optional<QString> m_error;
    bool m_showChest = false;
    bool m_listLoaded = false;
    bool m_hasData = false;
    bool m_showingCached = false;
    std::optional<DateTime> m_cachedAt;
    QList<Course> m_courses;
    QHash<qint64, bool> m_pendingMoves;
    bool m_catalogComplete = false;
    bool m_fetching = false;
    std::optional<OpenedCourse> m_lastOpened;
    int m_tab = 0;
    QList<int> m_openedTabs{0};
};

} // namespace kelmor
