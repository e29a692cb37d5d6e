// The readers of the live grading read's replies: a GradingRead takes the six answers one
// by one and records, besides the context, every value that decides whether the attempt
// may be graded here. Anything that makes grading from the application unsafe is a block
// reason (the first one met is kept); a reply whose structure does not fit, or that lies
// beyond the replies' bounds, is the contract failure.

#include "teacher_app/data/teacher_grading_read.h"

#include "teacher_app/data/teacher_grade_draft.h"
#include "teacher_app/data/teacher_live_replies.h"
#include "teacher_app/data/teacher_live_support.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace kelmor::teacher {

using namespace live_support;

namespace grading_read {

namespace {

TeacherFailure contract()
{
    return ApiFailure(ApiFailureKind::contract, kContract);
}

// An integer member equal to `expected`.
bool integerIs(const Json &object, const char *key, qint64 expected)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() && it->get<qint64>() == expected;
}

bool textIs(const Json &object, const char *key, const char *expected)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string &>() == expected;
}

// The member as received, null when absent.
Json memberOrNull(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

// A key the object lacks is written as null rather than left out, so a part has the same keys for
// every reply and a vanished value still changes the fingerprint.
Json pick(const Json &object, std::initializer_list<const char *> keys)
{
    Json picked = Json::object();
    for (const char *key : keys)
        picked[key] = memberOrNull(object, key);
    return picked;
}

bool isObjectList(const Json &value)
{
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &v) { return v.is_object(); });
}

// The fingerprint is the dumped JSON text itself, not a hash of it. Whatever has to be noticed
// between two reads must therefore be part of the dumped value.
QString fingerprintOf(const Json &value)
{
    return QString::fromUtf8(json::dump(value));
}

} // namespace

// Reads a grade sent as a number, a decimal string or null. An empty optional inside a success
// means "not graded": null gives it and so does -1, so "-1.00000" and null end up the same. Text
// that is no decimal number is a format failure; other types, values below -1 and values outside
// the double range are contract failures.
TeacherResult<std::optional<double>> rawGrade(const Json &value)
{
    using R = TeacherResult<std::optional<double>>;
    double grade = 0;
    if (value.is_null())
        return R::ok(std::nullopt);
    if (value.is_number()) {
        grade = value.get<double>();
    } else if (value.is_string()) {
        static const QRegularExpression decimal(QStringLiteral("^[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?$"));
        const QString text = json::toQString(value.get_ref<const std::string &>()).trimmed();
        if (!decimal.match(text).hasMatch())
            return R::fail(TeacherFailure::format(QStringLiteral("Оценка Moodle не является числом: ") + text));
        bool ok = false;
        grade = text.toDouble(&ok);
        if (!ok)
            return R::fail(contract()); // beyond the range of a double
    } else {
        return R::fail(contract());
    }
    if (!std::isfinite(grade) || grade < -1)
        return R::fail(contract());
    if (grade == -1)
        return R::ok(std::nullopt);
    return R::ok(grade);
}

