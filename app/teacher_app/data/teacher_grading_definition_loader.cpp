/*
 * Asks Moodle how the submissions of one assignment are graded and turns the answers into a
 * checked TeacherGradingDefinition. load checks the ids and starts run, which makes up to two
 * calls: moduleMethod reads the grading method from the first answer, definitionOf the criteria
 * from the second. Situations Moodle can plainly report, such as simple grading or a draft, become
 * definitions in a state other than ready with a message, while malformed or mismatched answers
 * become failures. During parsing, one AnswerReader holds the first failure and DefinitionText
 * shares it, so several values can be read before the result is checked.
 */
#include "teacher_app/data/teacher_grading_definition_loader.h"

#include "core/html/html.h"
#include "core/html/selector.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace kelmor::teacher {

namespace {

using Method = TeacherGradingMethod;
using State = TeacherGradingDefinitionState;

const QString kModuleFunction = QStringLiteral("core_course_get_course_module");
const QString kDefinitionsFunction = QStringLiteral("core_grading_get_definitions");
const QString kIncompleteCriteria = QStringLiteral("Moodle вернул неполные критерии оценивания. Откройте задание на сайте.");
const QString kWarned = QStringLiteral("Moodle не разрешил прочитать критерии. Проверьте доступ на сайте.");
const QString kOnSite = QStringLiteral("Содержимое доступно на сайте Moodle.");
const QString kMediaOnSite = QStringLiteral("\n\nИзображения и другие вложения доступны в Moodle.");

// Bounds the definitions of an area as well as the areas themselves.
constexpr int kMaxAreas = 16;
constexpr int kMaxWarnings = 256;
// The largest modification time accepted. Multiplied by 1000000 for microseconds it gives 8.64e18,
// which still fits a qint64, whose maximum is about 9.22e18.
constexpr qint64 kMaxSeconds = 8640000000000;

ApiFailure incomplete()
{
    return ApiFailure(ApiFailureKind::contract, kIncompleteCriteria);
}

// Reads one answer; the first malformed value leaves its failure and every later read
// gives an empty value.
class AnswerReader {
public:
    bool ok() const { return !m_failure; }
    // Gives the general failure when none was recorded, so the result can be returned without
    // checking first.
    TeacherFailure failure() const { return m_failure ? *m_failure : TeacherFailure(incomplete()); }
    void fail() { fail(incomplete()); }
    // Keeps the first failure and ignores later ones. The readers below call fail() even when they
    // were skipped because of an earlier failure, which therefore stays the one reported.
    void fail(TeacherFailure failure)
    {
        if (!m_failure)
            m_failure = std::move(failure);
    }

