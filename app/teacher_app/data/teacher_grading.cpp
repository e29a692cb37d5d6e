/*
 * Identifies the attempt being graded, describes its Moodle scale, and decides which grades are
 * accepted and how they are shown. TeacherGradeContext joins these: with a scale a grade is a
 * position in it counted from 1, without one a number from 0 to maxGrade. A scale read from JSON
 * goes through create() as well, so stored scales meet the same rules as new ones. A scale's
 * fingerprint is its JSON text, so changing the names or order of the members in its toJson()
 * makes stored fingerprints stop matching.
 */
#include "teacher_app/data/teacher_grading.h"

#include "core/html/html.h"
#include "core/network/models/model_reading.h"
#include "teacher_app/data/teacher_grade_draft.h"
#include "teacher_app/data/teacher_reading.h"

#include <nlohmann/json.hpp>

#include <QHashFunctions>

#include <charconv>
#include <cmath>

namespace kelmor::teacher {

namespace {

const QString &scaleDefinitionError()
{
    static const QString message = QStringLiteral("Некорректное определение шкалы Moodle.");
    return message;
}

const QString &scaleValuesError()
{
    static const QString message = QStringLiteral("Некорректные значения шкалы Moodle.");
    return message;
}

// The shortest decimal text that reads back as `value`, never with an exponent.
QString shortestDecimal(double value)
{
    // Handled apart so that negative zero also reads "0" and not "-0".
    if (value == 0)
        return QStringLiteral("0");
    // Fixed notation needs well under 400 characters for any finite double, even the smallest ones
    // with their long run of zeros, so the fallback below is not expected to run.
    char buffer[512];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc())
        return QString::number(value);
    return QString::fromLatin1(buffer, end - buffer);
}

} // namespace

TeacherGradeTarget TeacherGradeTarget::from(const TeachingAssignment &assignment, const TeachingSubmission &submission)
{
    // Filled by position: reordering the struct's members would put ids in the wrong places
    // without a compile error.
    return TeacherGradeTarget{assignment.course, assignment.id,         assignment.cmid,        submission.id,
                              submission.userid, submission.groupid, submission.attemptnumber};
}

QString TeacherGradeTarget::key() const
{
    // Each arg() replaces the lowest marker left, and the inserted integers contain no percent
    // sign, so chaining cannot confuse a value with a marker. Course 3, assignment 14, module 90,
    // submission 512, user 77, group 0, attempt 1 give "3:14:90:512:77:0:1".
    return QStringLiteral("%1:%2:%3:%4:%5:%6:%7")
        .arg(courseId)
        .arg(assignmentId)
        .arg(moduleId)
        .arg(submissionId)
        .arg(userId)
        .arg(groupId)
        .arg(attempt);
}

Json TeacherGradeTarget::toJson() const
{
    Json object = Json::object();
    object["courseId"] = courseId;
    object["assignmentId"] = assignmentId;
    object["moduleId"] = moduleId;
    object["submissionId"] = submissionId;
    object["userId"] = userId;
    object["groupId"] = groupId;
    object["attempt"] = attempt;
    return object;
}

ModelResult<TeacherGradeTarget> TeacherGradeTarget::fromJson(const Json &object)
{
    json::JsonReader r(object, json::KeyMatch::Exact);
    TeacherGradeTarget target;
    target.courseId = r.requireInt("courseId");
    target.assignmentId = r.requireInt("assignmentId");
    target.moduleId = r.requireInt("moduleId");
    target.submissionId = r.requireInt("submissionId");
    target.userId = r.requireInt("userId");
    target.groupId = r.requireInt("groupId");
    target.attempt = r.requireInt("attempt");
    // One check covers all seven reads; the target is returned only when every one succeeded.
    if (!r.ok())
        return ModelResult<TeacherGradeTarget>::fail(model_reading::errorOf(r));
    return ModelResult<TeacherGradeTarget>::ok(target);
}

