/*
 * Builds an agenda by running several reads side by side and folding their results into one list
 * of items and one list of source states. The loader checks the range and hands the work to an
 * AgendaLoad, whose run() registers the sources as loading, publishes that state, then starts the
 * reads and awaits them. The reads share keyed tables of items and sources and two denial flags. A
 * snapshot is computed anew from these: blocked items are left out, duplicates merged and the rest
 * sorted.
 */
#include "teacher_app/domain/teacher_agenda.h"

#include "teacher_app/domain/teacher_agenda_load.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace kelmor::teacher {

namespace {

// Added to a UTC instant, this gives a value whose fields read as the Moscow wall clock. The sum
// serves for reading fields and is no longer the same instant.
constexpr auto kMoscowOffset = std::chrono::hours(3);

// The minute of the day a time text starts at ("9:05 - 10:40" → 545), if it starts with a clock.
std::optional<int> startMinute(const QString &time)
{
    // The pattern is anchored, so blanks before the clock mean no minute; lessonItem() stores the
    // time trimmed.
    static const QRegularExpression startPattern(QStringLiteral("^(\\d{1,2}):(\\d{2})"));
    const QRegularExpressionMatch match = startPattern.match(time);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt() * 60 + match.captured(2).toInt();
}

// Whether a university entry names its subject, time, room and kind instead of leaving a
// placeholder; only such entries are matched across the timetable and the exam list.
bool specific(const TeacherLesson &lesson)
{
    const QString title = lesson.title.trimmed();
    const QString room = lesson.room.trimmed();
    const QString kind = lesson.kind.trimmed();
    // A bare "Экзамен" is a placeholder as a kind as well as a title. Such an entry gets an id
    // bound to its own list and an empty sitting, so it is not merged across the two lists.
    return !title.isEmpty() && !lesson.time.trimmed().isEmpty() && !room.isEmpty() && !kind.isEmpty()
           && title != QStringLiteral("Занятие") && title != QStringLiteral("Экзамен")
           && room != QStringLiteral("Аудитория не указана") && kind != QStringLiteral("Экзамен");
}

// The sitting an exam entry stands for: its day, start minute and subject. The timetable
// and the exam list write the rest differently ("10:00 - 13:00" against "10:00", "305,
// Корпус 3" against "Корпус 3, 305", the kind of work beside the group or the group alone),
// so one exam agrees in these only. Empty for an entry that cannot be matched.
QString sitting(const TeacherAgendaItem &item)
{
    if (item.kind != TeacherAgendaKind::exam || !item.lesson || !specific(*item.lesson))
        return {};
    const std::optional<int> minute = startMinute(item.time);
    if (!minute)
        return {};
    // Case folding comes first, so one replacement covers both Ё and ё. An exam on 20 January 2025
    // at 10:00 gives "2025-1-20|600|" followed by the folded subject.
    QString subject = item.lesson->title.simplified().toCaseFolded();
    subject.replace(QChar(u'ё'), QChar(u'е'));
    return agenda::dayKey(item.day) + QLatin1Char('|') + QString::number(*minute) + QLatin1Char('|') + subject;
}

} // namespace

QString labelOf(TeacherAgendaKind kind)
{
    // With no default label, a compiler can warn when a new kind is not handled here.
    switch (kind) {
    case TeacherAgendaKind::lesson:
        return QStringLiteral("Занятие");
    case TeacherAgendaKind::exam:
        return QStringLiteral("Экзамен");
    case TeacherAgendaKind::deadline:
        return QStringLiteral("Срок");
    case TeacherAgendaKind::event:
        return QStringLiteral("Событие");
    }
    return {};
}

TeacherAgendaKind agendaKindOfCategory(const QString &category)
{
    const QString code = category.trimmed().toLower();
    if (code == QLatin1String("exam"))
        return TeacherAgendaKind::exam;
    if (code == QLatin1String("event") || code == QLatin1String("private"))
        return TeacherAgendaKind::event;
    return TeacherAgendaKind::lesson;
}

