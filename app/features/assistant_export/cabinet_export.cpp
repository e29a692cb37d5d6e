/*
 * Collects the selected sections of a student's data as text rows for the export. load() builds
 * them one after another under one Run, whose snapshot, guard and time they share; the guard is
 * repeated around the waits, so a changed session throws instead of yielding another user's rows.
 * Names go through label(), which refuses texts that look like contacts, secrets or persons. When
 * fresh data fails, the timetable turns to stored days and the deadlines and announcements to a
 * kept copy, and the section's status tells which it was. An ExportSourceFailure ends the whole
 * load as an error result.
 */
#include "features/assistant_export/cabinet_export.h"

#include "features/assistant_export/moodle_grades_export.h"
#include "features/assistant_export/session_export.h"

#include "core/json/json.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "core/time/scheduler.h"
#include "core/utils/kelmor_date_utils.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/forums/forum_api.h"
#include "features/elearning/calendar/calendar_api.h"
#include "features/elearning/courses/course_api.h"
#include "features/eos_bridge/eos_bridge_models.h"
#include "features/settings/settings_notifier.h"
#include "features/timetable/timetable_repository.h"
#include "features/timetable/timetable_subgroups.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace kelmor {

namespace {

// White space as the export's patterns mean it: every Unicode space, not only ASCII.
#define KELMOR_SPACE_CHARS                                                                                             \
    "\\t\\n\\x{0b}\\f\\r \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}"      \
    "\\x{feff}"

// Invisible marks and text direction controls count as blanks here too, so "a", two U+200B and "b"
// become "a b".
const QRegularExpression &exportBlanks()
{
    static const QRegularExpression pattern(
        u"[" KELMOR_SPACE_CHARS "\\x{200b}-\\x{200f}\\x{202a}-\\x{202e}\\x{2066}-\\x{2069}]+"_s);
    return pattern;
}

// A digit is every decimal digit of Unicode (full-width, Arabic-Indic, Devanagari …), not
// ASCII alone: "９９９ ９９９ ９９９" is a phone number as much as "999 999 999". Between
// the digits of a number stand blanks, brackets, "+", "." and hyphens, in their full-width
// forms too.
#define KELMOR_NUMBER_SEPARATORS "()+.\\-\\x{2010}\\x{2011}\\x{2212}\\x{ff08}\\x{ff09}\\x{ff0b}\\x{ff0d}\\x{ff0e}"

// One hit anywhere refuses the text. Nine digits with only separators between them are enough:
// "12.05.2024" has eight and passes, while "12.05.2024 14:30" reaches the ninth after the space
// and is refused. So is an unbroken run of 30 letters, digits, "_" or "-". Most words are stems
// that match inside longer ones, as "парол" does in "пароль" and "пароли".
const QRegularExpression &exportRefused()
{
    static const QRegularExpression pattern(
        u"[\\x{00}-\\x{1f}<>@]|://|www\\.|(?:\\p{Nd}[" KELMOR_SPACE_CHARS KELMOR_NUMBER_SEPARATORS "]*){9}"
        "|[a-zA-Z\\p{Nd}_-]{30,}"
        "|(?:телефон|адрес|парол|токен|логин|зач[её]тн[а-яё]* №|улица|ул\\. |проспект|пер\\. |дом №|e-?mail|bearer"
        "|password|login|token|secret|api[_-]?key|sesskey|https?:|\\.ru\\b|\\.com\\b|\\.net\\b)"_s,
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Three shapes count as a person: a surname with two initials, two initials with a surname, and
// three capitalised Russian words in a row. Case matters here, unlike in exportRefused():
// "Линейная алгебра" and "Линейная Алгебра" pass, but a title of three capitalised words is
// refused.
const QRegularExpression &exportPersonName()
{
    static const QRegularExpression pattern(u"[А-ЯЁ][а-яё-]{1,}[" KELMOR_SPACE_CHARS "]+[А-ЯЁ]\\.[" KELMOR_SPACE_CHARS
                                            "]*[А-ЯЁ]\\."
                                            "|[А-ЯЁ]\\.[" KELMOR_SPACE_CHARS "]*[А-ЯЁ]\\.[" KELMOR_SPACE_CHARS
                                            "]*[А-ЯЁ][а-яё-]+"
                                            "|[А-ЯЁ][а-яё-]+[" KELMOR_SPACE_CHARS "]+[А-ЯЁ][а-яё-]+[" KELMOR_SPACE_CHARS
                                            "]+[А-ЯЁ][а-яё-]+"_s);
    return pattern;
}

// Runs of white space alone (invisible marks stay).
const QRegularExpression &exportSpaces()
{
    static const QRegularExpression pattern(u"[" KELMOR_SPACE_CHARS "]+"_s);
    return pattern;
}

// The whole text must be one time or a range: "9:00" and "09:00 – 10:30" match, "24:00" and "9:5"
// do not.
const QRegularExpression &exportLessonTime()
{
    static const QRegularExpression pattern(u"\\A(?:[01]?\\d|2[0-3]):[0-5]\\d(?:[" KELMOR_SPACE_CHARS
                                            "]*[-–—][" KELMOR_SPACE_CHARS "]*(?:[01]?\\d|2[0-3]):[0-5]\\d)?\\z"_s);
    return pattern;
}

// Only letters, plain spaces, dots and hyphens, so a digit or a bracket anywhere rejects the text.
const QRegularExpression &exportTeacherShape()
{
    static const QRegularExpression pattern(u"\\A[А-ЯЁа-яёA-Za-z .-]{2,100}\\z"_s);
    return pattern;
}

constexpr std::chrono::hours exportKDeadlineWindow{24 * 30};
// Not sent with the request, only compared with the size of the reply. The number is also written
// out in the period text and in the note, which have to change with it.
constexpr int exportKCalendarLimit = 50;

QString exportIsoUtc(const DateTime &time)
{
    return time.toUtc().toIso8601String();
}

DateTime exportFromEpochSeconds(qint64 seconds)
{
    return DateTime::fromMicrosecondsSinceEpoch(seconds * 1'000'000, true);
}

// loadedAt stays unset, so such a section claims no load time.
SectionData exportEmptySection(SourceStatus status, QString period)
{
    SectionData section;
    section.status = status;
    section.period = std::move(period);
    return section;
}

Json exportTextArray(const QStringList &texts)
{
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(text.toStdString());
    return array;
}

std::optional<QString> exportInstructorOf(const TimetableLesson &lesson)
{
    if (!lesson.teacherName)
        return std::nullopt;
    // The shape below knows only the plain space, so no-break and other spaces are turned into it
    // first. Zero-width marks such as U+200B are left in and make the match fail.
    const QString name = QString(*lesson.teacherName).replace(exportSpaces(), u" "_s).trimmed();
    if (!exportTeacherShape().match(name).hasMatch())
        return std::nullopt;
    // The shape of a name is allowed here, as it is the expected content; the other refusals of
    // label() still apply.
    return CabinetExport::label(name, true);
}

QString exportDeadlinesPeriod(const DateTime &now)
{
    return u"только события из календаря ЭОС с "_s + moscowTime(now) + u" по "_s + moscowTime(now.add(exportKDeadlineWindow))
         + u", до 50 событий"_s;
}

QString exportAnnouncementsPeriod(const DateTime &at)
{
    // The day is Moscow's: at 21:30 UTC it is already the next date there.
    return u"общедоступные темы новостных форумов видимых текущих курсов ЭОС на "_s + dateOnly(inMoscow(at));
}

// The load time of a kept copy: its "loadedAt" text, else the moment it was saved.
DateTime exportCopyTime(const MoodleMetadataSnapshot &copy)
{
    // One branch is a temporary, so the conditional yields a copy, which the reference keeps alive
    // until the function ends.
    const Json &loadedAt = copy.data.contains("loadedAt") ? copy.data.at("loadedAt") : Json();
    if (loadedAt.is_string()) {
        if (std::optional<DateTime> parsed = DateTime::tryParse(QString::fromStdString(loadedAt.get<std::string>())))
            return *parsed;
    }
    return copy.savedAt;
}

// The kept list under `member` when it is a list whose items are all of `kind`.
std::optional<Json> exportUsableList(const MoodleMetadataSnapshot &copy, const char *member, Json::value_t kind)
{
    // contains() is false for a value that is no object, so at() is reached only when the member
    // exists.
    if (!copy.data.contains(member) || !copy.data.at(member).is_array())
        return std::nullopt;
    const Json &list = copy.data.at(member);
    for (const Json &item : list) {
        // One item of another kind rejects the whole list, which lets callers read the items
        // without testing their type. An empty list passes.
        if (item.type() != kind)
            return std::nullopt;
    }
    return list;
}

// Both kinds share one path of loading and fallback; the kind picks the request, the storage key
// and the period text.
enum class ExportEosKind { deadlines, announcements };

} // namespace

ExportSourceFailure::ExportSourceFailure(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

CabinetExport::CabinetExport(state::ProviderContainer &container, std::shared_ptr<ProtectedExportStore> store,
                             std::shared_ptr<Scheduler> scheduler)
    : m_container(&container)
    , m_store(std::move(store))
    , m_scheduler(std::move(scheduler))
{
}

QString CabinetExport::collapseBlanks(const QString &text)
{
    // replace() works in place, hence the copy. Nothing is trimmed: a text of blanks alone becomes
    // one space, not an empty string.
    return QString(text).replace(exportBlanks(), u" "_s);
}

QString CabinetExport::place(const TimetableLesson &lesson)
{
    // The combined field is used only when neither raw field is set. If its label is refused, the
    // line below states both parts as not given.
    if (!lesson.rawRoom && !lesson.rawBuilding) {
        if (const std::optional<QString> combined = academicLabel(lesson.room))
            return u"аудитория и корпус (общая запись) — "_s + *combined;
    }
    return u"аудитория — "_s + academicLabel(lesson.rawRoom).value_or(u"не указана"_s) + u" · корпус — "_s
         + academicLabel(lesson.rawBuilding).value_or(u"не указан"_s);
}

// Returns the cleaned text or nothing; a text that is too long is refused, not cut. allowNames
// lifts only the test for person names.
std::optional<QString> CabinetExport::label(const std::optional<QString> &text, bool allowNames, qsizetype maxLength)
{
    if (!text)
        return std::nullopt;
    // Cleaning comes before the tests, so padding does not count towards the length, and tabs and
    // line breaks are spaces by the time exportRefused() looks for control characters.
    const QString cleaned = QString(*text).replace(exportBlanks(), u" "_s).trimmed();
    if (cleaned.isEmpty() || cleaned.size() > maxLength)
        return std::nullopt;
    if (exportRefused().match(cleaned).hasMatch())
        return std::nullopt;
    if (!allowNames && exportPersonName().match(cleaned).hasMatch())
        return std::nullopt;
    return cleaned;
}

QStringList CabinetExport::deadlineRows(const QList<CalendarEvent> &events, const DateTime &now)
{
    const DateTime end = now.add(exportKDeadlineWindow);
    QStringList rows;
    for (const CalendarEvent &event : events) {
        const std::optional<EosDeadline> deadline = EosDeadline::fromEvent(event);
        // Both ends belong to the window: an event exactly at now or at its end is kept.
        if (!deadline || deadline->at.isBefore(now) || deadline->at.isAfter(end))
            continue;
        if (const std::optional<QString> name = academicLabel(deadline->name))
            rows << moscowTime(deadline->at) + u" · "_s + *name;
    }
    // The sort compares text with the time in front, so it is chronological only as long as
    // moscowTime() writes the larger units first. Equal times are ordered by name.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Gives rows an honest load time. After a fresh load it stores a fingerprint of period and rows
// together with the time; otherwise it reads that record and takes the time only if the
// fingerprint fits the present rows. Example: rows loaded at 10:00 and found unchanged offline are
// dated 10:00, but with one row altered they get no time.
QCoro::Task<SectionData> CabinetExport::withSourceTime(QString owner, QString hint, std::optional<DateTime> loadedNow,
                                                       QStringList notes, QString period, QStringList rows,
                                                       std::shared_ptr<const SectionData> exams,
                                                       std::shared_ptr<const SectionData> controls)
{
    // The store is copied before the first wait, and nothing after this touches the object's
    // fields, so the writing or reading has its store even if the object goes away.
    const std::shared_ptr<ProtectedExportStore> store = m_store;
    const QString fingerprint = digest(QString::fromUtf8(json::dump(Json::array({period.toStdString(), exportTextArray(rows)}))));
    std::optional<DateTime> loadedAt;
    if (loadedNow) {
        const Json record = Json::array({fingerprint.toStdString(), exportIsoUtc(*loadedNow).toStdString()});
        QCoro::Task<SecureStoreResult<>> writing =
            store->writeOwned(std::move(owner), hint, QString::fromUtf8(json::dump(record)));
        const SecureStoreResult<> written = co_await writing;
        // A failed write is no mere loss of the time: the exception makes load() return an error
        // for all sections.
        if (written.isError())
            throw ExportSourceFailure(written.error().message);
        loadedAt = loadedNow;
    } else {
        QCoro::Task<SecureStoreResult<std::optional<QString>>> reading = store->read(hint);
        const SecureStoreResult<std::optional<QString>> read = co_await reading;
        if (read.isError())
            throw ExportSourceFailure(read.error().message);
        if (read.value()) {
            const std::optional<Json> record = json::parse(*read.value());
            if (!record)
                throw ExportSourceFailure(u"Запись времени загрузки не является JSON."_s);
            // A record of another shape or for other rows is passed over, leaving the time
            // unknown. Only text that is not JSON, or a matching record whose time is not text, is
            // an error.
            if (record->is_array() && record->size() == 2 && record->at(0) == Json(fingerprint.toStdString())) {
                if (!record->at(1).is_string())
                    throw ExportSourceFailure(u"Время загрузки в записи не является текстом."_s);
                loadedAt = DateTime::tryParse(QString::fromStdString(record->at(1).get<std::string>()));
            }
        }
    }
    SectionData section;
    // A fresh load is verified even without rows. Without one, an empty week still counts as
    // cached if its record matched, since it is then known to have been loaded empty; with neither
    // rows nor a time it is failed.
    section.status = loadedNow ? SourceStatus::verified
                   : (!rows.isEmpty() || loadedAt) ? SourceStatus::cached
                                                   : SourceStatus::failed;
    section.rows = std::move(rows);
    section.period = std::move(period);
    section.loadedAt = loadedAt;
    section.notes = std::move(notes);
    section.exams = std::move(exams);
    section.controls = std::move(controls);
    co_return section;
}

// Builds the sections in a fixed order, whatever the order of the selection. The final guard
// covers the last section built.
QCoro::Task<ExportLoadResult> CabinetExport::load(QList<ExportSection> selection, SessionSnapshot snapshot)
{
    if (!m_container)
        throw StaleSessionException::instance();
    const std::shared_ptr<SessionScope> scope = m_container->read(sessionScopeProvider);
    // The guard holds the scope and the snapshot by value, so it works without the container. The
    // time is read once, so all sections agree on what now is.
    const Run run{snapshot, [scope, snapshot]() { scope->ensureCurrent(snapshot); }, m_scheduler->now().toLocal()};
    run.guard();
    try {
        ExportSections sections;
        if (selection.contains(ExportSection::timetable)) {
            // The member sections take run by reference; it lives in this coroutine's frame, and
            // each task is awaited before the frame moves on.
            QCoro::Task<SectionData> building = timetableSection(run);
            sections.insert(ExportSection::timetable, co_await building);
        }
        QList<ExportSection> academic;
        for (ExportSection section : selection) {
            // Grades and archive are handed over together and built by one call; the test also
            // drops duplicates.
            if ((section == ExportSection::grades || section == ExportSection::archive) && !academic.contains(section))
                academic << section;
        }
        if (!academic.isEmpty()) {
            QCoro::Task<ExportSections> building = academicSections(academic, run);
            const ExportSections built = co_await building;
            for (auto it = built.cbegin(); it != built.cend(); ++it)
                sections.insert(it.key(), it.value());
        }
        if (selection.contains(ExportSection::moodleGrades)) {
            run.guard();
            QCoro::Task<SectionData> building = moodleGradesSection(run);
            sections.insert(ExportSection::moodleGrades, co_await building);
        }
        if (selection.contains(ExportSection::deadlines)) {
            run.guard();
            QCoro::Task<SectionData> building = deadlinesSection(run);
            sections.insert(ExportSection::deadlines, co_await building);
        }
        if (selection.contains(ExportSection::announcements)) {
            run.guard();
            QCoro::Task<SectionData> building = announcementsSection(run);
            sections.insert(ExportSection::announcements, co_await building);
        }
        run.guard();
        co_return ExportLoadResult::ok(std::move(sections));
    } catch (const ExportSourceFailure &failure) {
        co_return ExportLoadResult::fail(ExportSourceError{failure.message()});
    }
}

QCoro::Task<ExportSections> CabinetExport::academicSections(QList<ExportSection> wanted, const Run &run)
{
    if (!m_container)
        throw StaleSessionException::instance();
    // The object sits in this coroutine's frame and so outlives the wait below; returning its task
    // directly would destroy it while the task still needs it.
    SessionExport academic(*m_container, *this);
    QCoro::Task<ExportSections> building = academic.load(std::move(wanted), run);
    co_return co_await building;
}

QCoro::Task<SectionData> CabinetExport::moodleGradesSection(const Run &run)
{
    if (!m_container)
        throw StaleSessionException::instance();
    QCoro::Task<SectionData> building = loadMoodleGrades(m_container->read(elearningApiClientProvider), run.now, run.guard);
    co_return co_await building;
}

QCoro::Task<SectionData> CabinetExport::timetableSection(const Run &run)
{
    // The container is used only before the first wait; what is needed later is taken from it
    // here.
    state::ProviderContainer *container = m_container.data();
    if (!container)
        throw StaleSessionException::instance();
    const std::shared_ptr<TimetableRepository> repository = container->read(timetableRepositoryProvider);
    const std::shared_ptr<AppDatabase> database = container->read(appDatabaseProvider);
    const SubgroupChoices choices = container->get(settingsProvider).state().timetableSubgroups;
    const OwnerId owner = run.snapshot.owner();

    const DateTime moscow = inMoscow(run.now);
    // The week follows Moscow's date, not the computer's: Sunday 22:00 UTC is Monday 01:00 in
    // Moscow and already opens the new week. The date is rebuilt as UTC so that stepping by days
    // meets no clock change.
    const DateTime monday = KelmorDateUtils::getStartOfWeek(DateTime::utc(moscow.year(), moscow.month(), moscow.day()));
    QStringList keys;
    QList<QDate> dates;
    // keys and dates are filled together and read by the same index below.
    for (int i = 0; i < 7; ++i) {
        const DateTime day = KelmorDateUtils::addCalendarDays(monday, i);
        dates << QDate(day.year(), day.month(), day.day());
        keys << shortDate(day);
    }

    run.guard();
    QCoro::Task<TimetableWeekResult> fetching = repository->fetchAndSaveWeek(monday);
    const TimetableWeekResult fetched = co_await fetching;
    run.guard();

    QList<TimetableDay> days;
    if (fetched.isOk()) {
        days = fetched.value();
    } else {
        // The fetch failed, so the days stored earlier are used. Having no store is an error
        // rather than an empty week.
        const std::shared_ptr<storage::ObjectStore> store = database ? database->store() : nullptr;
        if (!store)
            throw ExportSourceFailure(u"Локальное хранилище не открыто."_s);
        const auto stored = getAllByDateStr(store->collection<TimetableDay>(), owner, keys);
        if (stored.isError())
            throw ExportSourceFailure(stored.error().toString());
        for (const std::optional<TimetableDay> &day : stored.value()) {
            // A day that is not stored is skipped, so part of a week still gives rows.
            if (day)
                days << *day;
        }
    }
    run.guard();

    QHash<QString, TimetableDay> byKey;
    for (const TimetableDay &day : days) {
        // Days of another owner are left out; of two days with the same key the later one stays.
        if (day.ownerStudentId == owner)
            byKey.insert(*day.dateStr, day);
    }
    QStringList rows;
    qsizetype lessons = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const auto it = byKey.constFind(keys.at(i));
        if (it == byKey.cend())
            continue;
        const QString date = dates.at(i).toString(u"yyyy-MM-dd"_s);
        for (const TimetableLesson &lesson : applySubgroupChoices(it->lessons, choices)) {
            // Counted after the subgroup choice but before the title test, so the difference from
            // rows is exactly the lessons dropped for their title.
            ++lessons;
            const std::optional<QString> subject = academicLabel(lesson.subject);
            if (!subject)
                continue;
            QStringList parts{date};
            const QString time = lesson.time.value_or(QString()).trimmed();
            // A time of another form is left out, but the lesson keeps its row.
            if (exportLessonTime().match(time).hasMatch())
                parts << time + u" МСК"_s;
            parts << *subject;
            if (const std::optional<QString> type = academicLabel(lesson.type))
                parts << *type;
            parts << place(lesson);
            parts << u"преподаватель — "_s + exportInstructorOf(lesson).value_or(u"не указан"_s);
            rows << parts.join(u" · "_s);
        }
    }
    QStringList notes;
    // Example: 12 lessons and 10 rows report 2 skipped.
    if (lessons > rows.size())
        notes << u"Занятий пропущено из-за отсутствующего или небезопасного названия — "_s
                     + QString::number(lessons - rows.size()) + u"."_s;
    const QString period = shortDate(monday) + u" – "_s + shortDate(KelmorDateUtils::addCalendarDays(monday, 6))
                         + u", выбранные подгруппы"_s;
    // Empty after a failed fetch, which makes withSourceTime() look up the recorded time instead
    // of writing one.
    const std::optional<DateTime> loadedNow = fetched.isOk() ? std::optional<DateTime>(run.now) : std::nullopt;
    QCoro::Task<SectionData> building =
        withSourceTime(ownerKey(run.snapshot), u"week_"_s + ownerKey(run.snapshot), loadedNow, notes, period, rows);
    SectionData section = co_await building;
    run.guard();
    co_return section;
}

namespace {

// Steps 1 to 4 of a Moodle section; any failure comes back for the fallback.
QCoro::Task<MoodleResult<SectionData>> exportFreshEosSection(std::shared_ptr<ElearningApiClient> client,
                                                                     ExportEosKind kind, CabinetExport::Run run)
{
    using R = MoodleResult<SectionData>;
    // The token is tested only after this wait, so one still being read is not mistaken for none.
    QCoro::Task<> waiting = client->waitForStoredToken();
    co_await waiting;
    run.guard();
    const QString period = kind == ExportEosKind::deadlines ? exportDeadlinesPeriod(run.now) : exportAnnouncementsPeriod(run.now);
    // This is a result, not a failure, so the caller does not turn to the kept copy.
    if (!client->wsToken())
        co_return R::ok(exportEmptySection(SourceStatus::disconnected, period));

    SectionData section;
    section.period = period;
    section.loadedAt = run.now;
    section.status = SourceStatus::verified;
    QString key;
    Json entry{{"loadedAt", exportIsoUtc(run.now).toStdString()}};
    if (kind == ExportEosKind::deadlines) {
        // Whole seconds drop the fraction, so the request may start slightly before now;
        // deadlineRows() then applies the exact bounds.
        const qint64 from = run.now.millisecondsSinceEpoch() / 1000;
        const qint64 to = run.now.add(exportKDeadlineWindow).millisecondsSinceEpoch() / 1000;
        QCoro::Task<MoodleResult<QList<CalendarEvent>>> asking = client->roomApi<CalendarApi>().getCalendarEvents(from, to, false);
        const MoodleResult<QList<CalendarEvent>> events = co_await asking;
        run.guard();
        if (events.isError())
            co_return R::fail(events.error());
        section.rows = CabinetExport::deadlineRows(events.value(), run.now);
        Json kept = Json::array();
        for (const CalendarEvent &event : events.value()) {
            // Events with a refused name do not enter the copy, and of the others only the fields
            // written here do. They must stay enough for CalendarEvent::fromJson() in the
            // fallback.
            if (const std::optional<QString> name = CabinetExport::academicLabel(event.name))
                kept.push_back(Json{{"name", name->toStdString()},
                                    {"course", Json{{"id", event.courseId}}},
                                    {"timesort", event.timesort},
                                    {"timestart", event.timestart}});
        }
        key = u"assistant_calendar_events"_s;
        entry["events"] = std::move(kept);
        // A reply of exactly 50 cannot be told from one cut at 50, so the note appears from that
        // size on.
        if (events.value().size() >= exportKCalendarLimit)
            section.notes << u"Достигнут лимит календаря ЭОС в 50 событий. Возможны другие сроки."_s;
        // Example: 12 events and 9 rows report 3 skipped, whichever of the named reasons applied.
        if (section.rows.size() < events.value().size())
            section.notes << u"Пропущено событий — "_s + QString::number(events.value().size() - section.rows.size())
                                 + u". Проверяются принадлежность к курсу, дата в выбранном периоде и безопасное название."_s;
    } else {
        QCoro::Task<MoodleResult<std::optional<QList<NewsHeading>>>> asking = client->roomApi<ForumApi>().getNewsHeadings(
            [client]() { return client->roomApi<CourseApi>().getEnrolledCourses(); });
        const MoodleResult<std::optional<QList<NewsHeading>>> headings = co_await asking;
        run.guard();
        if (headings.isError())
            co_return R::fail(headings.error());
        if (!headings.value())
            co_return R::ok(exportEmptySection(SourceStatus::unsupported, period));
        for (const NewsHeading &heading : *headings.value()) {
            const std::optional<QString> course = CabinetExport::academicLabel(heading.course);
            const std::optional<QString> title = CabinetExport::academicLabel(heading.title);
            // A heading without an acceptable course or title is dropped whole and counted in the
            // note below.
            if (course && title)
                section.rows << moscowTime(exportFromEpochSeconds(heading.modified)) + u" · "_s + *course + u" · «"_s
                                    + *title + u"»"_s;
        }
        key = u"assistant_news_headings"_s;
        // Headings are kept as finished rows, while deadlines are kept as events, because their
        // window moves with the time and has to be applied again on reading.
        entry["headings"] = exportTextArray(section.rows);
        if (section.rows.size() < headings.value()->size())
            section.notes << u"Заголовков с неподходящим названием курса или темы пропущено — "_s
                                 + QString::number(headings.value()->size() - section.rows.size()) + u"."_s;
    }
    QCoro::Task<MoodleResult<Unit>> keeping = client->cacheReadMetadata(key, std::move(entry), run.snapshot);
    const MoodleResult<Unit> kept = co_await keeping;
    run.guard();
    // Rows already loaded are given up when the copy cannot be kept; the caller then treats this
    // like any other failed load.
    if (kept.isError())
        co_return R::fail(kept.error());
    co_return R::ok(std::move(section));
}

// The section from the kept copy after a failed load, or an empty `failed` one.
QCoro::Task<SectionData> exportEosSectionFromCopy(std::shared_ptr<ElearningApiClient> client, ExportEosKind kind,
                                            CabinetExport::Run run)
{
    const bool deadlines = kind == ExportEosKind::deadlines;
    const QString period = deadlines ? exportDeadlinesPeriod(run.now) : exportAnnouncementsPeriod(run.now);
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading =
        client->readMetadata(deadlines ? u"assistant_calendar_events"_s : u"assistant_news_headings"_s);
    MoodleResult<std::optional<MoodleMetadataSnapshot>> copy = co_await reading;
    run.guard();
    // The second key is tried only when the first read worked and found nothing, not after a read
    // error.
    if (deadlines && copy.isOk() && !copy.value()) {
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readingOwn =
            client->readMetadata(u"calendar_events"_s);
        copy = co_await readingOwn;
        run.guard();
    }
    if (copy.isError() || !copy.value())
        co_return exportEmptySection(SourceStatus::failed, period);
    const MoodleMetadataSnapshot &kept = *copy.value();
    const std::optional<Json> items = deadlines ? exportUsableList(kept, "events", Json::value_t::object)
                                                : exportUsableList(kept, "headings", Json::value_t::string);
    if (!items)
        co_return exportEmptySection(SourceStatus::failed, period);

    SectionData section;
    section.status = SourceStatus::cached;
    section.loadedAt = exportCopyTime(kept);
    if (deadlines) {
        QList<CalendarEvent> events;
        for (const Json &item : *items) {
            ModelResult<CalendarEvent> event = CalendarEvent::fromJson(item);
            // One event that cannot be read rejects the whole copy, so a partial list is not shown
            // as complete.
            if (event.isError())
                co_return exportEmptySection(SourceStatus::failed, period);
            events << event.value();
        }
        // The window is counted from the present run, so deadlines that have passed since the copy
        // was kept drop out.
        section.rows = CabinetExport::deadlineRows(events, run.now);
        section.period = period;
    } else {
        for (const Json &item : *items)
            section.rows << QString::fromStdString(item.get<std::string>());
        // The rows show the state of the day the copy was loaded, so the period names that day and
        // not today.
        section.period = exportAnnouncementsPeriod(*section.loadedAt);
    }
    co_return section;
}

QCoro::Task<SectionData> exportEosSection(std::shared_ptr<ElearningApiClient> client, ExportEosKind kind, CabinetExport::Run run)
{
    // client and run are copied in, not moved, because the fallback below needs them again.
    QCoro::Task<MoodleResult<SectionData>> loading = exportFreshEosSection(client, kind, run);
    const MoodleResult<SectionData> loaded = co_await loading;
    if (loaded.isOk())
        co_return loaded.value();
    run.guard();
    const MoodleFailure &failure = loaded.error();
    const QString period = kind == ExportEosKind::deadlines ? exportDeadlinesPeriod(run.now) : exportAnnouncementsPeriod(run.now);
    // A refusal of access is an answer in itself, so old rows are not shown in its place. Other
    // kinds of failure go on to the kept copy.
    if (failure.kind() == ApiFailureKind::unauthorized)
        co_return exportEmptySection(SourceStatus::disconnected, period);
    if (failure.kind() == ApiFailureKind::forbidden)
        co_return exportEmptySection(SourceStatus::unsupported, period);
    QCoro::Task<SectionData> recalling = exportEosSectionFromCopy(client, kind, run);
    co_return co_await recalling;
}

} // namespace

QCoro::Task<SectionData> CabinetExport::deadlinesSection(const Run &run)
{
    if (!m_container)
        throw StaleSessionException::instance();
    QCoro::Task<SectionData> building = exportEosSection(m_container->read(elearningApiClientProvider), ExportEosKind::deadlines, run);
    co_return co_await building;
}

QCoro::Task<SectionData> CabinetExport::announcementsSection(const Run &run)
{
    if (!m_container)
        throw StaleSessionException::instance();
    // The free coroutine takes run by value, so it has its own snapshot and guard for all of its
    // waits.
    QCoro::Task<SectionData> building =
        exportEosSection(m_container->read(elearningApiClientProvider), ExportEosKind::announcements, run);
    co_return co_await building;
}

} // namespace kelmor