    // Copies the elements out, so the result does not depend on the answer's lifetime. A list
    // longer than max fails instead of being cut short. An empty list is fine, a missing one is
    // not; callers with an optional list test for null beforehand.
    std::vector<Json> list(const Json *value, std::size_t max)
    {
        if (!ok() || !value || !value->is_array() || value->size() > max) {
            fail();
            return {};
        }
        return std::vector<Json>(value->begin(), value->end());
    }
    // On failure gives an empty object, in which later lookups find nothing, so reading can run on
    // to the caller's next check.
    Json map(const Json *value)
    {
        if (!ok() || !value || !value->is_object()) {
            fail();
            return Json::object();
        }
        return *value;
    }
    // Integers are accepted as scores, numbers inside a text such as "10" are not.
    double score(const Json *value)
    {
        if (!ok() || !value || !value->is_number() || !std::isfinite(value->get<double>())) {
            fail();
            return 0;
        }
        return value->get<double>();
    }
    // Refuses 5.0 and "5", and unsigned values that would turn negative as qint64. The 0 returned
    // on failure can look like real data, so check ok() before relying on it.
    qint64 integer(const Json *value)
    {
        if (!ok() || !value || !value->is_number_integer()
            || (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))) {
            fail();
            return 0;
        }
        return value->get<qint64>();
    }
    QString text(const Json *value)
    {
        if (!ok() || !value || !value->is_string()) {
            fail();
            return {};
        }
        return json::toQString(value->get_ref<const std::string &>());
    }
    // One warning is enough to refuse the answer as forbidden. It has to run before the other
    // reads: an answer with a warning may lack its data, and the resulting contract failure would
    // then hide the refusal. The "warnings" list itself is required, though it may be empty.
    void warnings(const Json &answer)
    {
        // The local variable hides the method of the same name, hence this->.
        const std::vector<Json> list = this->list(member(answer, "warnings"), kMaxWarnings);
        if (ok() && !list.empty())
            fail(ApiFailure(ApiFailureKind::forbidden, kWarned));
    }
    // Maps with a distinct integer "id" of at least 1 and an integer "sortorder", sorted by
    // "sortorder", then "id".
    std::vector<Json> sorted(std::vector<Json> rows)
    {
        QSet<qint64> ids;
        std::vector<std::tuple<qint64, qint64, Json>> keyed;
        for (const Json &row : rows) {
            const Json entry = map(&row);
            const qint64 id = integer(member(entry, "id"));
            const qint64 order = integer(member(entry, "sortorder"));
            // Has to come before the id is used, since a failed read gives 0 and the loop would go
            // on with made-up values.
            if (!ok())
                return {};
            if (id < 1 || ids.contains(id)) {
                fail();
                return {};
            }
            ids.insert(id);
            keyed.emplace_back(order, id, entry);
        }
        // Only order and id are compared, never the JSON. Rows given as (order 2, id 7), (1, 9),
        // (1, 4) come out with ids 4, 9, 7. As ids are distinct, no two rows tie.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
            return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
        });
        std::vector<Json> out;
        for (auto &entry : keyed)
            out.push_back(std::move(std::get<2>(entry)));
        return out;
    }

    // Gives null for a missing key and for a value that is not an object. The pointer leads into
    // the object passed in, so callers keep that object in a named variable while they use it.
    static const Json *member(const Json &object, const std::string &key)
    {
        if (!object.is_object())
            return nullptr;
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

private:
    std::optional<TeacherFailure> m_failure;
};

// The text budget of one load.
class DefinitionText {
public:
    // Holds a reference to the reader, which has to outlive it. An instance counts the texts of
    // one definition, so it is created once and not once per criterion.
    explicit DefinitionText(AnswerReader &reader) : m_reader(reader) {}

    // The budget is counted on the text as received, before cleaning, so markup counts too.
    // TeacherGradingDefinition::create later counts the finished texts, which can be longer where
    // htmlText adds a sentence.
    QString plain(const Json *value)
    {
        const QString text = m_reader.text(value);
        if (!m_reader.ok())
            return {};
        m_total += text.size();
        if (text.size() > TeacherGradingDefinition::kMaxText || m_total > TeacherGradingDefinition::kMaxTotalText) {
            m_reader.fail();
            return {};
        }
        return TeacherGradingDefinitionLoader::clean(text);
    }
    // Reads a text together with its format, found under the same key with "format" added:
    // "description" needs an integer "descriptionformat". When the text is missing or null the
    // result is empty and the format is not asked for.
    QString field(const Json &map, const std::string &key)
    {
        const Json *value = AnswerReader::member(map, key);
        if (!value || value->is_null())
            return {};
        const QString text = plain(value);
        const qint64 format = m_reader.integer(AnswerReader::member(map, key + "format"));
        if (!m_reader.ok())
            return {};
        // Formats 0 and 1 are turned from HTML into text further down, 2 and 4 are kept as cleaned
        // text. Another number, for example 3, fails the load instead of showing a text in a form
        // this code does not handle.
        if (format != 0 && format != 1 && format != 2 && format != 4) {
            m_reader.fail();
            return {};
        }
        if (format == 2 || format == 4 || text.isEmpty())
            return text;
        return TeacherGradingDefinitionLoader::htmlText(text);
    }
    // For texts that come without a format member; they are treated as HTML. Unlike field(), a
    // missing or null value is a failure.
    QString label(const Json *value)
    {
        const QString text = plain(value);
        return m_reader.ok() ? TeacherGradingDefinitionLoader::htmlText(text) : QString();
    }

private:
    AnswerReader &m_reader;
    qsizetype m_total = 0;
};