// These names go into the ids lessonItem() builds, so changing one changes the identity of those
// items.
QString nameOf(TeacherAgendaKind kind)
{
    switch (kind) {
    case TeacherAgendaKind::lesson:
        return QStringLiteral("lesson");
    case TeacherAgendaKind::exam:
        return QStringLiteral("exam");
    case TeacherAgendaKind::deadline:
        return QStringLiteral("deadline");
    case TeacherAgendaKind::event:
        return QStringLiteral("event");
    }
    return {};
}

QString labelOf(TeacherAgendaSourceState state)
{
    switch (state) {
    case TeacherAgendaSourceState::loading:
        return QStringLiteral("Загрузка");
    case TeacherAgendaSourceState::fresh:
        return QStringLiteral("Обновлено");
    case TeacherAgendaSourceState::cache:
        return QStringLiteral("Сохранённые данные");
    case TeacherAgendaSourceState::unavailable:
        return QStringLiteral("Недоступно");
    case TeacherAgendaSourceState::unsupported:
        return QStringLiteral("Не поддерживается");
    }
    return {};
}

DateTime teacherAgendaDay(const DateTime &t)
{
    return DateTime::utc(t.year(), t.month(), t.day());
}

DateTime teacherMoscowDay(const DateTime &t)
{
    // The shift has to come before the cut: 22:30 UTC on 10 March is 01:30 on 11 March in Moscow,
    // so the day is the 11th.
    return teacherAgendaDay(t.toUtc().add(kMoscowOffset));
}

int teacherStudyYear(const DateTime &day)
{
    // 31 August 2025 belongs to study year 2024, 1 September 2025 to 2025.
    return day.month() >= 9 ? day.year() : day.year() - 1;
}

std::vector<DateTime> teacherAgendaWeeks(const DateTime &from, const DateTime &until)
{
    std::vector<DateTime> weeks;
    // Steps back to the Monday, then forward by weeks while before the exclusive end. From
    // Thursday 2 January 2025 until 7 January it yields 30 December and 6 January.
    for (DateTime week = from.subtract(days(from.weekday() - 1)); week.isBefore(until); week = week.add(days(7)))
        weeks.push_back(week);
    return weeks;
}

bool teacherEventOverlaps(const TeacherCalendarEvent &event, const DateTime &start, const DateTime &end)
{
    // An agenda day is a Moscow date written as a UTC midnight, so its real beginning is three
    // hours earlier: 10 March starts at 21:00 UTC on 9 March.
    const DateTime windowStart = start.subtract(kMoscowOffset);
    const DateTime windowEnd = end.subtract(kMoscowOffset);
    const DateTime begins = event.timestart;
    if (!begins.isBefore(windowEnd))
        return false;
    if (!begins.isBefore(windowStart))
        return true;
    // Only events that began before the window get here. One that ends exactly at the window's
    // start stays out, because the comparison is strict.
    return event.timeduration > 0 && begins.add(seconds(event.timeduration)).isAfter(windowStart);
}

QCoro::Task<TeacherResult<TeacherAgendaSnapshot>> TeacherAgendaLoader::load(TeacherAgendaRequest request) const
{
    // Both ends are cut to whole days before the span is measured, so a time of day in the request
    // cannot change the number of days.
    const DateTime from = teacherAgendaDay(request.from);
    const DateTime until = teacherAgendaDay(request.until);
    const Duration span = until.difference(from);
    if (span < days(1) || span > days(7))
        co_return TeacherResult<TeacherAgendaSnapshot>::fail(
            TeacherFailure::argument(QStringLiteral("An agenda range must contain one to seven days")));
    auto worker = std::make_shared<agenda::AgendaLoad>(m_repository, std::move(request), from, until);
    QCoro::Task<TeacherAgendaSnapshot> running = agenda::AgendaLoad::run(worker);
    TeacherAgendaSnapshot last = co_await std::move(running);
    co_return TeacherResult<TeacherAgendaSnapshot>::ok(std::move(last));
}

