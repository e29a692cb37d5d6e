#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"
#include "core/storage/collection.h"
#include "core/time/date_time.h"
#include "core/utils/kelmor_date_utils.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/timetable/timetable_schema.h"
#include "features/weather/weather_models.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQuickItem;

namespace kelmor {

class AppDatabase;
class LessonAssessmentDetailsController;
class MinuteTicker;
class NotificationPayloadHolder;
class Scheduler;
class ServerReachability;
class SettingsNotifier;
class WeatherService;

// The logic of TimetableScreen: one week of the owner's stored days, shown as the week
// list or one day, with the week's colour and the forecast; navigation by week and day;
// the refresh of the shown week through the repository. The days reach the screen only
// through the watched store.
class TimetableController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The timetable screen's controller comes with the screen")
    Q_PROPERTY(bool storeLoading READ storeLoading NOTIFY storeChanged)
    // "Ошибка загрузки базы данных: …" when the store failed to open, else empty.
    Q_PROPERTY(QString storeError READ storeError NOTIFY storeChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(int weekOffset READ weekOffset NOTIFY changed)
    Q_PROPERTY(bool dayView READ isDayView NOTIFY changed)
    Q_PROPERTY(int selectedDayIndex READ selectedDayIndex NOTIFY changed)
    Q_PROPERTY(QString weekColor READ weekColor NOTIFY changed)
    // {label, relative, chip, chipKind ("blue", "red" or "")}
    Q_PROPERTY(QVariantMap header READ header NOTIFY changed)
    // [{index, name, day, selected, today}]
    Q_PROPERTY(QVariantList pills READ pills NOTIFY changed)
    // The owner has at least one stored day.
    Q_PROPERTY(bool anyDays READ anyDays NOTIFY changed)
    // One card per day of the shown week (empty when none of it is stored).
    Q_PROPERTY(QVariantList weekDays READ weekDays NOTIFY changed)
    // The day view's day at the ticker's minute.
    Q_PROPERTY(QVariantMap day READ day NOTIFY dayChanged)
    Q_PROPERTY(bool subgroupHint READ subgroupHint NOTIFY changed)
    // The course bridge for the lesson cards and the lesson sheet.
    Q_PROPERTY(kelmor::EosBridgeModel *bridge READ bridge CONSTANT)

public:
    explicit TimetableController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~TimetableController() override;

    // The owner whose data the section shows.
    const OwnerBinding &ownerBinding() const { return m_owner; }

    bool storeLoading() const;
    QString storeError() const;
    bool syncing() const { return m_syncing > 0; }
    int weekOffset() const { return m_weekOffset; }
    bool isDayView() const { return m_dayView; }
    int selectedDayIndex() const { return m_selectedDayIndex; }
    QString weekColor() const { return m_weekColor.value_or(QString()); }
    QVariantMap header() const;
    QVariantList pills() const;
    bool anyDays() const { return !m_allDays.isEmpty(); }
    QVariantList weekDays() const { return m_weekDays; }
    QVariantMap day() const { return m_day; }
    bool subgroupHint() const;
    EosBridgeModel *bridge() const { return m_bridge; }

    // The shown week's date (now + offset weeks, by calendar days) and its days.
    DateTime targetDate() const;
    KelmorDateUtils::CalendarWeek week() const;
    const std::optional<WeeklyForecast> &forecast() const { return m_forecast; }

    // Runs the first refresh once the page has drawn a frame.
    Q_INVOKABLE void start(QQuickItem *page);
    Q_INVOKABLE void changeWeek(int delta);
    Q_INVOKABLE void goToCurrentWeek();
    // "К текущей неделе": the current week with today selected.
    Q_INVOKABLE void backToToday();
    Q_INVOKABLE void shiftDay(int delta);
    Q_INVOKABLE void selectDay(int index);
    Q_INVOKABLE void setDayView(bool on);
    // A date from the picker.
    Q_INVOKABLE void pickDate(int year, int month, int day);
    // {initial, first, last} as {year, month, day} maps.
    Q_INVOKABLE QVariantMap pickerRange() const;
    // The week list was drawn: emits scrollToTodayDue when it should follow today.
    Q_INVOKABLE void weekShown();
    // The day view was drawn: true once per day key when it should scroll to its target.
    Q_INVOKABLE bool takeDayScroll();
    Q_INVOKABLE void openSubgroups();
    // A teacher tile of the lesson sheet: the teacher's e-learning account by the printed name.
    Q_INVOKABLE void openTeacher(const QString &name);
    Q_INVOKABLE void chooseSubgroup(const QString &subject, const QVariant &subgroup);
    // The lesson sheet of lesson `index` of the shown day `dateKey`.
    Q_INVOKABLE QVariantMap lessonSheet(const QString &dateKey, int index) const;
    // The "Контроль по дисциплине" block of that sheet; owned here until the next one.
    Q_INVOKABLE QObject *assessmentDetails(const QString &dateKey, int index);
    // The hourly sheet of a day.
    Q_INVOKABLE QVariantMap weatherSheet(const QString &dateKey, const QString &weekday) const;
    // {background, text} of a type chip.
    Q_INVOKABLE QVariantMap chipColors(const QString &label, bool dark, const QVariant &colors) const;

    QCoro::Task<> triggerSync();

Q_SIGNALS:
    void storeChanged();
    void syncingChanged();
    void changed();
    void dayChanged();
    void scrollToTodayDue();
    // Another week than the current one is shown: its list starts at the top.
    void weekScrollReset();

private:
    void followSource();
    void rebuild();
    void rebuildDay();
    void onPayload(const std::optional<QString> &payload);
    void refresh();
    void resetWeekScroll();
    void setSyncing(bool on);
    // The shown week into the store, with its colour and then the forecast beside it.
    QCoro::Task<Result<Unit, AppError>> fetchWeek(state::ProviderContainer &container);
    QDate today() const;
    QVariantMap dayCard(const TimetableDay &day, bool isToday) const;
    std::optional<TimetableLesson> lessonAt(const QString &dateKey, int index) const;

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<AppDatabase> m_database;
    OwnerBinding m_owner;
    std::shared_ptr<SettingsNotifier> m_settings;
    std::shared_ptr<WeatherService> m_weather;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<NotificationPayloadHolder> m_payload;
    MinuteTicker *m_ticker = nullptr;
    EosBridgeModel *m_bridge = nullptr;

    int m_syncing = 0;
    int m_weekOffset = 0;
    bool m_dayView = true;
    int m_selectedDayIndex = 0;
    std::optional<QString> m_weekColor;
    std::optional<WeeklyForecast> m_forecast;
    bool m_didScrollToToday = false;
    bool m_pendingTodayFocus = false;
    std::optional<QString> m_dayScrolledDate;
    bool m_started = false;

    std::shared_ptr<storage::ObjectStore> m_watchedStore;
    std::optional<OwnerId> m_watchedOwner;
    storage::QueryWatch m_watch;
    QList<TimetableDay> m_allDays;
    QList<TimetableDay> m_shownDays; // the week, filtered by the subgroup choices
    QStringList m_hintSubjects;      // subjects of the week with two subgroups or more
    QList<std::pair<QString, QStringList>> m_subgroupsBySubject;
    QVariantList m_weekDays;
    QVariantMap m_day;
    QPointer<LessonAssessmentDetailsController> m_assessment;
};

} // namespace kelmor