// Builds the definitions that have no criteria. It serves states other than ready: create would
// refuse a ready one for lack of an id and criteria. The assignment's three ids have to be above
// zero, which load makes sure of.
TeacherResult<TeacherGradingDefinition> stateOf(const TeachingAssignment &assignment, State state, QString message,
                                                Method method = Method::unknown)
{
    TeacherGradingDefinition::Fields fields;
    fields.courseId = assignment.course;
    fields.assignmentId = assignment.id;
    fields.moduleId = assignment.cmid;
    fields.method = method;
    fields.state = state;
    fields.message = std::move(message);
    return TeacherGradingDefinition::create(std::move(fields));
}

// An empty name is Moodle's form for grading without an advanced method. Other names than the two
// handled here become unsupported, which leads to a message and not to a failure.
Method methodNamed(const QString &name)
{
    if (name.isEmpty())
        return Method::simple;
    if (name == u"rubric")
        return Method::rubric;
    if (name == u"guide")
        return Method::guide;
    return Method::unsupported;
}

const QString kSimple = QStringLiteral("Для этого задания используется простая оценка: отдельной рубрики или критериев нет.");

} // namespace

ApiFailure teacherGradingDefinitionModuleDenied()
{
    return ApiFailure(ApiFailureKind::forbidden, QStringLiteral("Доступ к заданию Moodle больше не подтверждён."));
}

// Recognises the failure by comparing it with a freshly made one, so code that raises it has to
// take it from teacherGradingDefinitionModuleDenied() instead of building its own.
bool isTeacherGradingDefinitionModuleDenied(const TeacherFailure &failure)
{
    return failure.isApiFailure() && failure.apiFailure() == teacherGradingDefinitionModuleDenied();
}

TeacherGradingDefinitionLoader::TeacherGradingDefinitionLoader(Supports supports, CallMoodle callMoodle)
    : m_supports(std::move(supports))
    , m_callMoodle(std::move(callMoodle))
{
}

// Drops control characters but keeps tab, line feed and carriage return, then brings line breaks
// to one form and trims.
QString TeacherGradingDefinitionLoader::clean(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = (u <= 0x08) || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
        // These characters change the display direction of the text around them, so a title could
        // appear in another order than it is stored.
        const bool direction = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (!control && !direction)
            out.append(c);
    }
    // The pair has to be replaced before the single character, or each "\r\n" would become two
    // breaks. "a\r\nb\rc" becomes "a\nb\nc".
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out.trimmed();
}

