/*
 * Loads a course's attendance summary for a period and a group, and shapes it into text, rows and
 * CSV for the page. Setting the period or the group first stores the choice, then calls load(),
 * which runs loadNow() and the static coroutine read(). While a read runs, m_busy blocks further
 * reads and changes of period or group. The search only filters rows already held, so it needs no
 * read. Every stored period has an exclusive end, so code that shows the last day subtracts one
 * day.
 */
#include "teacher_app/presentation/attendance/teacher_attendance_report_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/attendance/attendance_csv.h"
#include "core/attendance/file_save_dialog.h"
#include "core/navigation/routes.h"
#include "core/platform/clipboard.h"
#include "core/state/core_providers.h"
#include "core/utils/kelmor_date_utils.h"
#include "core/widgets/snack_bars.h"
#include "teacher_app/presentation/attendance/teacher_attendance_controller.h"

namespace kelmor::teacher {

namespace {

constexpr qint64 kLongestRangeDays = 370;
constexpr qint64 kDefaultDays = 30;
const QDate kFirstSelectable(2020, 1, 1);

// "dd.MM.yyyy" within kFirstSelectable..today, or the field's message.
QDate readTypedDate(const QString &text, const QDate &today, QString &message)
{
    const QDate date = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
    if (!date.isValid()) {
        message = QStringLiteral("Введите дату в виде ДД.ММ.ГГГГ.");
        return {};
    }
    // An out-of-range date returns a null QDate just like an unparseable one, so callers tell
    // success by the empty message and not by the date.
    if (date < kFirstSelectable || date > today) {
        message = QStringLiteral("Выберите дату с 01.01.2020 по ") + shortDate(today) + QLatin1Char('.');
        return {};
    }
    return date;
}

} // namespace

QString attendanceShareLine(const AttendanceReportRow &row)
{
    // The early return for zero evaluated marks also guards the division below. Adding half the
    // divisor before dividing rounds halves up: 1 attended of 8 gives (200 + 8) / 16 = 13, where
    // plain division of 100 by 8 would give 12.
    const qint64 evaluated = row.evaluated();
    if (evaluated <= 0)
        return QStringLiteral("Доля присутствия: пока нет выставленных отметок");
    // 100 × attended / evaluated, halves away from zero (both are never negative).
    const qint64 percent = (200 * row.attended() + evaluated) / (2 * evaluated);
    return QStringLiteral("Был на ") + QString::number(percent)
           + QStringLiteral("% занятий с известной отметкой, включая частичное присутствие. Это не доля времени на "
                            "парах.");
}

AttendancePeriod lastThirtyDays(const QDate &today)
{
    // The end is tomorrow so that today itself is counted. For 31 March, until is 1 April and from
    // is 2 March, which makes 30 days.
    const QDate until = today.addDays(1);
    return {until.addDays(-kDefaultDays), until};
}

std::optional<AttendancePeriod> chosenAttendancePeriod(const QDate &first, const QDate &last)
{
    // daysTo() counts steps between the two days, not the days themselves: a first and last day
    // 369 apart pass, 370 apart are refused. A single day, with last equal to first, is accepted.
    if (!first.isValid() || !last.isValid() || last < first || first.daysTo(last) >= kLongestRangeDays)
        return std::nullopt;
    return AttendancePeriod{first, last.addDays(1)};
}

TypedAttendancePeriod readTypedAttendancePeriod(const QString &start, const QString &end, const QDate &today)
{
    TypedAttendancePeriod typed;
    typed.first = readTypedDate(start, today, typed.startError);
    typed.last = readTypedDate(end, today, typed.endError);
    // The order is compared only when both fields parsed, because a failed field leaves a null
    // date that would make the comparison meaningless.
    if (typed.startError.isEmpty() && typed.endError.isEmpty() && typed.last < typed.first)
        typed.error = QStringLiteral("Конец периода должен быть не раньше начала.");
    return typed;
}

TeacherAttendanceReportController::TeacherAttendanceReportController(state::ProviderContainer &container,
                                                                     std::shared_ptr<AttendanceApi> api,
                                                                     TeacherCourse course, bool demo, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_api(std::move(api))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_scheduler(container.read(schedulerProvider))
    , m_navigator(container.read(navigatorProvider))
    , m_course(std::move(course))
    , m_demo(demo)
{
    // The period must be set before load(), which hands a copy of it to the read. todayDate()
    // needs m_scheduler, already filled by the initializer list.
    m_period = lastThirtyDays(todayDate());
    load();
}

TeacherAttendanceReportController *TeacherAttendanceReportController::open(
    state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository, const TeacherCourse &course)
{
    const bool demo = repository->isDemo();
    // The API lives in the repository: the pointer shares the repository's ownership.
    std::shared_ptr<AttendanceApi> api(repository, &repository->attendance());
    auto *controller = new TeacherAttendanceReportController(container, std::move(api), course, demo);
    const std::optional<Navigator::RouteId> route =
        pushAttendancePage(*container.read(navigatorProvider), routes::teacherAttendanceReport, controller);
    if (!route)
        return nullptr;
    // The route id exists only after the push, while the first load has already started in the
    // constructor. saveNow() later passes the id on with the navigator.
    controller->m_route = route;
    return controller;
}

QDate TeacherAttendanceReportController::todayDate() const
{
    // The day comes from the injected scheduler in local time, so default periods and the limit
    // for typed dates follow the same clock.
    return m_scheduler->now().toLocal().toQDateTime().date();
}

QString TeacherAttendanceReportController::today() const
{
    return todayDate().toString(Qt::ISODate);
}

QString TeacherAttendanceReportController::periodText() const
{
    return shortDate(m_period.from) + QStringLiteral(" — ") + shortDate(m_period.until.addDays(-1));
}

QVariantList TeacherAttendanceReportController::groupItems() const
{
    // The first item, with value 0, stands for all groups and is present even before options
    // arrive. Real groups therefore sit one place later here than in m_options->groups.
    QVariantList items{QVariantMap{{QStringLiteral("value"), 0}, {QStringLiteral("name"), QStringLiteral("Все доступные группы")}}};
    if (m_options) {
        for (const AttendanceGroup &group : m_options->groups)
            items.append(QVariantMap{{QStringLiteral("value"), group.id}, {QStringLiteral("name"), group.name}});
    }
    return items;
}

int TeacherAttendanceReportController::groupIndex() const
{
    // Inverse of setGroupIndex(): the group at position 2 of the options gives index 3. The result
    // is -1 when the chosen id is not among the loaded options, so no item is selected.
    if (m_group == 0 || !m_options)
        return 0;
    for (std::size_t i = 0; i < m_options->groups.size(); ++i)
        if (m_options->groups[i].id == m_group)
            return int(i) + 1;
    return -1;
}

QString TeacherAttendanceReportController::summaryLine() const
{
    if (!m_report)
        return {};
    // Counts all the report's rows, whatever the search hides.
    return QStringLiteral("Занятий: ") + QString::number(m_report->sessions) + QStringLiteral(" · Студентов: ")
           + QString::number(m_report->rows.size());
}

QVariantList TeacherAttendanceReportController::rows() const
{
    QVariantList list;
    if (!m_report)
        return list;
    for (const AttendanceReportRow &row : m_report->rows) {
        // m_search is already trimmed and lower-cased by setSearch(), so only the name needs
        // lowering here. An empty search matches every name.
        if (!row.fullname.toLower().contains(m_search))
            continue;
        QStringList counts;
        for (const AttendanceStatus status : allAttendanceStatuses)
            counts.append(labelOf(status) + QStringLiteral(": ") + QString::number(row.count(status)));
        list.append(QVariantMap{
            {QStringLiteral("userId"), row.userid},
            {QStringLiteral("fullname"), row.fullname},
            {QStringLiteral("counts"), counts},
            {QStringLiteral("share"), attendanceShareLine(row)},
        });
    }
    return list;
}

bool TeacherAttendanceReportController::rangePickerFitsFor(qreal width, qreal textScale)
{
    // At a width below 600 the picker still fits up to a text scale of about 1.33, since 18 × 1.33
    // is just under 24.
    return width >= 600 || 18 * textScale <= 24;
}

void TeacherAttendanceReportController::load()
{
    async::fireAndForget(loadNow(), QStringLiteral("teacher attendance report"));
}

void TeacherAttendanceReportController::lastThirty()
{
    // Changing the period during a read would label the arriving report with days it was not read
    // for.
    if (m_busy)
        return;
    m_period = lastThirtyDays(todayDate());
    load();
}

void TeacherAttendanceReportController::setGroupIndex(int index)
{
    // An index equal to the number of groups is valid, because index 0 is taken by the item for
    // all groups.
    if (m_busy || !m_options || index < 0 || index > int(m_options->groups.size()))
        return;
    m_group = index == 0 ? 0 : m_options->groups[std::size_t(index - 1)].id;
    load();
}

void TeacherAttendanceReportController::setSearch(const QString &text)
{
    const QString search = text.trimmed().toLower();
    if (search == m_search)
        return;
    m_search = search;
    // No load here: the signal makes the page read rows() again with the new filter.
    Q_EMIT changed();
}

void TeacherAttendanceReportController::choosePeriod(const QString &first, const QString &last)
{
    if (m_busy)
        return;
    // Strings that do not parse become invalid dates, which chosenAttendancePeriod() refuses
    // together with reversed or overlong ranges. m_period is replaced only by an accepted range.
    const std::optional<AttendancePeriod> period =
        chosenAttendancePeriod(QDate::fromString(first, Qt::ISODate), QDate::fromString(last, Qt::ISODate));
    if (!period) {
        showMessage(kTooLong);
        return;
    }
    m_period = *period;
    load();
}

QVariantMap TeacherAttendanceReportController::checkTypedPeriod(const QString &start, const QString &end) const
{
    // Only checks and leaves m_period alone. The ISO dates returned have the form choosePeriod()
    // takes, and it is there that the length limit applies.
    const TypedAttendancePeriod typed = readTypedAttendancePeriod(start, end, todayDate());
    QVariantMap answer{
        {QStringLiteral("startError"), typed.startError},
        {QStringLiteral("endError"), typed.endError},
        {QStringLiteral("error"), typed.error},
    };
    if (typed.ok()) {
        answer.insert(QStringLiteral("first"), typed.first.toString(Qt::ISODate));
        answer.insert(QStringLiteral("last"), typed.last.toString(Qt::ISODate));
    }
    return answer;
}

QCoro::Task<> TeacherAttendanceReportController::loadNow()
{
    // A null self makes read() finish at once, so the caller still gets a task to await but
    // nothing is requested.
    if (m_busy)
        return read(nullptr, nullptr, 0, {}, 0);
    // Set before read() starts, so a second call is turned away. The old report goes at once,
    // while m_options stays to keep the group list usable during the reload.
    m_busy = true;
    m_error.clear();
    m_report.reset();
    Q_EMIT changed();
    // read() is static and takes copies, so a suspended read depends on no member of the
    // controller. The QPointer turns null if the page closes meanwhile.
    return read(QPointer<TeacherAttendanceReportController>(this), m_api, m_course.id, m_period, m_group);
}

QCoro::Task<> TeacherAttendanceReportController::read(QPointer<TeacherAttendanceReportController> self,
                                                      std::shared_ptr<AttendanceApi> api, qint64 courseId,
                                                      AttendancePeriod period, qint64 group)
{
    if (!self || !api)
        co_return;
    QCoro::Task<AttendanceResult<AttendanceOptions>> asking = api->options(courseId);
    AttendanceResult<AttendanceOptions> options = co_await std::move(asking);
    std::optional<AttendanceResult<AttendanceReport>> report;
    // The report is requested only after the options succeeded and while the controller still
    // exists. An empty optional afterwards means that this step was skipped.
    if (options.isOk() && self) {
        // Both bounds are local midnights. With until exclusive, the second is the midnight that
        // ends the last chosen day.
        QCoro::Task<AttendanceResult<AttendanceReport>> reading = api->report(
            courseId, DateTime::local(period.from.year(), period.from.month(), period.from.day()),
            DateTime::local(period.until.year(), period.until.month(), period.until.day()), group);
        report = co_await std::move(reading);
    }
    // The controller may have been destroyed during either await, so self is checked again before
    // any member is touched.
    if (!self)
        co_return;
    // Options and report are stored together or not at all; after a failure the earlier options
    // remain.
    if (report && report->isOk()) {
        self->m_options = std::move(options).value();
        self->m_report = std::move(*report).value();
    } else {
        self->m_error = kFailure;
    }
    // Cleared on success and on failure alike, and before the signal, so that bindings read the
    // finished state.
    self->m_busy = false;
    Q_EMIT self->changed();
}

void TeacherAttendanceReportController::showMessage(const QString &text)
{
    m_container.read(snackBarsProvider)->show(text);
}

void TeacherAttendanceReportController::copy()
{
    if (!m_report)
        return;
    // Copies the whole report, regardless of the search.
    m_container.read(clipboardProvider)->setText(m_report->toCsv());
    showMessage(kCopied);
}

void TeacherAttendanceReportController::save()
{
    async::fireAndForget(saveNow(), QStringLiteral("teacher attendance report csv"));
}

QCoro::Task<> TeacherAttendanceReportController::saveNow()
{
    if (!m_report)
        co_return;
    CallingView view = attendanceCallingView(m_container, this, m_navigator, m_route);
    // The CSV text is built from m_report before the first suspension, so a reload that resets the
    // report meanwhile does not matter. No member is used after the await.
    QCoro::Task<> saving = saveAttendanceCsv(std::move(view), m_container.read(fileSaveDialogProvider),
                                             m_report->toCsv(), attendanceCourseCsvFileName(m_course.id));
    co_await std::move(saving);
}

} // namespace kelmor::teacher