std::size_t qHash(const TeacherGradeTarget &target, std::size_t seed)
{
    // Equal targets must hash alike, so only fields that take part in equality may be added here.
    // These are the same seven that key() and toJson() use.
    return qHashMulti(seed, target.courseId, target.assignmentId, target.moduleId, target.submissionId,
                      target.userId, target.groupId, target.attempt);
}

Json TeacherGradeScaleItem::toJson() const
{
    Json object = Json::object();
    object["id"] = id;
    object["label"] = json::toStd(label);
    return object;
}

// Shows 4.5 as "4,5" and 20 as "20"; parseTeacherGradeInput() accepts the comma, so the text can
// go back into the grade field.
QString teacherNumberText(double value)
{
    QString text = shortestDecimal(value);
    text.replace(u'.', u',');
    return text;
}

QString teacherScaleLabelText(const QString &label)
{
    // Labels may carry HTML, so "<b>Good</b> " is shown as "Good". The parsed fragment is a
    // temporary, and nothing that points into it may be kept beyond this statement.
    return html::parseFragment(label)->root().textContent().trimmed();
}

TeacherGradeScale::TeacherGradeScale(qint64 id, std::vector<TeacherGradeScaleItem> items)
    : m_id(id)
    , m_items(std::move(items))
{
}

// Checks the id and the number of items first, then every item, with a different message for each
// group. Nothing is built from a list that fails.
ModelResult<TeacherGradeScale> TeacherGradeScale::create(qint64 id, std::vector<TeacherGradeScaleItem> items)
{
    using R = ModelResult<TeacherGradeScale>;
    if (id <= 0 || items.empty() || qsizetype(items.size()) > kMaxItems)
        return R::fail(JsonModelError::formatError(scaleDefinitionError()));
    qsizetype total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TeacherGradeScaleItem &item = items[i];
        // Lengths count the raw label in UTF-16 units, markup included, and the total is tested at
        // each item, so the loop stops at the first one that goes over.
        total += item.label.size();
        // Ids must run 1, 2, 3 without gaps because itemForGrade() uses the grade as an index. A
        // label with markup but no visible text is refused, since it would be shown as nothing.
        if (item.id != qint64(i) + 1 || item.label.size() > kMaxLabelLength || total > kMaxLabelsLength
            || teacherScaleLabelText(item.label).isEmpty())
            return R::fail(JsonModelError::formatError(scaleValuesError()));
    }
    return R::ok(TeacherGradeScale(id, std::move(items)));
}

ModelResult<TeacherGradeScale> TeacherGradeScale::fromJson(const Json &object)
{
    using R = ModelResult<TeacherGradeScale>;
    json::JsonReader r(object, json::KeyMatch::Exact);
    const qint64 id = r.requireInt("id");
    const Json &entries = r.requireArray("items");
    if (!r.ok())
        return R::fail(model_reading::errorOf(r));
    auto items = model_reading::readItems<TeacherGradeScaleItem>(
        entries, QStringLiteral("items"), [](const Json &entry) {
            json::JsonReader item(entry, json::KeyMatch::Exact);
            TeacherGradeScaleItem read;
            read.id = item.requireInt("id");
            read.label = item.requireString("label");
            if (!item.ok())
                return ModelResult<TeacherGradeScaleItem>::fail(model_reading::errorOf(item));
            return ModelResult<TeacherGradeScaleItem>::ok(std::move(read));
        });
    if (!items)
        return R::fail(items.error());
    return create(id, std::move(items).value());
}

std::optional<TeacherGradeScaleItem> TeacherGradeScale::itemForGrade(double grade) const
{
    // With three items, grade 2 gives m_items[1], while 0, 2.5 and 4 give nothing. The range is
    // tested before the cast below, as converting a double that does not fit an unsigned integer
    // is undefined.
    if (!std::isfinite(grade) || std::trunc(grade) != grade || grade < 1 || grade > double(m_items.size()))
        return std::nullopt;
    return m_items[std::size_t(grade) - 1];
}

