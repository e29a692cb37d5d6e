/*
 * Turns a course's Moodle assignments into lines of Russian text for an export. `loadAssignments`
 * fetches the list, matches it with the gradebook items, asks for each submission's status and
 * hands the raw JSON to `assignmentDetails`, which in turn calls `feedback` for the teacher's
 * comments. Text written by people passes through `courseText` or `taskName`, which clean it and
 * hide or reject what fails the privacy checks. The gradebook items and the notes are shared with
 * the caller and changed in place. JSON is read leniently: a missing or mistyped value becomes
 * "unknown" and is worded so.
 */
#include "features/assistant_export/assignment_export.h"

#include "core/auth/session_scope.h"
#include "core/html/html.h"
#include "core/html/selector.h"
#include "features/assistant_export/cabinet_export.h"
#include "features/assistant_export/export_model.h"
#include "features/assistant_export/session_export.h"
#include "features/elearning/assignments/assignment_api.h"
#include "features/elearning/client/elearning_api_client.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace kelmor::moodle_export {

namespace {

// Exclusive upper bound for `validTime`, in seconds. It also keeps the conversion to microseconds
// in `timestamp` well inside 64 bits.
constexpr qint64 kYear3000 = 32503680000;
// Counted in code points for one `courseText` result, without the quotation marks and the notice
// of shortening.
constexpr qsizetype kTextBudget = 2200;
// When a line does not fit, its beginning is used only if more than this many code points are
// left.
constexpr qsizetype kSmallestCut = 100;
const QString kPrivacyHidden = u"[фрагмент скрыт для приватности]"_s;
const QString kUnnamedTask = u"Задание без доступного названия"_s;

// Accepts true and the integer 1. Text such as "1" and the fraction 1.0 do not count.
bool assignTrue(const Json &value)
{
    return (value.is_boolean() && value.get<bool>()) || (value.is_number_integer() && value.get<qint64>() == 1);
}

// An absent value is null and so neither false nor zero, which means a missing visibility flag
// does not hide an assignment.
bool assignFalseOrZero(const Json &value)
{
    return (value.is_boolean() && !value.get<bool>()) || (value.is_number() && value.get<double>() == 0);
}

std::optional<QString> assignText(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

std::optional<double> assignNumber(const Json &value)
{
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

// Matches a standard's number with its year, such as "ГОСТ 7.32-2017". The year has two or four
// digits, and the final lookahead rejects a three-digit one instead of matching part of it.
const QRegularExpression &assignGost()
{
    static const QRegularExpression pattern(
        u"ГОСТ\\s+(?:Р\\s+)?[0-9]{1,2}\\.[0-9]{1,3}[-–][0-9]{2}(?:[0-9]{2})?(?![0-9])"_s,
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &assignLinks()
{
    static const QRegularExpression pattern(
        u"(?:https?://|www\\.)[^\\s<>]+|(?:[\\wа-яё-]+\\.)+(?:ru|рф|org|com|net|edu|io|su)(?![\\wа-яё])(?:/[^\\s<>]*)?"_s,
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Applied only to the copy that is checked, so the exported line keeps its own word. The lookahead
// leaves longer words alone.
const QRegularExpression &assignPhones()
{
    static const QRegularExpression pattern(u"телефонах(?![а-яё])"_s, QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Case matters here, so there is no case-insensitive option: "студент" followed by a capitalised
// word is taken as a person's name, while "студент должен" passes. Words wanted in either case
// spell it out letter by letter.
const QRegularExpression &assignPrivate()
{
    static const QRegularExpression pattern(
        u"(?:[Сс]тудент(?:ка|ки|ы|ов)?\\s+[А-ЯЁ][а-яё-]+|[Сс][Нн][Ии][Лл][Сс]|[Пп]аспорт|[Зз]ач[ёе]тк|[Гг]рупповой ответ|[Кк]люч доступа)"_s);
    return pattern;
}

const QRegularExpression &assignLineBreaks()
{
    static const QRegularExpression pattern(u"[\\r\\n]+"_s);
    return pattern;
}

// The fragment's text without the dropped elements, a line break after each block.
QString assignFragmentText(const html::Node &root)
{
    static const html::Selector dropped(u"style,script,iframe,object,embed,svg,form,template,[hidden]");
    static const html::Selector blocks(u"br,p,div,li,tr,h1,h2,h3");
    QString text;
    struct Step {
        const html::Node *node;
        bool leaving;
    };
    // An explicit stack replaces recursion, so deeply nested markup cannot exhaust the call stack.
    // Children are pushed in reverse, which makes the first one come off first and keeps document
    // order.
    std::vector<Step> stack;
    for (auto it = root.children().rbegin(); it != root.children().rend(); ++it)
        stack.push_back({it->get(), false});
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const html::Node &node = *step.node;
        if (step.leaving) {
            text += u'\n';
            continue;
        }
        if (node.isText()) {
            text += node.data();
            continue;
        }
        // Skipping a dropped element skips its whole subtree, because its children are never
        // pushed.
        if (!node.isElement() || dropped.matches(node))
            continue;
        // The leaving step goes under the children and comes off after them. A paragraph with "a"
        // and a bold "b", followed by "c", gives "ab", a line break, then "c".
        if (blocks.matches(node))
            stack.push_back({&node, true});
        for (auto it = node.children().rbegin(); it != node.children().rend(); ++it)
            stack.push_back({it->get(), false});
    }
    return text;
}

// Counts a surrogate pair as one, in step with `assignFirstCodePoints`, so a cut never splits a
// character in two.
qsizetype assignCodePoints(const QString &text)
{
    return text.toUcs4().size();
}

QString assignFirstCodePoints(const QString &text, qsizetype count)
{
    const QList<uint> points = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), std::min(count, points.size()));
}

// Maps a failure to one of four fixed phrases, so the server's own error text does not get into
// the export. A failure without a kind gets the last one.
QString assignProblem(const MoodleFailure &failure)
{
    const std::optional<ApiFailureKind> kind = failure.kind();
    if (kind == ApiFailureKind::forbidden || kind == ApiFailureKind::unauthorized)
        return u"Moodle не предоставил доступ."_s;
    if (kind == ApiFailureKind::timeout)
        return u"Moodle не ответил вовремя."_s;
    if (kind == ApiFailureKind::network || kind == ApiFailureKind::server)
        return u"Ошибка сети или сервера Moodle."_s;
    return u"Не удалось прочитать ответ Moodle."_s;
}

} // namespace

// Returns a reference either into `object` or to one static null, so lookups can be chained
// through missing levels without checks. The reference must not outlive `object`.
const Json &member(const Json &object, const char *name)
{
    static const Json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

std::optional<QString> timestamp(const Json &value)
{
    const std::optional<qint64> seconds = validTime(value);
    if (!seconds)
        return std::nullopt;
    return moscowTime(DateTime::fromMicrosecondsSinceEpoch(*seconds * 1'000'000, true));
}

std::optional<qint64> validTime(const Json &value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    // Tested as unsigned first, since a value above the signed range would turn into a different
    // number when read as qint64.
    if (value.is_number_unsigned() && value.get<quint64>() >= quint64(kYear3000))
        return std::nullopt;
    const qint64 seconds = value.get<qint64>();
    // Zero and negative values count as "not set", so they never show up as a date in 1970.
    if (seconds <= 0 || seconds >= kYear3000)
        return std::nullopt;
    return seconds;
}

// Reads an identifier given as a number or as decimal text, so 15 and " 15 " are equal. Zero and
// negative values pass, and callers check the range themselves. Unsigned values also count as
// integers in the JSON library, hence the separate branch with its overflow check.
std::optional<qint64> id(const Json &value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        if (value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value.get<quint64>());
    }
    if (!value.is_string())
        return std::nullopt;
    bool ok = false;
    const qint64 number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// Prepares a copy for the privacy and label checks, so that a standard's number does not influence
// them. The callers still export the text with its number.
QString withoutGost(const QString &text)
{
    return QString(text).replace(assignGost(), u"ГОСТ"_s);
}

// Cleans a piece of course HTML into one quoted line: markup to text, then line by line with links
// masked and suspicious lines hidden, up to the budget. Gives nothing when there is no text or
// only blank and dash lines.
std::optional<QString> courseText(const Json &value)
{
    std::optional<QString> markup = assignText(value);
    if (!markup || markup->trimmed().isEmpty())
        return std::nullopt;
    // Cut before parsing, so the parser never gets more than its limit.
    if (markup->size() > html::kMaxMarkupLength)
        markup->truncate(html::kMaxMarkupLength);
    const std::unique_ptr<html::Document> fragment = html::parseFragment(*markup);
    const QStringList lines = assignFragmentText(fragment->root()).split(assignLineBreaks(), Qt::SkipEmptyParts);

    QString joined;
    qsizetype used = 0; // code points of `joined`
    bool cut = false;
    bool any = false;
    for (const QString &line : lines) {
        QString chunk = CabinetExport::collapseBlanks(line).trimmed();
        if (chunk.isEmpty() || chunk == u"-"_s || chunk == u"—"_s)
            continue;
        // Links are masked before the checks, so the rest of the line is judged without them.
        chunk.replace(assignLinks(), u"[ссылка скрыта]"_s);
        const QString checked = withoutGost(chunk).replace(assignPhones(), u"устройствах"_s);
        // One hit hides the entire line and not just the matching words, since what surrounds them
        // may identify the person as well.
        if (assignPrivate().match(checked).hasMatch() || !CabinetExport::label(checked, false, 12000))
            chunk = kPrivacyHidden;
        const qsizetype separator = any ? 1 : 0;
        const qsizetype length = assignCodePoints(chunk);
        // With 2000 code points used, a line of 500 leaves 2200 - 2000 - 1 = 199, and its first
        // 199 are added. With 2150 used only 49 are left, so nothing is added. Either way the loop
        // ends and the text is marked as shortened.
        if (used + separator + length > kTextBudget) {
            cut = true;
            const qsizetype left = kTextBudget - used - separator;
            if (left > kSmallestCut) {
                joined += (any ? u" "_s : QString()) + assignFirstCodePoints(chunk, left);
                any = true;
            }
            break;
        }
        joined += (any ? u" "_s : QString()) + chunk;
        used += separator + length;
        any = true;
    }
    if (!any && !cut)
        return std::nullopt;
    return u"«"_s + joined + (cut ? u"…"_s : QString()) + u"»"_s
         + (cut ? u" (сокращено, полный текст в ЭОС)"_s : QString());
}

// A name that is empty, longer than 240 UTF-16 units or not accepted as an academic label gives
// nothing, and the caller turns to its next source.
std::optional<QString> taskName(const Json &value)
{
    const std::optional<QString> text = assignText(value);
    if (!text)
        return std::nullopt;
    const QString cleaned = CabinetExport::collapseBlanks(*text).trimmed();
    if (cleaned.isEmpty() || cleaned.size() > 240 || !CabinetExport::academicLabel(withoutGost(cleaned)))
        return std::nullopt;
    return cleaned;
}

// A grade is visible only if each flag is absent, false, zero or "0". Any other value hides it,
// even an unexpected one such as "false" as text, so doubt is settled in favour of hiding.
bool visibleGrade(const Json &item)
{
    for (const char *flag : {"gradeishidden", "gradehiddenbydate", "gradeisexcluded", "hidden", "ishidden"}) {
        const Json &value = member(item, flag);
        const bool off = value.is_null() || (value.is_boolean() && !value.get<bool>())
                      || (value.is_number() && value.get<double>() == 0) || (value.is_string() && value == "0");
        if (!off)
            return false;
    }
    return true;
}

// Takes only scheme, host and port from `site`, so credentials or a query in it do not reach the
// exported text.
QString assignmentPage(const QUrl &site, qint64 cmid)
{
    QUrl page;
    page.setScheme(site.scheme());
    page.setHost(site.host());
    page.setPort(site.port());
    page.setPath(u"/mod/assign/view.php"_s);
    page.setQuery(u"id="_s + QString::number(cmid));
    return page.toString(QUrl::FullyEncoded);
}

// Collects the teacher's comments from the assignment and from the gradebook, drops repeats, and
// states for each how it relates to the latest submission. The order is assignment comments first,
// then the gradebook's text.
Feedback feedback(const Json &gradebookFeedback, const std::optional<Json> &status,
                  std::optional<qint64> gradebookTime, const Json &submission)
{
    // With a null object `member` returns its static null and not a part of the temporary, so the
    // reference stays valid.
    const Json &given = status ? member(*status, "feedback") : member(Json(), "feedback");
    std::optional<qint64> assignTime;
    std::optional<qint64> gradedAttempt;
    QStringList comments;
    if (given.is_object()) {
        const Json &grade = member(given, "grade");
        assignTime = validTime(member(given, "gradeddate"));
        if (!assignTime)
            assignTime = validTime(member(grade, "timemodified"));
        gradedAttempt = id(member(grade, "attemptnumber"));
        const Json &plugins = member(given, "plugins");
        for (const Json &plugin : plugins.is_array() ? plugins : Json::array()) {
            if (member(plugin, "type") != "comments")
                continue;
            const Json &fields = member(plugin, "editorfields");
            for (const Json &field : fields.is_array() ? fields : Json::array()) {
                // Repeats are found after cleaning, so two comments that differ only in markup
                // appear once.
                const std::optional<QString> text = courseText(member(field, "text"));
                if (text && !comments.contains(*text))
                    comments << *text;
            }
        }
    }
    const std::optional<qint64> currentAttempt = id(member(submission, "attemptnumber"));
    const std::optional<qint64> submittedAt = validTime(member(submission, "timemodified"));

    QStringList texts = comments;
    const std::optional<QString> gradebookText = courseText(gradebookFeedback);
    if (gradebookText && !texts.contains(*gradebookText))
        texts << *gradebookText;

    Feedback result;
    for (const QString &text : std::as_const(texts)) {
        // With no assignment comments and no gradebook time, the gradebook's text is treated as
        // the assignment's and can use its grading time and attempt number.
        const bool fromAssignment = comments.contains(text) || (comments.isEmpty() && !gradebookTime);
        std::optional<qint64> time;
        // An assignment comment without a time of its own borrows the gradebook's only if the
        // gradebook holds the same text.
        if (fromAssignment)
            time = assignTime ? assignTime : (text == gradebookText ? gradebookTime : std::nullopt);
        else
            time = gradebookTime;
        // A comment on attempt 0 while attempt 1 is current belongs to the earlier one, whatever
        // the times say. Negative attempt numbers are ignored.
        const bool earlier = fromAssignment && gradedAttempt && *gradedAttempt >= 0 && currentAttempt
                          && *gradedAttempt < *currentAttempt;
        const bool older = earlier || (time && submittedAt && *time < *submittedAt);
        const std::optional<QString> when = time ? timestamp(Json(*time)) : std::nullopt;
        result.lines << u"  Отзыв преподавателя"_s + (when ? u" ("_s + *when + u")"_s : QString()) + u" — "_s + text;
        if (older) {
            result.lines << (earlier ? u"  Отзыв к предыдущей попытке. Проверка текущей попытки не подтверждена."_s
                                     : u"  Отзыв оставлен до последнего изменения сдачи. Проверка после изменения не подтверждена."_s);
            result.older = true;
        } else {
            // A link to the current version is accepted only if both times are known and the
            // attempt numbers, where both are known for an assignment comment, are equal. A
            // missing time is therefore reported as unconfirmed.
            const bool linked = time && submittedAt
                             && (!fromAssignment || !gradedAttempt || !currentAttempt || *gradedAttempt == *currentAttempt);
            if (!linked)
                result.lines << u"  Связь отзыва с последней версией не подтверждена."_s;
        }
    }
    return result;
}

QStringList assignmentDetails(const Json &assignment, const std::optional<Json> &status, qint64 userId,
                              const Json &gradebookFeedback, std::optional<double> gradebookPoints,
                              std::optional<qint64> gradebookTime, const std::optional<QString> &problem)
{
    const Json &attempt = status ? member(*status, "lastattempt") : member(Json(), "lastattempt");
    const bool hasAttempt = attempt.is_object();
    // A copy and not a reference, because a group submission may replace it below.
    Json submission = member(attempt, "submission");
    const Json &team = member(attempt, "teamsubmission");
    if (submission.is_object()) {
        const std::optional<qint64> owner = id(member(submission, "userid"));
        // A submission of another user means the data does not belong to this session. The
        // exception leaves `loadAssignments` as well, so no partial result is returned. An owner
        // of 0 is let through.
        if (owner && *owner != 0 && *owner != userId)
            throw StaleSessionException::instance();
    }
    const bool isTeam = team.is_object();
    if (isTeam)
        submission = team;
    const bool hasSubmission = submission.is_object();
    const QString state = assignText(member(submission, "status")).value_or(QString());
    const std::optional<QString> change = timestamp(member(submission, "timemodified"));
    // Zero is a real grade. A negative or non-finite number counts as no grade.
    const bool graded = gradebookPoints && std::isfinite(*gradebookPoints) && *gradebookPoints >= 0;
    // Requires that Moodle returned an attempt. Without one, the absence of a submission is not
    // claimed.
    const bool noRecord = hasAttempt && (state == u"new"_s || !hasSubmission);
    const Feedback given = feedback(gradebookFeedback, status, gradebookTime, submission);

    QString stateWord = u"статус не подтверждён"_s;
    if (state == u"submitted"_s)
        stateWord = u"отправлено"_s;
    else if (state == u"draft"_s)
        stateWord = u"черновик"_s;
    else if (state == u"reopened"_s)
        stateWord = u"открыта повторная попытка"_s;
    else if (state == u"new"_s)
        stateWord = u"в Moodle нет записи об отправке"_s;
    // Feedback older than the submission suppresses "graded" and "in marking", since that state
    // may refer to the previous version. Without a grade, a submitted work then reads as not
    // graded yet.
    const Json &grading = member(attempt, "gradingstatus");
    std::optional<QString> check;
    if (grading == "graded" && !given.older)
        check = u"проверено"_s;
    else if ((grading == "inmarking" || grading == "inreview") && !given.older)
        check = u"на проверке"_s;
    else if (state == u"submitted"_s && !graded)
        check = u"оценки пока нет"_s;

    QStringList lines;
    // A failed status request comes first: the submission fields are then empty and would say
    // nothing reliable.
    if (problem)
        lines << u"  Сдача — статус не подтверждён. "_s + *problem;
    else if (noRecord && graded)
        lines << u"  В Moodle нет записи об отправке. Оценка выставлена."_s;
    else if (noRecord)
        lines << u"  В Moodle нет записи об отправке. Необходимость сдачи не подтверждена."_s;
    else
        lines << u"  Сдача"_s + (isTeam ? u" (групповая)"_s : QString()) + u" — "_s + stateWord
                     + (state == u"submitted"_s && change ? u" · изменение "_s + *change : QString())
                     + (check ? u" · "_s + *check : QString());
    if (assignTrue(member(attempt, "locked")))
        lines << u"  Изменения заблокированы в ЭОС."_s;
    const std::optional<QString> extension = timestamp(member(attempt, "extensionduedate"));
    const std::optional<QString> due = timestamp(member(assignment, "duedate"));
    // A personal extension replaces the general due date, so the reader sees one deadline that
    // applies.
    if (extension)
        lines << u"  Индивидуальный срок — "_s + *extension;
    else if (due)
        lines << u"  Срок по заданию — "_s + *due;
    else
        lines << u"  Срок не указан в данных задания."_s;
    const std::optional<QString> cutoff = timestamp(member(assignment, "cutoffdate"));
    // Compared as formatted text, so a closing time that would print the same as the due date is
    // left out.
    if (cutoff && cutoff != due)
        lines << u"  Общее закрытие приёма — "_s + *cutoff;
    lines << given.lines;
    if (const std::optional<QString> intro = courseText(member(assignment, "intro")))
        lines << u"  Условие — "_s + *intro;
    return lines;
}

// Returns the lines keyed by assignment id. It adds problems to `notes`, rewrites names in `items`
// and appends assignments the gradebook lacks. `guard` runs after each wait, before the answer is
// used or a note is written, so work for an ended session can stop there.
QCoro::Task<QHash<qint64, QStringList>> loadAssignments(std::shared_ptr<ElearningApiClient> client, qint64 courseId,
                                                        qint64 userId, std::shared_ptr<QList<Json>> items,
                                                        QString courseName, std::shared_ptr<QStringList> notes,
                                                        Guard guard)
{
    QHash<qint64, QStringList> details;
    const QString prefix = u"«"_s + courseName + u"»"_s;
    QList<Json> assignments;
    try {
        QCoro::Task<MoodleResult<QList<Json>>> asking = client->roomApi<AssignmentApi>().getAssignments({courseId});
        MoodleResult<QList<Json>> answer = co_await asking;
        guard();
        if (answer.isError()) {
            *notes << prefix + u" — не удалось проверить перечень заданий и сроки."_s;
            co_return details;
        }
        assignments = std::move(answer).value();
    } catch (const StaleSessionException &) {
        // Caught ahead of the general handler, so that a changed session ends the export and is
        // not reduced to a note.
        throw;
    } catch (const std::exception &) {
        guard();
        *notes << prefix + u" — не удалось проверить перечень заданий и сроки."_s;
        co_return details;
    }

    // Holds positions and not references, because `items` grows in the loop below. Appending
    // leaves earlier positions valid. If an instance occurs twice, the first item counts.
    QHash<qint64, qsizetype> gradebook; // assignment id → index in items
    for (qsizetype i = 0; i < items->size(); ++i) {
        const Json &item = items->at(i);
        if (member(item, "itemmodule") != "assign")
            continue;
        if (const std::optional<qint64> instance = id(member(item, "iteminstance")); instance && !gradebook.contains(*instance))
            gradebook.insert(*instance, i);
    }
    const std::shared_ptr<MoodleAssignmentApi> api = client->activityApi<MoodleAssignmentApi>();

    QSet<qint64> done;
    for (const Json &assignment : std::as_const(assignments)) {
        const std::optional<qint64> assignId = id(member(assignment, "id"));
        if (!assignId || *assignId < 1 || done.contains(*assignId))
            continue;
        const Json &course = member(assignment, "course");
        // A missing course is accepted, since only this course was asked for. A different or
        // unreadable one is skipped.
        if (!course.is_null() && id(course) != courseId)
            continue;
        if (assignFalseOrZero(member(assignment, "visible")) || assignFalseOrZero(member(assignment, "uservisible")))
            continue;
        const qsizetype index = gradebook.value(*assignId, -1);
        // A hidden grade leaves out the whole assignment, because its status and feedback could
        // give the grade away.
        if (index >= 0 && !visibleGrade(items->at(index)))
            continue;
        // Marked only after the filters, so a skipped entry does not block a later usable one with
        // the same id.
        done.insert(*assignId);

        std::optional<QString> name = taskName(member(assignment, "name"));
        if (!name && index >= 0)
            name = taskName(member(items->at(index), "itemname"));
        const QString shown = name.value_or(kUnnamedTask);
        // Written back so that the gradebook item and the notes call the assignment by the same
        // name.
        if (index >= 0)
            (*items)[index]["itemname"] = shown.toStdString();

        const std::optional<qint64> ownCmid = id(member(assignment, "cmid"));
        const std::optional<qint64> itemCmid = index >= 0 ? id(member(items->at(index), "cmid")) : std::nullopt;
        std::optional<qint64> cmid;
        const bool own = ownCmid && *ownCmid >= 1;
        const bool fromItem = itemCmid && *itemCmid >= 1;
        // Two valid but different ids give no address, since either could be wrong. 15 and 15 give
        // 15, 15 and none give 15, 15 and 18 give nothing.
        if (!(own && fromItem && *ownCmid != *itemCmid))
            cmid = own ? ownCmid : fromItem ? itemCmid : std::nullopt;
        const std::optional<QString> address =
            cmid ? std::optional<QString>(assignmentPage(client->site(), *cmid)) : std::nullopt;

        std::optional<Json> status;
        std::optional<QString> problem;
        // At most two requests, the second only after a retryable failure. An answer with warnings
        // or without an attempt is final and leaves `status` empty with the reason in `problem`.
        for (int attempt = 0; attempt < 2; ++attempt) {
            guard();
            std::optional<MoodleFailure> failure;
            try {
                QCoro::Task<MoodleResult<Json>> reading = api->getSubmissionStatus(*assignId);
                MoodleResult<Json> read = co_await reading;
                guard();
                if (read.isOk()) {
                    const Json &warnings = member(read.value(), "warnings");
                    if (warnings.is_array() && !warnings.empty())
                        problem = u"Moodle вернул предупреждение."_s;
                    else if (!member(read.value(), "lastattempt").is_object())
                        problem = u"Moodle не вернул данные последней попытки."_s;
                    else
                        status = std::move(read).value();
                    break;
                }
                failure = read.error();
            } catch (const StaleSessionException &) {
                throw;
            } catch (const std::exception &error) {
                // Exceptions become the same failure type as returned errors, so one retry rule
                // serves both.
                failure = MoodleFailure(ApiFailure::fromException(error));
            }
            guard();
            if (attempt == 0 && failure->isRetryable())
                continue;
            problem = assignProblem(*failure);
            break;
        }
        if (problem)
            *notes << prefix + u" · "_s + shown + u" — "_s + *problem;
        if (!address)
            *notes << prefix + u" · "_s + shown + u" — идентификатор страницы задания не подтверждён."_s;

        Json item;
        if (index >= 0) {
            item = items->at(index);
        } else {
            // An assignment missing from the gradebook gets an item of its own with a marker. It
            // carries no grade or feedback, so the calls below read those as absent.
            item = Json{{"itemmodule", "assign"}, {"iteminstance", *assignId}, {"itemname", shown.toStdString()},
                        {"outsideGradebook", true}};
            items->append(item);
        }
        QStringList lines;
        if (address)
            lines << u"  Задание в ЭОС — "_s + *address;
        lines << assignmentDetails(assignment, status, userId, member(item, "feedback"),
                                   assignNumber(member(item, "graderaw")),
                                   validTime(member(item, "gradedategraded")), problem);
        // The key equals the item's `iteminstance`, which lets the caller find the lines for each
        // gradebook item.
        details.insert(*assignId, lines);
    }
    co_return details;
}

} // namespace kelmor::moodle_export