namespace agenda {

QString dayKey(const DateTime &day)
{
    // The parts are not zero-padded (9 March 2025 gives "2025-3-9"), so the text identifies a day
    // but does not sort by date.
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

QString dayMonth(const DateTime &day)
{
    return QStringLiteral("%1.%2").arg(day.day(), 2, 10, QLatin1Char('0')).arg(day.month(), 2, 10, QLatin1Char('0'));
}

QString clock(const DateTime &time)
{
    return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString normalized(const QString &text)
{
    return text.simplified();
}

DateTime moscowWallClock(const DateTime &instant)
{
    // Keeps the time of day, unlike teacherMoscowDay().
    return instant.toUtc().add(kMoscowOffset);
}

AgendaLoad::AgendaLoad(std::shared_ptr<TeacherRepository> repository, TeacherAgendaRequest request, DateTime from,
                       DateTime until)
    : m_repository(std::move(repository))
    , m_request(std::move(request))
    , m_from(from)
    , m_until(until)
{
    // Reads m_request because `request` has been moved from. Only unavailable sources not marked
    // retryable are retained.
    for (const TeacherAgendaSource &source : m_request.previous)
        if (source.state == TeacherAgendaSourceState::unavailable && !source.retryable)
            m_retained.put(source.key, source);
}

// `self` is taken by value so that this coroutine's frame keeps the load alive: loadLessons() is a
// member coroutine and holds only a bare `this` while suspended.
QCoro::Task<TeacherAgendaSnapshot> AgendaLoad::run(std::shared_ptr<AgendaLoad> self)
{
    const qint64 person = self->m_request.personId;
    self->m_weeks = teacherAgendaWeeks(self->m_from, self->m_until);
    // `until` is exclusive, so the last day is one earlier. From 30 August until 1 September both
    // ends fall in one study year and the second entry is dropped; until 2 September two exam
    // lists are needed.
    std::vector<int> years{teacherStudyYear(self->m_from), teacherStudyYear(self->m_until.subtract(days(1)))};
    if (years[0] == years[1])
        years.pop_back();

    // Every source below is registered before the first publish, so the first snapshot already
    // names them all. Registration must also precede the reads, since succeeded() ignores an
    // unknown key.
    std::vector<QString> weekKeys;
    for (const DateTime &week : self->m_weeks) {
        weekKeys.push_back(QStringLiteral("week:%1:%2").arg(person).arg(dayKey(week)));
        self->loading(weekKeys.back(), QStringLiteral("Расписание ЛАРИ · %1").arg(dayMonth(week)));
    }
    std::vector<QString> examKeys;
    for (const int year : years) {
        examKeys.push_back(QStringLiteral("exams:%1:%2").arg(person).arg(year));
        self->loading(examKeys.back(), QStringLiteral("Экзамены ЛАРИ · %1/%2").arg(year).arg(year + 1));
    }
    self->loading(kCoursesKey, QStringLiteral("Курсы Moodle"));
    self->loading(kCalendarKey, QStringLiteral("Календарь Moodle"));
    self->publish();

    // QCoro tasks start running when called, so filling this vector sets the reads going together;
    // the loop further down only waits for them in turn.
    std::vector<QCoro::Task<>> reads;
    const std::shared_ptr<TeacherRepository> repository = self->m_repository;
    for (std::size_t i = 0; i < self->m_weeks.size(); ++i) {
        Fetch<std::vector<TeacherLesson>> fetch;
        // The prefetched read replaces index 0 only, so it must be for the Monday week that
        // contains `from`.
        if (i == 0 && self->m_request.firstWeek) {
            fetch = [prefetched = *self->m_request.firstWeek] { return agenda::awaitPrefetched(prefetched); };
        } else {
            const DateTime week = self->m_weeks[i];
            fetch = [repository, person, week] {
                return repository->timetable(person, QDate(week.year(), week.month(), week.day()));
            };
        }
        reads.push_back(self->loadLessons(weekKeys[i], std::move(fetch), false));
    }
    for (std::size_t i = 0; i < years.size(); ++i) {
        Fetch<std::vector<TeacherLesson>> fetch;
        // Likewise this must be the exam list of the study year in which `from` falls.
        if (i == 0 && self->m_request.firstYearExams) {
            fetch = [prefetched = *self->m_request.firstYearExams] { return agenda::awaitPrefetched(prefetched); };
        } else {
            const int year = years[i];
            fetch = [repository, person, year] { return repository->exams(person, year); };
        }
        reads.push_back(self->loadLessons(examKeys[i], std::move(fetch), true));
    }
    reads.push_back(self->loadMoodle());
    for (QCoro::Task<> &read : reads)
        co_await std::move(read);
    TeacherAgendaSnapshot last = self->snapshot();
    co_return last;
}

// `key` and `fetch` are taken by value so that they live in this frame across the await.
QCoro::Task<> AgendaLoad::loadLessons(QString key, Fetch<std::vector<TeacherLesson>> fetch, bool examYear)
{
    QCoro::Task<std::optional<std::vector<TeacherLesson>>> reading = read<std::vector<TeacherLesson>>(key, fetch);
    const std::optional<std::vector<TeacherLesson>> lessons = co_await std::move(reading);
    // Without a result the item table stays as it was, but the publish below still runs so that
    // the listener sees the source's current state.
    if (lessons) {
        std::vector<TeacherAgendaItem> items;
        for (const TeacherLesson &lesson : *lessons) {
            const DateTime day = teacherAgendaDay(lesson.date);
            // A read covers a whole week or study year, so entries outside the half-open range
            // [from, until) are dropped here.
            if (!day.isBefore(m_from) && day.isBefore(m_until))
                items.push_back(lessonItem(lesson, examYear));
        }
        m_items.put(key, std::move(items));
    }
    publish();
}

TeacherAgendaItem AgendaLoad::lessonItem(const TeacherLesson &lesson, bool examYear) const
{
    TeacherAgendaItem item;
    item.day = teacherAgendaDay(lesson.date);
    // An entry from the exam list is an exam whatever its category says.
    item.kind = examYear ? TeacherAgendaKind::exam : agendaKindOfCategory(lesson.category);

    const QString time = lesson.time.trimmed();
    // A lesson without placeholders is the same entry in the timetable and the exam list.
    const QString prefix = specific(lesson) ? QStringLiteral("lari")
                                    : QStringLiteral("lari:") + (examYear ? QStringLiteral("exams")
                                                                          : QStringLiteral("calendar"));
    // The fields go into a JSON array because quoting keeps their borders clear: a separator
    // inside a title cannot make two different entries share an id. The same specific exam with
    // equal fields in both lists gets one id, which snapshot() relies on to merge them.
    const Json parts = Json::array({json::toStd(nameOf(item.kind)), json::toStd(dayKey(item.day)),
                                    json::toStd(normalized(lesson.title)), json::toStd(normalized(lesson.time)),
                                    json::toStd(normalized(lesson.room)), json::toStd(normalized(lesson.kind))});
    item.id = prefix + QLatin1Char(':') + QString::fromUtf8(json::dump(parts));
    item.title = lesson.title;
    item.time = time;
    item.source = examYear ? kExamSource : kTimetableSource;
    item.lesson = lesson;
    return item;
}

void AgendaLoad::succeeded(const QString &key, const QString &cacheKey)
{
    TeacherAgendaSource *source = m_sources.find(key);
    if (!source)
        return;
    std::optional<TeacherReadInfo> info;
    // Only the offline repository reports how a read was served. With another one `info` stays
    // empty, and the source counts as fresh with no saved copy.
    const auto *offline = dynamic_cast<const OfflineTeacherRepository *>(m_repository.get());
    if (offline)
        info = offline->readInfo(cacheKey);
    source->state = info && info->cached ? TeacherAgendaSourceState::cache : TeacherAgendaSourceState::fresh;
    source->saved = info ? info->saved : std::nullopt;
    source->hasCache = info && info->stored;
    source->retryable = false;
    source->message = std::nullopt;
    // The read itself succeeded, so the source keeps its state and only carries this text.
    if (info && !info->stored)
        source->message = QStringLiteral("Полученные данные не удалось сохранить на устройстве.");
}

void AgendaLoad::failed(const QString &key, const TeacherFailure &failure)
{
    const ApiFailure api = toApiFailure(failure);
    // The denial is recorded before blocked() is asked, so the refused key is covered at once. A
    // later timeout on a source that is already denied then still shows kDenied and not a
    // connection problem.
    if (api.kind() == ApiFailureKind::forbidden)
        deny(key);
    if (blocked(key)) {
        unavailable(key, kDenied);
        return;
    }
    switch (api.kind()) {
    case ApiFailureKind::unauthorized:
        unavailable(key, QStringLiteral("Требуется повторный вход."));
        return;
    // Reached for a refused timetable or exam key, for which deny() sets no flag; other sources
    // stay open.
    case ApiFailureKind::forbidden:
        unavailable(key, kDenied);
        return;
    case ApiFailureKind::timeout:
        unavailable(key, QStringLiteral("Сервер не ответил вовремя."), true);
        return;
    case ApiFailureKind::network:
        unavailable(key, QStringLiteral("Нет соединения с сервером."), true);
        return;
    case ApiFailureKind::server:
        unavailable(key, QStringLiteral("Не удалось получить данные источника."), true);
        return;
    case ApiFailureKind::contract:
        unavailable(key, QStringLiteral("Сервер вернул неполные или некорректные данные."));
        return;
    case ApiFailureKind::notFound:
    case ApiFailureKind::validation:
        break;
    }
    unavailable(key, QStringLiteral("Не удалось получить данные источника."));
}

void AgendaLoad::deny(const QString &key)
{
    // A refused calendar closes only the calendar keys, while refused courses or assignments close
    // all of Moodle, the calendar included.
    if (key.startsWith(kCalendarKey))
        m_calendarDenied = true;
    if (key == kCoursesKey || key.startsWith(kAssignmentsKey))
        m_moodleDenied = true;
    // Items gathered before the refusal go too, so the next snapshot no longer shows them.
    m_items.removeIf([this](const QString &itemKey) { return blocked(itemKey); });
    // The keys are collected first because unavailable() writes to m_sources, which must not
    // change while it is being walked.
    std::vector<QString> closing;
    for (const auto &[sourceKey, source] : m_sources.entries())
        if (blocked(sourceKey))
            closing.push_back(sourceKey);
    for (const QString &sourceKey : closing)
        unavailable(sourceKey, kDenied);
}

bool AgendaLoad::blocked(const QString &key) const
{
    if (m_calendarDenied && key.startsWith(kCalendarKey))
        return true;
    return m_moodleDenied
           && (key == kCoursesKey || key.startsWith(kCalendarKey) || key.startsWith(kAssignmentsKey));
}

void AgendaLoad::unavailable(const QString &key, const QString &message, bool retryable, bool unsupported)
{
    // The label is copied out before put() replaces the entry. The saved time and the cache mark
    // are not carried over.
    const TeacherAgendaSource *registered = m_sources.find(key);
    TeacherAgendaSource source;
    source.key = key;
    source.label = registered ? registered->label : QString();
    source.state = unsupported ? TeacherAgendaSourceState::unsupported : TeacherAgendaSourceState::unavailable;
    source.retryable = retryable;
    source.message = message;
    m_sources.put(key, std::move(source));
}

void AgendaLoad::loading(const QString &key, const QString &label)
{
    m_sources.put(key, TeacherAgendaSource{key, label, TeacherAgendaSourceState::loading, std::nullopt, false, false,
                                           std::nullopt});
}

void AgendaLoad::publish()
{
    // A snapshot merges and sorts everything, so none is built when nobody listens.
    if (m_request.onUpdate)
        m_request.onUpdate(snapshot());
}

bool AgendaLoad::newer(const QString &candidate, const QString &current) const
{
    const TeacherAgendaSource *mine = m_sources.find(candidate);
    const TeacherAgendaSource *theirs = m_sources.find(current);
    const bool mineFresh = mine && mine->state == TeacherAgendaSourceState::fresh;
    const bool theirsFresh = theirs && theirs->state == TeacherAgendaSourceState::fresh;
    // A fresh source beats one that is not. Otherwise the later saved copy wins: 12:00 replaces
    // 10:00, a known time replaces a missing one, and a tie keeps the current copy.
    if (mineFresh != theirsFresh)
        return mineFresh;
    if (!mine || !mine->saved)
        return false;
    return !theirs || !theirs->saved || theirs->saved->isBefore(*mine->saved);
}

TeacherAgendaSnapshot AgendaLoad::snapshot() const
{
    struct Taken {
        TeacherAgendaItem item;
        QString sourceKey;
    };
    std::vector<Taken> taken;
    // Holds positions and not pointers, because `taken` may move its elements as it grows.
    std::map<QString, std::size_t> byId;
    for (const auto &[key, items] : m_items.entries()) {
        if (blocked(key))
            continue;
        for (const TeacherAgendaItem &item : items) {
            const auto present = byId.find(item.id);
            if (present == byId.end()) {
                byId.emplace(item.id, taken.size());
                taken.push_back({item, key});
                continue;
            }
            Taken &earlier = taken[present->second];
            // For a repeated id, a calendar event is taken from the newer source, while any other
            // item gives way only to the exam list's copy. Replacing in place keeps the positions
            // in `byId` valid.
            const bool replaces = item.event ? newer(key, earlier.sourceKey) : item.source == kExamSource;
            if (replaces)
                earlier = {item, key};
        }
    }

    // An exam of the timetable that the exam list also holds is listed once, from the list.
    std::set<QString> listed;
    // This catches exams whose ids differ because the lists word the time or room differently. The
    // listed sittings are collected in a pass of their own, so the order in which the reads
    // finished does not matter.
    for (const Taken &entry : taken)
        if (entry.item.source == kExamSource)
            if (QString key = sitting(entry.item); !key.isEmpty())
                listed.insert(std::move(key));
    // An entry that cannot be matched has an empty sitting, which is never put into `listed`, so
    // it stays.
    std::erase_if(taken, [&listed](const Taken &entry) {
        return entry.item.source == kTimetableSource && listed.contains(sitting(entry.item));
    });

    // An event begun before the range's first day sorts as minute 0, ahead of later starts on its
    // day. An item with no readable clock gets 1440, one past 23:59 (1439), and so comes last.
    const auto sortMinute = [this](const TeacherAgendaItem &item) {
        if (item.event && teacherMoscowDay(item.event->timestart).isBefore(m_from))
            return 0;
        return startMinute(item.time).value_or(1440);
    };
    struct Sorted {
        TeacherAgendaItem item;
        int minute = 0;
    };
    std::vector<Sorted> sorted;
    sorted.reserve(taken.size());
    for (Taken &entry : taken)
        sorted.push_back({std::move(entry.item), 0});
    // The minute is worked out once per item, since startMinute() runs a regular expression and
    // the sort compares each item several times.
    for (Sorted &entry : sorted)
        entry.minute = sortMinute(entry.item);
    std::sort(sorted.begin(), sorted.end(), [](const Sorted &a, const Sorted &b) {
        if (a.item.day != b.item.day)
            return a.item.day.isBefore(b.item.day);
        if (a.minute != b.minute)
            return a.minute < b.minute;
        if (const int byTitle = a.item.title.compare(b.item.title); byTitle != 0)
            return byTitle < 0;
        // Ids are unique after the merge, so this last key leaves no ties and the order is the
        // same on every run, although std::sort is not stable.
        return a.item.id.compare(b.item.id) < 0;
    });

    TeacherAgendaSnapshot result;
    result.items.reserve(sorted.size());
    for (Sorted &entry : sorted)
        result.items.push_back(std::move(entry.item));
    // Blocked sources are still listed here, so their message explains why their items are absent.
    for (const auto &entry : m_sources.entries())
        result.sources.push_back(entry.second);
    return result;
}

} // namespace agenda
} // namespace kelmor::teacher