QString TeacherGradingDefinitionLoader::htmlText(QStringView text)
{
    static const QStringList media{QStringLiteral("img"),    QStringLiteral("video"),  QStringLiteral("audio"),
                                   QStringLiteral("iframe"), QStringLiteral("object"), QStringLiteral("embed"),
                                   QStringLiteral("svg"),    QStringLiteral("canvas")};
    // iframe and object are also in the media list: they count as media, yet their content is not
    // taken as text.
    static const QStringList dropped{QStringLiteral("script"), QStringLiteral("style"),  QStringLiteral("template"),
                                     QStringLiteral("iframe"), QStringLiteral("object"), QStringLiteral("noscript")};
    static const QStringList blocks{QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("li"),
                                    QStringLiteral("tr"), QStringLiteral("h1"),  QStringLiteral("h2"),
                                    QStringLiteral("h3"), QStringLiteral("h4"),  QStringLiteral("h5"),
                                    QStringLiteral("h6"), QStringLiteral("blockquote")};
    static const html::Selector mediaSelector(QStringLiteral("img, video, audio, iframe, object, embed, svg, canvas"));
    if (text.isEmpty())
        return QString();
    // The stack below holds plain pointers to nodes of this document, so it has to stay alive
    // until the walk ends.
    const std::unique_ptr<html::Document> document = html::parseFragment(text.left(TeacherGradingDefinition::kMaxText));

    // One walk without recursion: media counted, dropped elements skipped with their
    // content, a line break at every <br> and after every block.
    int mediaCount = 0;
    QString raw;
    // A node whose children are being visited, and the index of the child to take next. The stack
    // is the path from the root to the current place, so deep nesting uses heap memory and not the
    // call stack.
    struct Step {
        const html::Node *node;
        std::size_t next;
    };
    std::vector<Step> stack{{&document->root(), 0}};
    while (!stack.empty()) {
        Step &top = stack.back();
        // The children of this node are done. A block adds its break here, after its content:
        // "<p>a</p><p>b</p>" gives "a\nb\n".
        if (top.next >= top.node->children().size()) {
            if (top.node->isElement() && blocks.contains(top.node->tagName()))
                raw.append(u'\n');
            stack.pop_back();
            continue;
        }
        // The index moves on now because the push further down may move the stack's storage and
        // leave top dangling.
        const html::Node *child = top.node->children()[top.next++].get();
        if (child->isText()) {
            raw.append(child->data());
            continue;
        }
        if (!child->isElement())
            continue;
        // Media elements outside the dropped list, such as video, are counted and still walked, so
        // text inside them is kept.
        const bool isMedia = media.contains(child->tagName());
        if (isMedia)
            ++mediaCount;
        if (dropped.contains(child->tagName())) {
            // Media inside a dropped element still count.
            mediaCount += int(child->querySelectorAll(mediaSelector).size());
            continue;
        }
        if (child->tagName() == u"br") {
            raw.append(u'\n');
            continue;
        }
        stack.push_back({child, 0});
    }

    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    static const QRegularExpression aroundBreaks(QStringLiteral(" ?\\n ?"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    // Cleaned again after parsing, since a character reference in the HTML can decode to a control
    // or direction character that was not visible in the source.
    QString result = clean(raw);
    // The order of these steps matters. Non-breaking spaces become plain ones so that runs
    // collapse to one space, the next step removes that one space beside a break, and only then do
    // breaks stand next to each other for the last step. "a \n\n \n b" becomes "a\n\n\nb" and then
    // "a\n\nb".
    result.replace(QChar(0x00A0), u' ');
    result.replace(blanks, QStringLiteral(" "));
    result.replace(aroundBreaks, QStringLiteral("\n"));
    result.replace(manyBreaks, QStringLiteral("\n\n"));
    result = result.trimmed();
    // The input was not empty but left no text, for example a lone image. The reader is pointed to
    // the site, without the additional sentence about attachments.
    if (result.isEmpty())
        return kOnSite;
    if (mediaCount > 0)
        result += kMediaOnSite;
    return result;
}

// The result has three meanings: no value when the answer does not state the method, an empty text
// for simple grading, otherwise the method's name. run and definitionOf treat these differently,
// so an empty text must not be folded into no value.
TeacherResult<std::optional<QString>> TeacherGradingDefinitionLoader::moduleMethod(const TeachingAssignment &assignment,
                                                                                   const Json &answer)
{
    using R = TeacherResult<std::optional<QString>>;
    AnswerReader r;
    r.warnings(answer);
    if (!r.ok())
        return R::fail(r.failure());
    const Json cm = r.map(AnswerReader::member(answer, "cm"));
    const qint64 id = r.integer(AnswerReader::member(cm, "id"));
    const qint64 course = r.integer(AnswerReader::member(cm, "course"));
    const qint64 instance = r.integer(AnswerReader::member(cm, "instance"));
    const QString modname = r.text(AnswerReader::member(cm, "modname"));
    // The answer has to describe the very assignment asked for; a different course, instance or
    // module type is refused.
    if (!r.ok() || id != assignment.cmid || course != assignment.course || instance != assignment.id
        || modname != u"assign")
        return R::fail(incomplete());
    const Json *advanced = AnswerReader::member(cm, "advancedgrading");
    if (!advanced || advanced->is_null())
        return R::ok(std::nullopt);
    std::vector<Json> submissions;
    // Rows for other areas are passed over. Exactly one row has to be for submissions, so an empty
    // list fails, whereas a missing or null list was accepted above as not stated.
    for (const Json &row : r.list(advanced, kMaxAreas)) {
        const Json entry = r.map(&row);
        const Json *area = AnswerReader::member(entry, "area");
        if (r.ok() && area && area->is_string() && area->get_ref<const std::string &>() == "submissions")
            submissions.push_back(entry);
    }
    if (!r.ok() || submissions.size() != 1)
        return R::fail(incomplete());
    const QString method = r.text(AnswerReader::member(submissions.front(), "method"));
    if (!r.ok())
        return R::fail(incomplete());
    return R::ok(method);
}

// Works in stages: the area has to belong to the assignment, then the method and the definition's
// status may end the reading with a message, and only a finished rubric or guide has its criteria
// read.
TeacherResult<TeacherGradingDefinition> TeacherGradingDefinitionLoader::definitionOf(
    const TeachingAssignment &assignment, const std::optional<QString> &moduleMethod, const Json &answer)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    AnswerReader r;
    r.warnings(answer);
    if (!r.ok())
        return R::fail(r.failure());
    const std::vector<Json> areas = r.list(AnswerReader::member(answer, "areas"), kMaxAreas);
    if (!r.ok() || areas.size() != 1)
        return R::fail(incomplete());
    const Json area = r.map(&areas.front());
    const qint64 cmid = r.integer(AnswerReader::member(area, "cmid"));
    const QString component = r.text(AnswerReader::member(area, "component"));
    const QString areaName = r.text(AnswerReader::member(area, "areaname"));
    const qint64 context = r.integer(AnswerReader::member(area, "contextid"));
    const QString active = r.text(AnswerReader::member(area, "activemethod"));
    // When the first answer named a method, the second has to agree. If it said "rubric" and the
    // active method is now "guide", the load fails instead of mixing two settings. With no method
    // stated, the active one is taken as it is.
    if (!r.ok() || cmid != assignment.cmid || component != u"mod_assign" || areaName != u"submissions" || context <= 0
        || (moduleMethod && *moduleMethod != active))
        return R::fail(incomplete());

    const Method method = methodNamed(active);
    if (method == Method::simple)
        return stateOf(assignment, State::simple, kSimple, Method::simple);
    if (method == Method::unsupported)
        return stateOf(assignment, State::unsupported, QStringLiteral("Этот метод оценивания доступен на сайте Moodle."),
                       Method::unsupported);

    const std::vector<Json> definitions = r.list(AnswerReader::member(area, "definitions"), kMaxAreas);
    if (!r.ok())
        return R::fail(r.failure());
    // No definition is an expected situation and gives a state with a message; more than one
    // leaves it unclear which applies and is a failure.
    if (definitions.empty())
        return stateOf(assignment, State::unavailable,
                       QStringLiteral("Moodle не предоставил определение критериев. Проверьте его на сайте."), method);
    if (definitions.size() > 1)
        return R::fail(incomplete());
    const Json definition = r.map(&definitions.front());
    const QString definitionMethod = r.text(AnswerReader::member(definition, "method"));
    const qint64 definitionId = r.integer(AnswerReader::member(definition, "id"));
    const qint64 status = r.integer(AnswerReader::member(definition, "status"));
    if (!r.ok() || definitionMethod != active || definitionId <= 0)
        return R::fail(incomplete());
    // Decided before the criteria are read, so an unfinished definition with missing or odd
    // criteria still gives the draft message. Past this point only status 20 goes on.
    if (status == 0 || status == 10)
        return stateOf(assignment, State::draft,
                       QStringLiteral("Критерии ещё не готовы к использованию. Завершите настройку в Moodle."), method);
    if (status != 20)
        return R::fail(incomplete());

    // One budget for the name, description, criteria, levels and comments together.
    DefinitionText texts(r);
    TeacherGradingDefinition::Fields fields;
    fields.courseId = assignment.course;
    fields.assignmentId = assignment.id;
    fields.moduleId = assignment.cmid;
    fields.method = method;
    fields.state = State::ready;
    fields.definitionId = definitionId;
    fields.name = texts.label(AnswerReader::member(definition, "name"));
    fields.description = texts.field(definition, "description");
    // The method's name also forms the keys: for "rubric" the rows are at
    // definition["rubric"]["rubric_criteria"], for "guide" at
    // definition["guide"]["guide_criteria"].
    const std::string key = active.toStdString();
    const Json form = r.map(AnswerReader::member(definition, key));
    const std::vector<Json> rows =
        r.sorted(r.list(AnswerReader::member(form, key + "_criteria"), TeacherGradingDefinition::kMaxCriteria));
    // Also catches a failure from the name and description read above.
    if (!r.ok() || rows.empty())
        return R::fail(incomplete());
    // Counts in sorted order from 1, so the titles made from it follow the order in which the
    // criteria are shown.
    int n = 0;
    for (const Json &row : rows) {
        ++n;
        TeacherGradingCriterion::Fields criterion;
        criterion.id = r.integer(AnswerReader::member(row, "id"));
        criterion.description = texts.field(row, "description");
        const QString numbered = QStringLiteral("Критерий ") + QString::number(n);
        if (method == Method::rubric) {
            // Levels stay in the order of the answer; unlike the criteria they are not sorted.
            for (const Json &entry : r.list(AnswerReader::member(row, "levels"), TeacherGradingCriterion::kMaxLevels)) {
                const Json level = r.map(&entry);
                const qint64 levelId = r.integer(AnswerReader::member(level, "id"));
                const double score = r.score(AnswerReader::member(level, "score"));
                const QString description = texts.field(level, "definition");
                // Checked before the level is made, because a failed read leaves zeros and create
                // would then report an invalid level instead of the real cause.
                if (!r.ok())
                    return R::fail(r.failure());
                TeacherResult<TeacherRubricLevel> made = TeacherRubricLevel::create(levelId, score, description);
                if (made.isError())
                    return R::fail(made.error());
                criterion.levels.push_back(made.value());
            }
            // Rubric rows get a numbered title, such as "Критерий 2", because a criterion without
            // a title is refused.
            criterion.title = numbered;
        } else {
            // "shortname" has to be present but may be empty, and then the numbered title takes
            // its place.
            const QString title = texts.label(AnswerReader::member(row, "shortname"));
            criterion.markerDescription = texts.field(row, "descriptionmarkers");
            criterion.maxScore = r.score(AnswerReader::member(row, "maxscore"));
            criterion.title = title.isEmpty() ? numbered : title;
        }
        if (!r.ok())
            return R::fail(r.failure());
        TeacherResult<TeacherGradingCriterion> made = TeacherGradingCriterion::create(std::move(criterion));
        if (made.isError())
            return R::fail(made.error());
        fields.criteria.push_back(made.value());
    }
    // The comments are optional, so a missing or null list is fine. Once present, they are ordered
    // like the criteria, and those left without text are dropped. A failure in this loop is caught
    // by the check after the modification time.
    if (method == Method::guide) {
        const Json *comments = AnswerReader::member(form, "guide_comments");
        if (comments && !comments->is_null()) {
            for (const Json &comment : r.sorted(r.list(comments, TeacherGradingDefinition::kMaxComments))) {
                const QString text = texts.field(comment, "description");
                if (!text.isEmpty())
                    fields.frequentComments.append(text);
            }
        }
    }
    const qint64 modified = r.integer(AnswerReader::member(definition, "timemodified"));
    if (!r.ok() || modified < 0 || modified > kMaxSeconds)
        return R::fail(incomplete());
    // Seconds become microseconds: 1700000000 turns into 1700000000000000. The range check above
    // keeps the product from overflowing.
    fields.modifiedAt = DateTime::fromMicrosecondsSinceEpoch(modified * 1000000, true);
    return TeacherGradingDefinition::create(std::move(fields));
}

// The assignment is taken by value, so the coroutine owns it while suspended. The loader itself is
// not copied and has to live until the task ends, as run uses its members after waiting.
QCoro::Task<TeacherResult<TeacherGradingDefinition>> TeacherGradingDefinitionLoader::load(TeachingAssignment assignment)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    if (assignment.id <= 0 || assignment.course <= 0 || assignment.cmid <= 0)
        co_return R::fail(ApiFailure(ApiFailureKind::validation,
                                     QStringLiteral("Не удалось определить задание Moodle. Обновите список заданий.")));
    QCoro::Task<R> running = run(assignment);
    R result = co_await std::move(running);
    // Parsing failures of the local kinds format, type and argument mean here that Moodle's answer
    // did not fit the records, so they are reported as incomplete criteria. Other local failures
    // and API failures pass unchanged.
    if (result.isError() && result.error().isLocal()) {
        const auto kind = result.error().local().kind;
        if (kind == TeacherLocalError::Kind::format || kind == TeacherLocalError::Kind::type
            || kind == TeacherLocalError::Kind::argument)
            co_return R::fail(incomplete());
    }
    co_return result;
}