// Turns stored feedback into plain text, or returns nothing when that would lose something: an
// unknown format, a reference to an embedded file, or a tag other than a bare p or br. Format 2
// only gets normalised; formats 0 and 1 go through the tag and entity steps below.
std::optional<QString> plainGradeFeedback(const QString &text, qint64 format)
{
    if (format < 0 || format > 2)
        return std::nullopt;
    if (text.contains(QStringLiteral("@@PLUGINFILE@@")))
        return std::nullopt;
    if (format == 2)
        return normalizeTeacherGradeComment(text);

    // Tags pass only without attributes, so a p with a class makes the whole text unconvertible.
    // An opening bracket that is never closed is no match and stays as ordinary text.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression allowed(QStringLiteral("^</?p\\s*>$|^<br\\s*/?>$"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        if (!allowed.match(it.next().captured()).hasMatch())
            return std::nullopt;
    }
    // Each br and each closing p becomes a line break, and opening p tags vanish: two paragraphs
    // "a" and "b" turn into "a", break, "b", break before the text is normalised.
    static const QRegularExpression lineEnd(QStringLiteral("<br\\s*/?>|</p\\s*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression paragraph(QStringLiteral("<p\\s*>"), QRegularExpression::CaseInsensitiveOption);
    QString plain = text;
    plain.replace(lineEnd, QStringLiteral("\n"));
    plain.remove(paragraph);

    // Entities are decoded after the tags are gone, so an escaped bracket is not taken for a tag.
    // The single pass does not look at its own output: "&amp;lt;" becomes "&lt;" and stays so.
    // Names outside this list remain as written.
    static const QRegularExpression entity(QStringLiteral("&(?:amp|lt|gt|quot|apos|nbsp|#\\d+|#x[0-9a-fA-F]+);"));
    QString decoded;
    decoded.reserve(plain.size());
    qsizetype from = 0;
    for (auto it = entity.globalMatch(plain); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        decoded += QStringView(plain).mid(from, match.capturedStart() - from);
        from = match.capturedEnd();
        const QString name = match.captured();
        if (name == QStringLiteral("&amp;"))
            decoded += u'&';
        else if (name == QStringLiteral("&lt;"))
            decoded += u'<';
        else if (name == QStringLiteral("&gt;"))
            decoded += u'>';
        else if (name == QStringLiteral("&quot;"))
            decoded += u'"';
        else if (name == QStringLiteral("&apos;"))
            decoded += u'\'';
        else if (name == QStringLiteral("&nbsp;"))
            decoded += u' ';
        else {
            // The prefix is three characters for hexadecimal and two for decimal, and chopped(1)
            // drops the semicolon: "&#x41;" and "&#65;" both yield 65, the letter A.
            const bool hex = name.startsWith(QStringLiteral("&#x"));
            const QStringView digits = QStringView(name).mid(hex ? 3 : 2).chopped(1);
            // Digits beyond the code range fail to convert or exceed it; either way the
            // entity stays as written. So does a surrogate code, which is no character
            // and would leave a broken text behind.
            bool ok = false;
            const qulonglong code = digits.length() > 12 ? 0 : digits.toULongLong(&ok, hex ? 16 : 10);
            if (ok && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t point = static_cast<char32_t>(code);
                decoded += QString::fromUcs4(&point, 1);
            } else {
                decoded += name;
            }
        }
    }
    decoded += QStringView(plain).mid(from);
    return normalizeTeacherGradeComment(decoded);
}

// Builds a context from the target and the reason alone; grade, scale and comment keep their
// defaults. The reason is in the fingerprint too, so the same attempt blocked for another reason
// gets a different one.
TeacherGradeContext blockedGradeContext(const TeacherGradeTarget &target, const QString &reason)
{
    TeacherGradeContext context;
    context.target = target;
    context.blockReason = reason;
    context.fingerprint = fingerprintOf(Json::array({target.toJson(), json::toStd(reason)}));
    return context;
}

QString gradeText(double grade)
{
    return QString::fromUtf8(json::dump(Json(grade)));
}

// The ampersand has to be replaced first, or the one in a fresh "&lt;" would be escaped again.
// Line breaks come last, or the brackets of the inserted br tags would be escaped too.
// plainGradeFeedback() can read the result back.
QString gradeCommentHtml(const QString &feedback)
{
    QString html = normalizeTeacherGradeComment(feedback);
    html.replace(u'&', QStringLiteral("&amp;"));
    html.replace(u'<', QStringLiteral("&lt;"));
    html.replace(u'>', QStringLiteral("&gt;"));
    html.replace(u'\n', QStringLiteral("<br>"));
    return html;
}

// Records a reason without stopping the read, so structural errors further on still surface as
// failures. The return value is the reason kept, which need not be the one passed in.
QString GradingRead::block(const QString &reason)
{
    if (!m_blockReason)
        m_blockReason = reason;
    return *m_blockReason;
}

// The return value only says whether there was a warnings list to read; the answer is in
// `authorised`, which stays untouched on false. It becomes true when a warning names this very
// assignment and carries code 3, as a number or as text.
bool GradingRead::emptyAuthorised(const Json &reply, bool &authorised) const
{
    const auto warnings = reply.find("warnings");
    if (warnings == reply.end() || !warnings->is_array())
        return false;
    authorised = std::any_of(warnings->begin(), warnings->end(), [this](const Json &w) {
        if (!w.is_object() || !textIs(w, "item", "assignment") || !integerIs(w, "itemid", m_target.assignmentId))
            return false;
        const auto code = w.find("warningcode");
        return code != w.end() && (code->is_number_integer() || code->is_string()) && asText(*code) == QStringLiteral("3");
    });
    return true;
}

// Sets either m_maxGrade or m_scaleId, and scaleValues() later relies on the latter. Unsuitable
// settings only block, while a missing or duplicated course or assignment, or ids that disagree
// with the target, fail the read.
Step GradingRead::assignment(const Json &reply)
{
    if (!live_replies::withinBounds(reply))
        return Step::fail(contract());
    const auto courses = reply.find("courses");
    if (courses == reply.end() || !isObjectList(*courses))
        return Step::fail(contract());
    const Json *course = single(*courses, "id", m_target.courseId);
    if (!course)
        return Step::fail(contract());
    const auto assignments = course->find("assignments");
    if (assignments == course->end() || !isObjectList(*assignments))
        return Step::fail(contract());
    const Json *found = single(*assignments, "id", m_target.assignmentId);
    if (!found || !integerIs(*found, "course", m_target.courseId) || !integerIs(*found, "cmid", m_target.moduleId))
        return Step::fail(contract());
    const Json &a = *found;

    // A positive number is the highest grade in points, a negative integer is a scale id with its
    // sign turned: 100 gives m_maxGrade 100, -7 gives m_scaleId 7. Zero or a missing value blocks.
    // The lowest qint64 is excluded because negating it would overflow.
    const Json grade = memberOrNull(a, "grade");
    if (grade.is_number() && std::isfinite(grade.get<double>()) && grade.get<double>() > 0)
        m_maxGrade = grade.get<double>();
    else if (grade.is_number_integer() && grade.get<qint64>() < 0
             && grade.get<qint64>() != std::numeric_limits<qint64>::min())
        m_scaleId = -grade.get<qint64>();
    else
        block(reason::gradeType);

    // A setting counts as off only when it is present and zero. A missing one arrives as null and
    // blocks, since the reply does not prove it is off. One hit is enough, as later reasons are
    // dropped anyway.
    for (const char *key : {"teamsubmission", "blindmarking", "markingworkflow", "markingallocation", "markinganonymous"}) {
        const Json value = memberOrNull(a, key);
        if (!value.is_number() || value.get<double>() != 0) {
            block(reason::markingSettings);
            break;
        }
    }
    const Json reopen = memberOrNull(a, "attemptreopenmethod");
    if (!(reopen == "none" || reopen == "manual"))
        block(reason::reopenMethod);
    // Unlike the settings above, these two members may be absent; only a value that is present and
    // different, such as a markercount of 2, blocks.
    const auto markers = a.find("markercount");
    const auto penalty = a.find("gradepenalty");
    if (markers != a.end() && *markers != 1)
        block(reason::markersOrPenalty);
    else if (penalty != a.end() && *penalty != 0)
        block(reason::markersOrPenalty);

    const auto configs = a.find("configs");
    if (configs == a.end() || !isObjectList(*configs))
        return Step::fail(contract());
    std::vector<std::pair<QString, Json>> comments; // "<name>:<value>" and the row
    int enabledRows = 0;
    bool enabled = false;
    for (const Json &row : *configs) {
        // The types are checked before the get() calls below, which would throw on another type.
        const Json value = memberOrNull(row, "value");
        if (!memberOrNull(row, "subtype").is_string() || !memberOrNull(row, "plugin").is_string()
            || !memberOrNull(row, "name").is_string() || !(value.is_string() || value.is_number()))
            return Step::fail(contract());
        const std::string subtype = row.at("subtype").get<std::string>();
        const std::string plugin = row.at("plugin").get<std::string>();
        if (subtype == "assignfeedback") {
            if (plugin != "comments") {
                block(reason::feedbackPlugin);
                continue;
            }
            const QString name = asText(row.at("name"));
            const QString text = asText(value);
            comments.emplace_back(name + u':' + text, Json{{"plugin", plugin},
                                                           {"subtype", subtype},
                                                           {"name", row.at("name")},
                                                           {"value", json::toStd(text)}});
            if (name == QStringLiteral("enabled")) {
                ++enabledRows;
                enabled = text == QStringLiteral("1");
            }
        } else if (subtype == "assignsubmission") {
            if (plugin != "file" && plugin != "onlinetext" && plugin != "comments")
                block(reason::submissionPlugin);
        } else {
            block(reason::unknownPlugin);
        }
    }
    // Exactly one "enabled" row with the value 1 is required. With two such rows `enabled` holds
    // only the last one's value, so the count decides and comments are treated as unsupported.
    m_supportsComment = enabledRows == 1 && enabled;
    if (!m_supportsComment)
        block(reason::commentsDisabled);
    // Sorting by name and value takes the server's row order out of the fingerprint; the same rows
    // in another order must not look like a change.
    std::stable_sort(comments.begin(), comments.end(),
                     [](const auto &x, const auto &y) { return QString::compare(x.first, y.first) < 0; });
    Json part = pick(a, {"id", "course", "cmid", "grade", "teamsubmission", "blindmarking", "markingworkflow",
                         "markingallocation", "markinganonymous", "attemptreopenmethod", "maxattempts",
                         "markercount", "multimarkmethod", "multimarkrounding", "gradepenalty"});
    Json list = Json::array();
    for (auto &[key, row] : comments)
        list.push_back(std::move(row));
    part["commentsConfig"] = std::move(list);
    m_parts["assignment"] = std::move(part);
    return Step::ok();
}

// The ids are checked crosswise: the module must name the target's course and, as its instance,
// the target's assignment. A mismatch fails instead of blocking, since the reply is then about
// something else.
Step GradingRead::module(const Json &reply)
{
    if (!live_replies::withinBounds(reply))
        return Step::fail(contract());
    const auto cm = reply.find("cm");
    if (cm == reply.end() || !cm->is_object() || !integerIs(*cm, "id", m_target.moduleId)
        || !integerIs(*cm, "course", m_target.courseId) || !integerIs(*cm, "instance", m_target.assignmentId)
        || !textIs(*cm, "modname", "assign"))
        return Step::fail(contract());
    // The grading areas must be a list with a single entry, for submissions. A missing or empty
    // list or a second area blocks but does not fail the read.
    const Json advanced = memberOrNull(*cm, "advancedgrading");
    const bool simple = advanced.is_array() && advanced.size() == 1 && advanced[0].is_object()
                        && textIs(advanced[0], "area", "submissions") && textIs(advanced[0], "method", "");
    if (!simple)
        block(reason::notSimple);
    Json part = pick(*cm, {"id", "course", "instance", "modname"});
    part["simpleGrading"] = !m_blockReason.has_value();
    m_parts["module"] = std::move(part);
    return Step::ok();
}

// A user without a flags record is a normal case and blocks nothing. In a record, `locked` must be
// present and zero, while `allocatedmarker` may be absent but must otherwise be zero.
Step GradingRead::flags(const Json &reply)
{
    if (!live_replies::withinBounds(reply))
        return Step::fail(contract());
    TeacherResult<Json> found = recordOf(reply, "userflags", [this](const Json &row) {
        return integerIs(row, "userid", m_target.userId);
    });
    if (found.isError())
        return Step::fail(found.error());
    const Json &record = found.value();
    if (!record.is_null()) {
        const Json locked = memberOrNull(record, "locked");
        const auto marker = record.find("allocatedmarker");
        if (!(locked.is_number() && locked.get<double>() == 0) || (marker != record.end() && *marker != 0))
            block(reason::lockedOrAllocated);
        m_parts["flags"] = pick(record, {"id", "userid", "assignment", "locked", "workflowstate", "allocatedmarker"});
    } else {
        m_parts["flags"] = nullptr;
    }
    return Step::ok();
}

// Call this only after assignment() has set m_scaleId, which is dereferenced here without a check.
// The entries keep the order of the reply, and a scale that TeacherGradeScale::create() refuses is
// treated as a malformed reply.
Step GradingRead::scaleValues(const Json &reply)
{
    if (!live_replies::withinBounds(reply))
        return Step::fail(contract());
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array())
        return Step::fail(contract());
    std::vector<TeacherGradeScaleItem> items;
    for (const Json &entry : *data) {
        if (!entry.is_object() || !memberOrNull(entry, "id").is_number_integer()
            || !memberOrNull(entry, "name").is_string())
            return Step::fail(contract());
        items.push_back({entry.at("id").get<qint64>(), json::toQString(entry.at("name").get_ref<const std::string &>())});
    }
    ModelResult<TeacherGradeScale> scale = TeacherGradeScale::create(*m_scaleId, std::move(items));
    if (scale.isError())
        return Step::fail(contract());
    m_scale = std::move(scale).value();
    m_parts["scale"] = m_scale->toJson();
    // On a scale the highest grade is the number of items, so four items give 4.0. This fills the
    // maximum that assignment() left unset.
    m_maxGrade = static_cast<double>(m_scale->items().size());
    return Step::ok();
}

