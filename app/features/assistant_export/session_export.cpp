/*
 * Builds the export's university sections, grades with exams and controls, for the current
 * semester and for an archived one. load settles which semester is current, refreshes grades and
 * exams from the network when that is confirmed, then reads both back from the local store, so
 * fresh and old data take the same path through the row builders. loadControls adds credits and
 * similar assessments from the timetable and the study plan. CabinetExport::withSourceTime puts
 * the finished sections together. run.guard() follows the awaits so that data of a changed session
 * is not carried further.
 */
#include "features/assistant_export/session_export.h"

#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/repository_support.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "core/time/scheduler.h"
#include "core/utils/kelmor_date_utils.h"
#include "features/education/education_repository.h"
#include "features/eos_bridge/subject_course_matcher.h"
#include "features/exams/exams_repository.h"
#include "features/grades/grades_repository.h"
#include "features/profile/profile_schema.h"
#include "features/settings/settings_notifier.h"
#include "features/timetable/assessment_kinds.h"
#include "features/timetable/timetable_repository.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kelmor {

namespace {

const QString kUndefinedPeriod = u"не определён"_s;
// A zero is shown with this rider, in totals and attestations alike, because the number alone does
// not tell whether anything was graded.
const QString kUnknownPoints = u"0 (статус оценивания неизвестен)"_s;

template <typename T>
T sessionOrFail(storage::StoreResult<T> result)
{
    if (result.isError())
        throw ExportSourceFailure(result.error().toString());
    return std::move(result).value();
}

storage::ObjectStore &sessionStore(state::ProviderContainer &container)
{
    const std::shared_ptr<AppDatabase> database = container.read(appDatabaseProvider);
    storage::ObjectStore *store = database ? database->store().get() : nullptr;
    if (!store)
        throw ExportSourceFailure(u"Локальное хранилище не открыто."_s);
    return *store;
}

bool sessionFinite(double value)
{
    return std::isfinite(value);
}

// std::unique removes only neighbouring equals, so the sort has to come first.
QStringList sessionSortedUnique(QStringList rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Fixed width with the year first, so rows that begin with this day sort by date as plain text.
QString sessionDay(const DateTime &at)
{
    return QString::asprintf("%04d-%02d-%02d", at.year(), at.month(), at.day());
}

// A refresh step already running, settled without throwing: its value, or whether it
// failed; the caller's guard notices a changed session.
template <typename T, typename E>
QCoro::Task<std::optional<T>> sessionSettle(QCoro::Task<Result<T, E>> running)
{
    try {
        Result<T, E> result = co_await std::move(running);
        if (result.isOk())
            co_return std::move(result).value();
    } catch (const std::exception &) {
    }
    co_return std::nullopt;
}

const QRegularExpression &sessionMarkNumber()
{
    static const QRegularExpression pattern(u"\\A(?:\\p{Nd}+|[-–—]+)\\z"_s);
    return pattern;
}

// Takes the start time from the front of a lesson's time text: "9:40-11:10" gives 9 and 40, while
// "24:00" and "9:405" do not match.
const QRegularExpression &sessionLessonTime()
{
    static const QRegularExpression pattern(u"\\A([01]?[0-9]|2[0-3]):([0-5][0-9])(?![A-Za-z0-9_])"_s);
    return pattern;
}

} // namespace

// std::to_chars writes the shortest text that reads back as the same double and ignores the
// locale, so 12.0 becomes 12 and 7.5 keeps its point.
QString exportNumber(double value)
{
    if (std::isnan(value))
        return u"NaN"_s;
    if (std::isinf(value))
        return value > 0 ? u"Infinity"_s : u"-Infinity"_s;
    char buffer[64];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    if (text.endsWith(u".0"_s))
        text.chop(2);
    return text;
}

SessionExport::SessionExport(state::ProviderContainer &container, CabinetExport &exporter)
    : m_container(&container)
    , m_exporter(&exporter)
{
}

// The semester number from the profile answer, or nothing. 5, 5.0 and "5" all give 5, because each
// form is turned into text and parsed once; 5.5, 0 and a negative number give nothing.
std::optional<qint64> SessionExport::profileSemester(const Json &info)
{
    if (!info.is_object())
        return std::nullopt;
    const Json *value = nullptr;
    // A null under the first spelling counts as absent, so the second spelling still gets its
    // turn.
    if (info.contains("SemestrNum") && !info.at("SemestrNum").is_null())
        value = &info.at("SemestrNum");
    else if (info.contains("semestrNum"))
        value = &info.at("semestrNum");
    if (!value)
        return std::nullopt;
    QString text;
    if (value->is_string())
        text = QString::fromStdString(value->get<std::string>());
    else if (value->is_number_integer())
        text = QString::number(value->get<qint64>());
    else if (value->is_number_float())
        text = exportNumber(value->get<double>());
    else
        return std::nullopt;
    bool ok = false;
    const qint64 semester = text.trimmed().toLongLong(&ok);
    if (!ok || semester < 1)
        return std::nullopt;
    return semester;
}

QString SessionExport::points(std::optional<double> value)
{
    if (!value)
        return u"нет данных"_s;
    if (*value == 0)
        return kUnknownPoints;
    return exportNumber(*value);
}

// A missing result is not invalid, only not given. 35 of 30 is invalid; 35 without a maximum and 0
// of 30 are not.
bool SessionExport::invalid(const GradeAttestation &attestation)
{
    const std::optional<double> &result = attestation.resultBall;
    const std::optional<double> &maximum = attestation.maximumBall;
    if (!result)
        return false;
    if (!sessionFinite(*result) || *result < 0)
        return true;
    if (maximum && (!sessionFinite(*maximum) || *maximum <= 0 || *maximum < *result))
        return true;
    return false;
}

QString SessionExport::attestation(const GradeAttestation &attestation)
{
    const QString head = u"аттестация "_s
                       + (attestation.numAttestation ? QString::number(*attestation.numAttestation) : u"—"_s);
    const std::optional<double> &result = attestation.resultBall;
    const std::optional<double> &maximum = attestation.maximumBall;
    // Tested before invalid, which would catch this case too, so that both numbers are shown: 35
    // with an upper bound of 30 is printed as a discrepancy instead of the general request to
    // compare.
    if (result && maximum && sessionFinite(*result) && sessionFinite(*maximum) && *maximum > 0 && *result > *maximum)
        return head + u" — по ЛАРИ результат "_s + exportNumber(*result) + u", верхняя граница "_s
             + exportNumber(*maximum) + u" (расхождение, исключено из расчётов)"_s;
    if (invalid(attestation))
        return head + u" — баллы требуют сверки с ЛАРИ, исключены из расчётов"_s;
    if (!result)
        return head + u" — результат не указан"_s;
    // Zero comes after the validity test, so a zero with a broken maximum is reported as invalid.
    if (*result == 0)
        return head + u" — "_s + kUnknownPoints;
    return head + u" — "_s + exportNumber(*result) + (maximum ? u" из "_s + exportNumber(*maximum) : QString());
}

std::optional<QString> SessionExport::mark(const GradeSubject &subject)
{
    if (!subject.markDescription)
        return std::nullopt;
    const std::optional<QString> filtered = CabinetExport::academicLabel(QString(*subject.markDescription).remove(u'$'));
    // A bare number or a row of dashes names no mark, so the subject is shown as having none.
    if (!filtered || sessionMarkNumber().match(*filtered).hasMatch())
        return std::nullopt;
    // Only the comparison uses this reduced form. "Зачёт" becomes "зачет" and "Не зачтено" becomes
    // "незачтено", so the spellings meet in two fixed answers; other marks keep their own text.
    QString compared = filtered->toLower().replace(u'ё', u'е');
    compared.remove(u' ');
    QString text = *filtered;
    if (compared == u"зачет"_s || compared == u"зачтено"_s || compared == u"зач."_s)
        text = u"зачтено"_s;
    else if (compared == u"незачет"_s || compared == u"незачтено"_s || compared == u"незач."_s)
        text = u"не зачтено"_s;
    // A mark date confirms the mark by itself. Without one, a missing or zero mark value makes the
    // text appear as taken from the card and not confirmed.
    if (subject.markDate)
        return text;
    if (!subject.markValue || *subject.markValue < 1)
        return u"по карточке — "_s + text + u" (итог не подтверждён)"_s;
    return text;
}

QStringList SessionExport::gradeRows(const QList<GradeSubject> &subjects, OwnerId owner, qint64 semester)
{
    QStringList rows;
    for (const GradeSubject &subject : subjects) {
        if (subject.ownerStudentId != owner || subject.semesterNumber != semester)
            continue;
        const std::optional<QString> name = CabinetExport::academicLabel(subject.subjectName.value());
        // Dropped silently here; load reports the difference between subjects and rows in a note.
        if (!name)
            continue;
        QStringList parts{u"Семестр "_s + QString::number(semester), *name};
        if (const std::optional<QString> control = CabinetExport::academicLabel(subject.controlType.value()))
            parts << *control;
        const std::optional<QString> shownMark = mark(subject);
        if (shownMark)
            parts << *shownMark;
        if (subject.markDate)
            parts << u"дата оценки "_s + sessionDay(*subject.markDate);
        // One invalid attestation hides the subject's totals, since they may include the wrong
        // value; the attestations themselves are still listed.
        const bool anyInvalid = std::any_of(subject.attestations.cbegin(), subject.attestations.cend(),
                                            [](const GradeAttestation &a) { return invalid(a); });
        if (!anyInvalid) {
            parts << u"Результат — "_s + points(subject.currentBall) << u"За семестр — "_s + points(subject.totalBall);
            if (subject.totalBallExam)
                parts << u"С экзаменом — "_s + points(subject.totalBallExam);
        }
        for (const GradeAttestation &item : subject.attestations)
            parts << attestation(item);
        if (!shownMark)
            parts << u"оценка не указана"_s;
        rows << parts.join(u" · "_s);
    }
    // Sorted but not made unique: load takes the row count as the number of subjects with an
    // acceptable name, and merging equal rows would raise its count of skipped ones.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Midnight stands for a date without a time, so only the day is printed. calendarControls builds
// its stamps in the same form, and examRows compares the two as text; a change to one format needs
// the other.
QString SessionExport::examStamp(const DateTime &at)
{
    if (at.hour() == 0 && at.minute() == 0)
        return sessionDay(at);
    return sessionDay(at) + QString::asprintf(" %02d:%02d", at.hour(), at.minute()) + u" МСК"_s;
}

QStringList SessionExport::examRows(const QList<ExamItem> &exams, OwnerId owner, qint64 semester,
                                    const QList<CalendarControl> &calendar)
{
    QStringList rows;
    for (const ExamItem &exam : exams) {
        if (exam.ownerStudentId != owner || exam.semesterNumber != semester)
            continue;
        const std::optional<QString> subject = CabinetExport::academicLabel(exam.subjectName.value());
        // Years before 1900 are taken as no date; load's note counts these exams together with the
        // unnamed and repeated ones.
        if (!subject || !exam.examDate || exam.examDate->year() < 1900)
            continue;
        const QString stamp = examStamp(*exam.examDate);
        std::optional<QString> room = CabinetExport::academicLabel(exam.roomName);
        std::optional<QString> building = CabinetExport::academicLabel(exam.buildingName);
        const QString key = SubjectCourseMatcher::normalize(*subject);
        QList<const CalendarControl *> matching;
        for (const CalendarControl &entry : calendar) {
            if (entry.kind == assessment_kind::exam && entry.key == key && entry.stamp == stamp)
                matching << &entry;
        }
        // The timetable may fill in a place only when exactly one exam lesson has the same subject
        // and stamp; with two it would be a guess which one is meant.
        if (matching.size() == 1) {
            const std::optional<QString> lessonRoom = CabinetExport::academicLabel(matching.first()->lesson.rawRoom);
            const std::optional<QString> lessonBuilding =
                CabinetExport::academicLabel(matching.first()->lesson.rawBuilding);
            // A side with no value agrees with anything. Exam room 101 without a building and a
            // lesson in room 101, building Б, complete each other; a lesson in room 202
            // contradicts, so its building is not taken either.
            const auto agrees = [](const std::optional<QString> &a, const std::optional<QString> &b) {
                return !a || !b || *a == *b;
            };
            if (agrees(room, lessonRoom) && agrees(building, lessonBuilding)) {
                if (!room)
                    room = lessonRoom;
                if (!building)
                    building = lessonBuilding;
            }
        }
        rows << stamp + u" · "_s + *subject + u" · аудитория — "_s + room.value_or(u"не указана"_s)
                    + u" · корпус — "_s + building.value_or(u"не указан"_s);
    }
    return sessionSortedUnique(rows);
}

QList<CalendarControl> SessionExport::calendarControls(const QList<TimetableDay> &days, OwnerId owner,
                                                       const DateTime &termStart, const SubgroupChoices &choices)
{
    QList<CalendarControl> entries;
    for (const TimetableDay &day : days) {
        if (day.ownerStudentId != owner)
            continue;
        const std::optional<DateTime> date = parseTimetableDate(day.dateStr.value());
        if (!date || assessmentTerm(*date) != termStart)
            continue;
        for (const TimetableLesson &lesson : applySubgroupChoices(day.lessons, choices)) {
            const std::optional<QString> name = CabinetExport::academicLabel(lesson.subject);
            if (!name)
                continue;
            // The stamp starts as the bare day and gets a time only when one can be read and it is
            // not 00:00. "9:40" is padded to "09:40" to equal the text of examStamp.
            QString stamp = sessionDay(*date);
            const QRegularExpressionMatch time = sessionLessonTime().match(lesson.time.value_or(QString()).trimmed());
            if (time.hasMatch()) {
                const QString hour = time.captured(1).rightJustified(2, u'0');
                if (hour + u':' + time.captured(2) != u"00:00"_s)
                    stamp += u' ' + hour + u':' + time.captured(2) + u" МСК"_s;
            }
            const QString type = lesson.type.value_or(QString());
            // The text up to the first comma holds the kind; controlRows reads what follows as the
            // subgroup.
            const QString kindText = type.section(u',', 0, 0);
            // One lesson can name several kinds and then gives an entry for each.
            for (const QString &kind : assessmentKinds(kindText))
                entries << CalendarControl{SubjectCourseMatcher::normalize(*name), kind, lesson, *name, stamp};
        }
    }
    return entries;
}

// Compares what the study plan and grades lead to expect with what the timetable shows. Dated
// controls come first; an expected credit, graded credit or brk that no lesson covers follows with
// a dash for the date.
QStringList SessionExport::controlRows(const QList<StudyPlanItem> &plan, const QList<GradeSubject> &grades,
                                       const QList<CalendarControl> &calendar, const LessonAssessments &view)
{
    QStringList keys; // in first-seen order
    QHash<QString, QString> names;
    const auto addSubject = [&](const std::optional<QString> &text) {
        const std::optional<QString> name = CabinetExport::academicLabel(text);
        if (!name)
            return;
        const QString key = SubjectCourseMatcher::normalize(*name);
        // The first mention fixes the position, the last one the spelling, so a name from the
        // grades replaces the plan's.
        if (!names.contains(key))
            keys << key;
        names.insert(key, *name);
    };
    for (const StudyPlanItem &row : plan)
        addSubject(row.subjectName);
    for (const GradeSubject &subject : grades)
        addSubject(subject.subjectName.value());

    QHash<QString, QStringList> expected;
    QSet<QString> gradedCredit; // subjects whose expected kinds name the graded credit
    for (const QString &key : keys) {
        QStringList kinds;
        const LessonAssessments::Entries entries = view.forLesson(names.value(key), std::nullopt);
        for (const auto &[kind, dates] : entries) {
            if (!kinds.contains(kind))
                kinds << kind;
        }
        if (kinds.contains(assessment_kind::gradedCredit))
            gradedCredit.insert(key);
        expected.insert(key, kinds);
    }

    QStringList dated;
    for (const CalendarControl &entry : calendar) {
        // Exams have their own section, built by examRows.
        if (entry.kind == assessment_kind::exam)
            continue;
        // operator[] adds an empty list for a subject that is in neither source; the loop over
        // keys below never reaches it, so it produces no undated row.
        QStringList &kinds = expected[entry.key];
        // A lesson marked as a plain credit is shown as graded when the subject is expected to
        // have a graded one. The expectation is then struck off, and a graded credit strikes off
        // the plain one too, so the same control does not return below as undated.
        const QString shown = entry.kind == assessment_kind::credit && gradedCredit.contains(entry.key)
                                ? assessment_kind::gradedCredit
                                : entry.kind;
        kinds.removeAll(shown);
        if (shown == assessment_kind::gradedCredit)
            kinds.removeAll(assessment_kind::credit);
        QStringList parts{entry.stamp, shown, entry.name};
        const QString type = entry.lesson.type.value_or(QString());
        const qsizetype comma = type.indexOf(u',');
        if (comma >= 0) {
            if (const std::optional<QString> subgroup = CabinetExport::academicLabel(type.mid(comma + 1).trimmed()))
                parts << *subgroup;
        }
        parts << CabinetExport::place(entry.lesson);
        dated << parts.join(u" · "_s);
    }
    QStringList missing;
    for (const QString &key : keys) {
        for (const QString &kind : expected.value(key)) {
            if (kind == assessment_kind::credit || kind == assessment_kind::gradedCredit || kind == assessment_kind::brk)
                missing << kind + u" · "_s + names.value(key) + u" · дата —"_s;
        }
    }
    std::sort(missing.begin(), missing.end());
    return sessionSortedUnique(dated) + missing;
}

QCoro::Task<SessionExport::Controls> SessionExport::loadControls(OwnerId owner, qint64 semester, DateTime moscowNow,
                                                                 QString period, QList<GradeSubject> grades,
                                                                 SubgroupChoices choices, CabinetExport::Run run)
{
    state::ProviderContainer *container = m_container.data();
    if (!container)
        throw StaleSessionException::instance();
    const DateTime termStart = assessmentTerm(moscowNow);
    const DateTime next = nextAssessmentTerm(termStart);
    const std::shared_ptr<TimetableRepository> timetable = container->read(timetableRepositoryProvider);
    const std::shared_ptr<EducationRepository> education = container->read(educationRepositoryProvider);
    run.guard();

    // Both requests are under way before the first await, since QCoro tasks start at once.
    // sessionSettle turns their failures into empty values, so a failed timetable does not abandon
    // the plan request.
    QCoro::Task<std::optional<QList<TimetableDay>>> dates = sessionSettle(timetable->assessmentDays(termStart, next));
    QCoro::Task<std::optional<QList<StudyPlanItem>>> syncing = sessionSettle(education->syncStudyPlan());
    const std::optional<QList<TimetableDay>> days = co_await std::move(dates);
    const std::optional<QList<StudyPlanItem>> synced = co_await std::move(syncing);
    run.guard();

    QList<StudyPlanItem> planRows;
    if (synced) {
        planRows = *synced;
    } else {
        // A failed refresh falls back to the stored plan; if even that cannot be read,
        // sessionOrFail throws.
        QCoro::Task<storage::StoreResult<QList<StudyPlanItem>>> reading = education->getLocalStudyPlan();
        planRows = sessionOrFail(co_await reading);
    }
    run.guard();
    // Taken before the filter: it tells an empty stored plan from one that merely has no rows for
    // this semester, and the note below depends on the difference.
    const bool storedPlanEmpty = planRows.isEmpty();
    QList<StudyPlanItem> kept;
    for (const StudyPlanItem &row : std::as_const(planRows)) {
        if (row.ownerStudentId == owner && row.numSemestr && *row.numSemestr == semester)
            kept << row;
    }

    LessonAssessments view;
    view.termStart = termStart;
    view.semester = int(semester);
    view.studyPlan = kept;
    view.grades = grades;

    Controls result;
    if (days)
        result.calendar = calendarControls(*days, owner, termStart, choices);
    SectionData &controls = result.controls;
    controls.rows = controlRows(kept, grades, result.calendar, view);
    if (!days)
        controls.notes << u"Расписание на семестр загрузить не удалось. Даты не проверены."_s;
    if (!synced)
        controls.notes << (storedPlanEmpty ? u"Учебный план недоступен."_s : u"Учебный план взят из кэша."_s);
    else if (kept.isEmpty())
        controls.notes << u"В учебном плане нет строк для этого семестра."_s;
    // One working source is enough for verified; the notes name the one that failed. With both
    // down, loadedAt stays empty and rows can come only from the stored plan and the given grades.
    if (!days && !synced) {
        controls.status = controls.rows.isEmpty() ? SourceStatus::failed : SourceStatus::cached;
    } else {
        controls.loadedAt = container->read(schedulerProvider)->now().toLocal();
        controls.status = SourceStatus::verified;
    }
    // next is the start of the following term, so the period ends a day earlier: if next is 1
    // February, the calendar is printed up to 31 January.
    controls.period = period + u", календарь с "_s + dateOnly(termStart) + u" по "_s
                    + dateOnly(KelmorDateUtils::addCalendarDays(next, -1));
    co_return result;
}

QCoro::Task<ExportSections> SessionExport::load(QList<ExportSection> wanted, CabinetExport::Run run)
{
    state::ProviderContainer *container = m_container.data();
    if (!container)
        throw StaleSessionException::instance();
    const std::shared_ptr<Scheduler> scheduler = container->read(schedulerProvider);
    const OwnerId owner = run.snapshot.owner();
    const QString key = ownerKey(run.snapshot);

    run.guard();
    // Opened before any request, so a closed store fails at once and not after the network work.
    storage::ObjectStore &store = sessionStore(*container);
    run.guard();

    // The current semester as the university confirms it now, else the cached profile's.
    const std::shared_ptr<ArdentaApiClient> api = container->read(ardentaApiClientProvider);
    // Set only by a 200 answer with a readable semester. An error is not fatal: the cached profile
    // then supplies the number, and the period text says it is not confirmed.
    std::optional<qint64> confirmed;
    {
        QCoro::Task<ApiResult> asking = api->get(u"/api/Student/GetInfo/"_s + owner.toString());
        const ApiResult answer = co_await asking;
        run.guard();
        if (answer.isOk() && answer.value().statusCode == 200) {
            const Result<Json, ApiFailure> body = repository_support::decodeJsonBody(answer.value());
            if (body.isOk())
                confirmed = profileSemester(body.value());
        }
    }
    std::optional<qint64> current = confirmed;
    if (!confirmed) {
        const std::optional<UserProfile> profile =
            sessionOrFail(store.collection<UserProfile>().query().ownerStudentIdEqualTo(owner).findFirst());
        if (profile)
            current = profile->semestrNum;
        run.guard();
    }

    // Read once, so the sections use the same selection and subgroups even if the settings change
    // during the awaits.
    const SettingsState settings = container->get(settingsProvider).state();
    ExportSections sections;
    for (const ExportSection which : wanted) {
        run.guard();
        const bool grades = which == ExportSection::grades;
        std::optional<qint64> target;
        // Grades take the current semester, the other section the last selected one, but only if
        // it is earlier. With 5 current, a selection of 3 gives the archive of 3, while 5 or 6
        // gives no target.
        if (current && *current >= 1) {
            if (grades)
                target = current;
            else if (settings.lastSelectedSemester >= 1 && settings.lastSelectedSemester < *current)
                target = settings.lastSelectedSemester;
        }
        if (!target) {
            SectionData empty;
            empty.period = kUndefinedPeriod;
            // Without a target, a confirmed semester means there is no archive to show; otherwise
            // the semester itself is in doubt.
            empty.status = confirmed ? SourceStatus::noArchive : SourceStatus::unknownSemester;
            sections.insert(which, empty);
            continue;
        }
        const qint64 semester = *target;
        const QString number = QString::number(semester);
        const QString period = !confirmed ? number + u"-й семестр по кэшу профиля, текущий семестр не подтверждён"_s
                             : grades     ? number + u"-й семестр (текущий по профилю ЛАРИ)"_s
                                          : number + u"-й семестр (архив)"_s;

        std::optional<DateTime> gradesLoaded;
        std::optional<DateTime> examsLoaded;
        // Nothing is refreshed while the semester is unconfirmed. The two times stay empty after a
        // failed or omitted fetch, which is how the later steps know the rows are old.
        if (confirmed) {
            QCoro::Task<Result<Unit>> fetchingGrades = container->read(gradesRepositoryProvider)->fetchAndSaveGrades(semester);
            const Result<Unit> gradesFetched = co_await fetchingGrades;
            run.guard();
            if (gradesFetched.isOk())
                gradesLoaded = scheduler->now().toLocal();
            QCoro::Task<Result<Unit>> fetchingExams = container->read(examsRepositoryProvider)->fetchAndSaveExams(semester);
            const Result<Unit> examsFetched = co_await fetchingExams;
            run.guard();
            if (examsFetched.isOk())
                examsLoaded = scheduler->now().toLocal();
        }

        const QList<GradeSubject> subjects = sessionOrFail(
            store.collection<GradeSubject>().query().ownerStudentIdEqualTo(owner).semesterNumberEqualTo(semester).findAll());
        run.guard();
        const QList<ExamItem> exams = sessionOrFail(
            store.collection<ExamItem>().query().ownerStudentIdEqualTo(owner).semesterNumberEqualTo(semester).findAll());
        run.guard();

        const QStringList rows = gradeRows(subjects, owner, semester);
        qsizetype invalidCount = 0;
        qsizetype above = 0;
        for (const GradeSubject &subject : subjects) {
            for (const GradeAttestation &item : subject.attestations) {
                if (!invalid(item))
                    continue;
                ++invalidCount;
                // Results above the maximum are counted among the invalid ones and once more on
                // their own, so the second note below subtracts them: 3 invalid with 1 above gives
                // notes of 1 and 2.
                if (item.maximumBall && item.resultBall && *item.resultBall > *item.maximumBall)
                    ++above;
            }
        }

        std::shared_ptr<const SectionData> controls;
        QList<CalendarControl> calendar;
        if (grades && confirmed) {
            // Grades from a failed refresh are withheld, so that old subjects do not create
            // expected controls.
            QCoro::Task<Controls> loading = loadControls(owner, semester, inMoscow(run.now), period,
                                                         gradesLoaded ? subjects : QList<GradeSubject>{},
                                                         settings.timetableSubgroups, run);
            Controls loaded = co_await loading;
            run.guard();
            calendar = std::move(loaded.calendar);
            controls = std::make_shared<const SectionData>(std::move(loaded.controls));
        }

        // Places are filled in only for exams refreshed in this run; stored ones are shown as they
        // are, since the new calendar may no longer match them.
        const QStringList examLines = examRows(exams, owner, semester, examsLoaded ? calendar : QList<CalendarControl>{});
        QStringList examNotes;
        // Unlike gradeRows, examRows merges equal rows, so the difference includes repeats.
        if (examLines.size() < exams.size())
            examNotes << u"Записей без даты, допустимого названия или с повтором — "_s
                             + QString::number(exams.size() - examLines.size()) + u"."_s;
        // The exams section is finished first because the grades section below contains it.
        QCoro::Task<SectionData> keepingExams = m_exporter->withSourceTime(
            key, u"exams_"_s + key + u'_' + number, examsLoaded, examNotes, period, examLines);
        const SectionData examsSection = co_await keepingExams;
        run.guard();

        QStringList notes;
        if (rows.size() < subjects.size())
            notes << u"Пропущено дисциплин без допустимого названия — "_s + QString::number(subjects.size() - rows.size())
                         + u"."_s;
        if (above > 0)
            notes << u"Аттестаций с результатом выше верхней границы ЛАРИ — "_s + QString::number(above)
                         + u". Значения приведены для сверки. Сводные баллы по этим дисциплинам скрыты."_s;
        if (invalidCount - above > 0)
            notes << u"Некорректных значений или максимумов — "_s + QString::number(invalidCount - above)
                         + u". Скрыты эти баллы и сводные показатели соответствующих дисциплин."_s;
        QCoro::Task<SectionData> keeping =
            m_exporter->withSourceTime(key, u"grades_"_s + key + u'_' + number, gradesLoaded, notes, period, rows,
                                       std::make_shared<const SectionData>(examsSection), controls);
        const SectionData section = co_await keeping;
        run.guard();
        sections.insert(which, section);
    }
    co_return sections;
}

} // namespace kelmor