// Each step may end the load early: an unsupported function gives an unavailable state, and simple
// grading needs no second call.
QCoro::Task<TeacherResult<TeacherGradingDefinition>> TeacherGradingDefinitionLoader::run(TeachingAssignment assignment)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    if (!m_supports(kModuleFunction))
        co_return stateOf(assignment, State::unavailable,
                          QStringLiteral("Moodle не предоставляет сведения о методе оценивания. Откройте задание на сайте."));
    QCoro::Task<TeacherResult<Json>> readingModule =
        m_callMoodle(kModuleFunction, MoodleParams{{QStringLiteral("cmid"), QString::number(assignment.cmid)}});
    const TeacherResult<Json> moduleAnswer = co_await std::move(readingModule);
    // Used for the module call and for the reading of its answer, so a refusal by Moodle and a
    // warning inside the answer both become the module-denied failure. A refusal of the
    // definitions call is passed on as it is, since it says nothing about access to the module.
    const auto denied = [](const TeacherFailure &failure) {
        return failure.isApiFailure() && failure.apiFailure().kind() == ApiFailureKind::forbidden;
    };
    if (moduleAnswer.isError())
        co_return R::fail(denied(moduleAnswer.error()) ? TeacherFailure(teacherGradingDefinitionModuleDenied())
                                                       : moduleAnswer.error());
    const TeacherResult<std::optional<QString>> method = moduleMethod(assignment, moduleAnswer.value());
    if (method.isError())
        co_return R::fail(denied(method.error()) ? TeacherFailure(teacherGradingDefinitionModuleDenied()) : method.error());
    if (method.value() && method.value()->isEmpty())
        co_return stateOf(assignment, State::simple, kSimple, Method::simple);
    // The method is still filled in when the first answer named it, so the screen can tell a
    // rubric from an unknown method even without criteria.
    if (!m_supports(kDefinitionsFunction))
        co_return stateOf(assignment, State::unavailable,
                          QStringLiteral("Мобильный сервис Moodle не предоставляет критерии. Они доступны на сайте Moodle."),
                          method.value() ? methodNamed(*method.value()) : Method::unknown);
    // One module and one area are requested, which is why definitionOf accepts exactly one area in
    // the answer.
    QCoro::Task<TeacherResult<Json>> readingDefinitions = m_callMoodle(
        kDefinitionsFunction, MoodleParams{{QStringLiteral("cmids[0]"), QString::number(assignment.cmid)},
                                           {QStringLiteral("areaname"), QStringLiteral("submissions")},
                                           {QStringLiteral("activeonly"), QStringLiteral("1")},
                                           {QStringLiteral("moodlewssettingfilter"), QStringLiteral("0")},
                                           {QStringLiteral("moodlewssettingfileurl"), QStringLiteral("0")}});
    const TeacherResult<Json> definitions = co_await std::move(readingDefinitions);
    if (definitions.isError())
        co_return R::fail(definitions.error());
    co_return definitionOf(assignment, method.value(), definitions.value());
}

} // namespace kelmor::teacher