// Has to run last, because the context and its fingerprint are built from what the earlier steps
// stored. A blocked attempt is still a success here, with blockReason set; only replies that do
// not fit make it fail.
TeacherResult<TeacherGradeContext> GradingRead::finish(const Json &status, const Json &grades)
{
    using R = TeacherResult<TeacherGradeContext>;
    if (!live_replies::withinBounds(status) || !live_replies::withinBounds(grades))
        return R::fail(contract());
    const Json last = memberOrNull(status, "lastattempt");
    if (!last.is_object())
        return R::fail(contract());
    const Json submission = memberOrNull(last, "submission");
    // Another id, attempt or status means that the submission is no longer the one in the target,
    // which blocks. Times of the wrong type fail, since they go into the fingerprint, where a new
    // timemodified shows a later change.
    if (submission.is_object()) {
        if (!integerIs(submission, "id", m_target.submissionId) || !integerIs(submission, "userid", m_target.userId)
            || !integerIs(submission, "groupid", m_target.groupId)
            || !integerIs(submission, "attemptnumber", m_target.attempt) || !textIs(submission, "status", "submitted"))
            block(reason::submissionChanged);
        if (!memberOrNull(submission, "timemodified").is_number_integer()
            || !memberOrNull(submission, "timecreated").is_number_integer())
            return R::fail(contract());
        m_parts["submission"] = pick(submission, {"id", "userid", "groupid", "attemptnumber", "status",
                                                  "timecreated", "timemodified"});
    } else {
        block(reason::noSubmission);
    }

    TeacherResult<Json> found = recordOf(grades, "grades", [this](const Json &row) {
        return integerIs(row, "userid", m_target.userId) && integerIs(row, "attemptnumber", m_target.attempt);
    });
    if (found.isError())
        return R::fail(found.error());
    const Json gradeRecord = found.value();

    const Json feedback = memberOrNull(status, "feedback");
    const Json statusGrade = feedback.is_object() ? memberOrNull(feedback, "grade") : Json();
    TeacherResult<Json> gradeIdentity = identity(gradeRecord);
    if (gradeIdentity.isError())
        return R::fail(gradeIdentity.error());
    TeacherResult<Json> statusIdentity = identity(statusGrade.is_object() ? statusGrade : Json());
    if (statusIdentity.isError())
        return R::fail(statusIdentity.error());
    // The grade comes from two calls that must agree on id, times, grader and value. identity()
    // has already turned values into doubles, so "85.00000" and 85 compare equal, as do two absent
    // records. A grade saved between the calls shows up as a difference.
    if (json::dump(gradeIdentity.value()) != json::dump(statusIdentity.value()))
        block(reason::gradeChanged);

    std::optional<double> current;
    if (!gradeRecord.is_null()) {
        TeacherResult<std::optional<double>> read = rawGrade(gradeRecord.at("grade"));
        if (read.isError())
            return R::fail(read.error());
        current = read.value();
    }
    // An ungraded attempt passes; only an existing grade has to match an item of the scale.
    if (m_scale && current && !m_scale->itemForGrade(*current))
        block(reason::gradeOffScale);

    QString comment;
    Json feedbackPart = Json::array();
    if (feedback.is_object()) {
        const Json plugins = memberOrNull(feedback, "plugins");
        if (!isObjectList(plugins))
            return R::fail(contract());
        // The pointers refer into `plugins`, a local copy that has to outlive them.
        std::vector<const Json *> commentPlugins;
        bool other = false;
        for (const Json &plugin : plugins) {
            if (textIs(plugin, "type", "comments"))
                commentPlugins.push_back(&plugin);
            else
                other = true;
        }
        // No comment entry and two of them both leave the present comment unknown, so either case
        // blocks. Without a feedback object this check is not reached and the comment is simply
        // empty.
        if (commentPlugins.size() == 1) {
            TeacherResult<QString> read = commentOf(*commentPlugins.front(), feedbackPart);
            if (read.isError())
                return R::fail(read.error());
            comment = read.value();
        } else {
            block(reason::commentUnconfirmed);
        }
        if (other)
            block(reason::otherFeedback);
    }

    m_parts["target"] = m_target.toJson();
    m_parts["grade"] = gradeIdentity.value();
    m_parts["statusGrade"] = statusIdentity.value();
    m_parts["feedback"] = std::move(feedbackPart);
    // The reason is part of the fingerprint, so it is stored after the last possible block() call
    // and before the dump below.
    m_parts["blocked"] = m_blockReason ? Json(json::toStd(*m_blockReason)) : Json();

    TeacherGradeContext context;
    context.target = m_target;
    context.maxGrade = m_maxGrade;
    context.currentGrade = current;
    context.scale = m_scale;
    context.feedback = comment;
    context.fingerprint = fingerprintOf(m_parts);
    context.blockReason = m_blockReason;
    context.supportsComment = m_supportsComment;
    return R::ok(std::move(context));
}