Json TeacherGradeScale::toJson() const
{
    Json items = Json::array();
    for (const TeacherGradeScaleItem &item : m_items)
        items.push_back(item.toJson());
    Json object = Json::object();
    object["id"] = m_id;
    object["items"] = std::move(items);
    return object;
}

std::optional<QString> scaleFingerprint(const std::optional<TeacherGradeScale> &scale)
{
    // No scale gives no fingerprint, so two absent scales compare equal and an absent one never
    // equals a present one.
    return scale ? std::optional<QString>(scale->fingerprint()) : std::nullopt;
}

QString TeacherGradeScale::fingerprint() const
{
    // Built from the raw labels, so a change in a label's markup alone already counts as another
    // scale.
    return QString::fromUtf8(json::dump(toJson()));
}

QString TeacherGradeContext::gradeLabel(double grade) const
{
    if (!scale)
        return teacherNumberText(grade);
    const std::optional<TeacherGradeScaleItem> item = scale->itemForGrade(grade);
    // A grade may lie outside the scale, so this returns a fixed text rather than a number that
    // would look like a valid choice.
    if (!item)
        return QStringLiteral("Значение отсутствует в шкале");
    return teacherScaleLabelText(item->label);
}

bool TeacherGradeContext::acceptsGrade(double grade) const
{
    // Applies to scale grades too, and turns away NaN and infinity before the range checks.
    if (!teacherGradeHasSupportedPrecision(grade))
        return false;
    if (scale)
        return scale->itemForGrade(grade).has_value();
    // With maxGrade 10, both 0 and 10 pass and 10.5 fails. When maxGrade is zero, negative or not
    // finite, no grade is accepted, not even 0.
    return std::isfinite(maxGrade) && maxGrade > 0 && grade >= 0 && grade <= maxGrade;
}

// The cached flag is not written, so a context read back does not carry it; asCached() sets it on
// a copy.
Json TeacherGradeContext::toJson() const
{
    Json object = Json::object();
    object["target"] = target.toJson();
    object["maxGrade"] = maxGrade;
    object["currentGrade"] = currentGrade ? Json(*currentGrade) : Json(nullptr);
    if (scale)
        object["scale"] = scale->toJson();
    object["feedback"] = json::toStd(feedback);
    object["fingerprint"] = json::toStd(fingerprint);
    object["blockReason"] = blockReason ? Json(json::toStd(*blockReason)) : Json(nullptr);
    object["supportsComment"] = supportsComment;
    return object;
}

ModelResult<TeacherGradeContext> TeacherGradeContext::fromJson(const Json &object)
{
    using R = ModelResult<TeacherGradeContext>;
    json::JsonReader r(object, json::KeyMatch::Exact);
    TeacherGradeContext context;
    const Json &target = r.requireObject("target");
    context.maxGrade = r.requireReal("maxGrade");
    context.currentGrade = r.optReal("currentGrade");
    const Json *scale = r.optObject("scale");
    context.feedback = r.requireString("feedback");
    context.fingerprint = r.requireString("fingerprint");
    context.blockReason = r.optString("blockReason");
    context.supportsComment = r.requireBool("supportsComment");
    // Checked before the nested target and scale are parsed, as they are usable only when the
    // reader found them to be objects.
    if (!r.ok())
        return R::fail(model_reading::errorOf(r));
    auto readTarget = TeacherGradeTarget::fromJson(target);
    if (!readTarget)
        return R::fail(readTarget.error().within(QStringLiteral("target")));
    context.target = readTarget.value();
    if (scale) {
        auto readScale = TeacherGradeScale::fromJson(*scale);
        if (!readScale)
            return R::fail(readScale.error().within(QStringLiteral("scale")));
        context.scale = std::move(readScale).value();
    }
    return R::ok(std::move(context));
}

TeacherGradeContext TeacherGradeContext::asCached() const
{
    TeacherGradeContext copy = *this;
    copy.cached = true;
    return copy;
}

} // namespace kelmor::teacher