// Finds the one row that `matches` accepts. Null inside a success means there is no such record; a
// second match fails, as nothing tells which one counts. An empty assignments list passes as "no
// record" only if a warning for this assignment confirms it.
TeacherResult<Json> GradingRead::recordOf(const Json &reply, const char *rowsKey,
                             const std::function<bool(const Json &)> &matches) const
{
    using R = TeacherResult<Json>;
    const auto entries = reply.find("assignments");
    if (entries == reply.end() || !isObjectList(*entries))
        return R::fail(contract());
    if (entries->empty()) {
        bool authorised = false;
        return emptyAuthorised(reply, authorised) && authorised ? R::ok(Json()) : R::fail(contract());
    }
    const Json &entry = (*entries)[0];
    const Json rows = memberOrNull(entry, rowsKey);
    if (entries->size() != 1 || !integerIs(entry, "assignmentid", m_target.assignmentId) || !isObjectList(rows))
        return R::fail(contract());
    Json record;
    for (const Json &row : rows) {
        if (!matches(row))
            continue;
        // Rows are known to be objects, so a null record can only mean that nothing has matched
        // yet.
        if (!record.is_null())
            return R::fail(contract());
        record = row;
    }
    return R::ok(std::move(record));
}

// Returns a pointer into `list`, valid only as long as that JSON lives. No match and two matches
// give the same nullptr, so callers treat an ambiguous reply like an incomplete one.
const Json *GradingRead::single(const Json &list, const char *key, qint64 id)
{
    const Json *found = nullptr;
    for (const Json &item : list) {
        if (!integerIs(item, key, id))
            continue;
        if (found)
            return nullptr;
        found = &item;
    }
    return found;
}

// Reduces a grade record to the members by which two records are compared. It must belong to the
// target's user and attempt; "assignment" may be missing but not different. Null stays null, so
// "no record" can be compared too.
TeacherResult<Json> GradingRead::identity(const Json &record) const
{
    if (record.is_null())
        return TeacherResult<Json>::ok(Json());
    const Json assignment = memberOrNull(record, "assignment");
    if (!integerIs(record, "userid", m_target.userId) || !integerIs(record, "attemptnumber", m_target.attempt)
        || (!assignment.is_null() && !integerIs(record, "assignment", m_target.assignmentId))
        || !memberOrNull(record, "id").is_number_integer() || !memberOrNull(record, "timemodified").is_number_integer()
        || !memberOrNull(record, "timecreated").is_number_integer() || !record.contains("grade"))
        return TeacherResult<Json>::fail(contract());
    TeacherResult<std::optional<double>> grade = rawGrade(record.at("grade"));
    if (grade.isError())
        return TeacherResult<Json>::fail(grade.error());
    Json picked = pick(record, {"id", "userid", "attemptnumber", "timecreated", "timemodified", "grader"});
    picked["grade"] = grade.value() ? Json(*grade.value()) : Json();
    return TeacherResult<Json>::ok(std::move(picked));
}

// Returns the comment text and appends its raw form to `feedbackPart` for the fingerprint.
// Attached files or formatting that plain text cannot hold only block; a missing or doubled
// "comments" field fails.
TeacherResult<QString> GradingRead::commentOf(const Json &plugin, Json &feedbackPart)
{
    using R = TeacherResult<QString>;
    Json areas = memberOrNull(plugin, "fileareas");
    if (areas.is_null())
        areas = Json::array();
    if (!areas.is_array())
        return R::fail(contract());
    bool hasFiles = false;
    for (const Json &area : areas) {
        const Json files = area.is_object() ? memberOrNull(area, "files") : Json();
        // In this JSON library find() on a value that is no object gives end(), so an area of
        // another type is refused here as well.
        if (!memberOrNull(area, "area").is_string() || !files.is_array())
            return R::fail(contract());
        hasFiles = hasFiles || !files.empty();
    }
    if (hasFiles)
        block(reason::commentFiles);
    const Json fields = memberOrNull(plugin, "editorfields");
    if (!isObjectList(fields))
        return R::fail(contract());
    const Json *field = nullptr;
    for (const Json &f : fields) {
        if (!textIs(f, "name", "comments"))
            continue;
        if (field)
            return R::fail(contract());
        field = &f;
    }
    if (!field || !memberOrNull(*field, "text").is_string() || !memberOrNull(*field, "format").is_number_integer())
        return R::fail(contract());
    const QString text = json::toQString(field->at("text").get_ref<const std::string &>());
    const qint64 format = field->at("format").get<qint64>();
    const std::optional<QString> plain = plainGradeFeedback(text, format);
    if (!plain)
        block(reason::commentFormatted);
    // Text and format go in as received, so a change in the tags alone still alters the
    // fingerprint even when the plain text stays alike.
    feedbackPart.push_back(Json{{"type", "comments"},
                                {"text", field->at("text")},
                                {"format", field->at("format")},
                                {"hasFiles", hasFiles}});
    return R::ok(plain.value_or(text));
}

// Accepts only one user's own attempt: five positive ids and no group. Attempts count from 0, so 0
// is valid while -1 is not.
bool individualTarget(const TeacherGradeTarget &t)
{
    return t.courseId > 0 && t.assignmentId > 0 && t.moduleId > 0 && t.submissionId > 0 && t.userId > 0
           && t.groupId == 0 && t.attempt >= 0;
}

} // namespace grading_read
} // namespace kelmor::teacher
