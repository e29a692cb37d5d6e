/*
 * Checks the records that say how an assignment is graded and converts them to and from JSON.
 * Levels are nested in criteria and criteria in a definition, and each record is checked by its
 * own create, so the outer ones look only at counts, distinct ids and how the parts fit together.
 * The fromJson readers check the shape of the JSON, stop at the first failure and finish in
 * create, so a saved copy meets the same rules as a record built from an answer. toJson writes the
 * shape that fromJson demands, which means that a change to one needs the same change in the
 * other.
 */
#include "teacher_app/data/teacher_grading_definition.h"

#include <nlohmann/json.hpp>

#include <QSet>

#include <cmath>
#include <limits>
#include "core/json/json_reader.h"

namespace kelmor::teacher {

namespace {

const QString kBadLevel = QStringLiteral("Некорректный уровень рубрики.");
const QString kBadCriterion = QStringLiteral("Некорректный критерий оценивания.");
const QString kBadDefinition = QStringLiteral("Некорректное определение оценивания.");
const QString kCriteriaMismatch = QStringLiteral("Критерии не соответствуют методу оценивания.");
const QString kTooLarge = QStringLiteral("Определение оценивания слишком большое.");

// Both tables are indexed by the enum's integer value, so their order has to match the enum
// declarations: rubric is value 2 and kMethodNames[2] is "rubric". A new enum value needs its name
// at the same position, and a renamed entry stops older saved JSON from being read.
const char *const kMethodNames[] = {"unknown", "simple", "rubric", "guide", "unsupported"};
const char *const kStateNames[] = {"ready", "simple", "draft", "unavailable", "unsupported"};

// Strict member readers: absent or of another type is a type error.
TeacherFailure typeError(const char *key, const char *expected)
{
    // For the key "id" and the expected type "integer" the message reads "id: expected integer".
    return TeacherFailure::type(QString::fromLatin1(key) + QStringLiteral(": expected ") + QString::fromLatin1(expected));
}

// A number written as 5.0 is refused, because the JSON library holds it as a floating-point value.
TeacherResult<qint64> integerOf(const Json &object, const char *key)
{
    const Json *value = json::member(object, key);
    if (!value || !value->is_number_integer())
        return TeacherResult<qint64>::fail(typeError(key, "integer"));
    // The library keeps large positive numbers as unsigned. One above the qint64 maximum would
    // turn negative in the conversion below, so it is refused first.
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return TeacherResult<qint64>::fail(typeError(key, "integer"));
    return TeacherResult<qint64>::ok(value->get<qint64>());
}

// Takes the member itself instead of the object, so that the caller can tell a missing member from
// null before asking for a number. Integers pass and are widened, 5 becoming 5.0; ranges are left
// to the create functions.
TeacherResult<double> numberOf(const Json *value, const char *key)
{
    if (!value || !value->is_number())
        return TeacherResult<double>::fail(typeError(key, "number"));
    return TeacherResult<double>::ok(value->get<double>());
}

TeacherResult<QString> textOf(const Json &object, const char *key)
{
    const Json *value = json::member(object, key);
    if (!value || !value->is_string())
        return TeacherResult<QString>::fail(typeError(key, "text"));
    return TeacherResult<QString>::ok(json::toQString(value->get_ref<const std::string &>()));
}

TeacherResult<const Json *> arrayOf(const Json &object, const char *key)
{
    const Json *value = json::member(object, key);
    if (!value || !value->is_array())
        return TeacherResult<const Json *>::fail(typeError(key, "list"));
    return TeacherResult<const Json *>::ok(value);
}

// The position of the matching name becomes the enum value: "guide" is found at index 3 and gives
// E(3). The comparison is exact, including case. An unknown name is an argument failure, unlike a
// missing or non-text member, which is a type failure.
template <typename E, std::size_t N>
TeacherResult<E> enumNamed(const Json &object, const char *key, const char *const (&names)[N])
{
    TeacherResult<QString> text = textOf(object, key);
    if (text.isError())
        return TeacherResult<E>::fail(text.error());
    for (std::size_t i = 0; i < N; ++i) {
        if (text.value() == QLatin1String(names[i]))
            return TeacherResult<E>::ok(E(i));
    }
    return TeacherResult<E>::fail(TeacherFailure::argument(QStringLiteral("No value named \"") + text.value()
                                                           + QStringLiteral("\" for ") + QString::fromLatin1(key)));
}

// An absent number is written as null instead of being left out, since the reader of "maxScore"
// insists that the key is there.
Json optionalNumber(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

QString nameOf(TeacherGradingMethod method)
{
    return QString::fromLatin1(kMethodNames[int(method)]);
}

QString nameOf(TeacherGradingDefinitionState state)
{
    return QString::fromLatin1(kStateNames[int(state)]);
}

// --- Level -------------------------------------------------------------------------------------

TeacherResult<TeacherRubricLevel> TeacherRubricLevel::create(qint64 id, double score, QString description)
{
    using R = TeacherResult<TeacherRubricLevel>;
    // Negative scores are accepted here. NaN and infinity are not: they have no JSON form, the
    // library would write them as null, and the saved copy could not be read back.
    if (id <= 0 || !std::isfinite(score))
        return R::fail(TeacherFailure::format(kBadLevel));
    TeacherRubricLevel level;
    level.m_id = id;
    level.m_score = score;
    level.m_description = std::move(description);
    return R::ok(std::move(level));
}

// Members are read in the order id, score, description, and the first bad one decides the failure.
// The range checks are left to create, so a well-formed object with id 0 gives the format error
// and not a type error.
TeacherResult<TeacherRubricLevel> TeacherRubricLevel::fromJson(const Json &object)
{
    using R = TeacherResult<TeacherRubricLevel>;
    if (!object.is_object())
        return R::fail(typeError("level", "map"));
    const TeacherResult<qint64> id = integerOf(object, "id");
    if (id.isError())
        return R::fail(id.error());
    const TeacherResult<double> score = numberOf(json::member(object, "score"), "score");
    if (score.isError())
        return R::fail(score.error());
    const TeacherResult<QString> description = textOf(object, "description");
    if (description.isError())
        return R::fail(description.error());
    return create(id.value(), score.value(), description.value());
}

Json TeacherRubricLevel::toJson() const
{
    Json object = Json::object();
    object["id"] = m_id;
    object["score"] = m_score;
    object["description"] = json::toStd(m_description);
    return object;
}

// --- Criterion ---------------------------------------------------------------------------------

TeacherResult<TeacherGradingCriterion> TeacherGradingCriterion::create(Fields fields)
{
    using R = TeacherResult<TeacherGradingCriterion>;
    // A title made of spaces counts as blank, but an accepted title is stored untrimmed. Exactly
    // 128 levels still pass.
    bool valid = fields.id > 0 && !fields.title.trimmed().isEmpty() && fields.levels.size() <= std::size_t(kMaxLevels);
    // A maximum of 0 is allowed, -0.5 is not. Whether a maximum has to be present depends on the
    // grading method, which a criterion does not know; TeacherGradingDefinition::create decides
    // that.
    if (fields.maxScore && (!std::isfinite(*fields.maxScore) || *fields.maxScore < 0))
        valid = false;
    // Level ids need to be distinct within this criterion only; two criteria may use the same
    // level id. The loop runs on after a duplicate because each problem found here ends in the
    // same failure.
    QSet<qint64> ids;
    for (const TeacherRubricLevel &level : fields.levels) {
        if (ids.contains(level.id()))
            valid = false;
        ids.insert(level.id());
    }
    if (!valid)
        return R::fail(TeacherFailure::format(kBadCriterion));
    return R::ok(TeacherGradingCriterion(std::move(fields)));
}

// Compared member by member, since Fields has no equality of its own; a new member of Fields has
// to be added here too. Levels are compared in order, so the same levels in another order make a
// different criterion, and scores have to be exactly equal.
bool TeacherGradingCriterion::operator==(const TeacherGradingCriterion &other) const
{
    return m_fields.id == other.m_fields.id && m_fields.title == other.m_fields.title
           && m_fields.description == other.m_fields.description
           && m_fields.markerDescription == other.m_fields.markerDescription
           && m_fields.maxScore == other.m_fields.maxScore && m_fields.levels == other.m_fields.levels;
}

TeacherResult<TeacherGradingCriterion> TeacherGradingCriterion::fromJson(const Json &object)
{
    using R = TeacherResult<TeacherGradingCriterion>;
    if (!object.is_object())
        return R::fail(typeError("criterion", "map"));
    Fields fields;
    const TeacherResult<qint64> id = integerOf(object, "id");
    if (id.isError())
        return R::fail(id.error());
    fields.id = id.value();
    // Each key is paired with the field it fills. The three texts are required even when empty,
    // and their order here decides which failure is reported when several are bad.
    for (auto [key, target] : {std::pair<const char *, QString *>{"title", &fields.title},
                               {"description", &fields.description},
                               {"markerDescription", &fields.markerDescription}}) {
        const TeacherResult<QString> text = textOf(object, key);
        if (text.isError())
            return R::fail(text.error());
        *target = text.value();
    }
    // The key has to be present, while null stands for no maximum. A missing key is refused, so a
    // damaged copy is not mistaken for a criterion without a maximum.
    const Json *maxScore = json::member(object, "maxScore");
    if (!maxScore)
        return R::fail(typeError("maxScore", "number or null"));
    if (!maxScore->is_null()) {
        const TeacherResult<double> score = numberOf(maxScore, "maxScore");
        if (score.isError())
            return R::fail(score.error());
        fields.maxScore = score.value();
    }
    const TeacherResult<const Json *> levels = arrayOf(object, "levels");
    if (levels.isError())
        return R::fail(levels.error());
    // The count is checked before the first level is read, so an oversized list costs no parsing.
    // create repeats the check for fields that come from elsewhere.
    if (levels.value()->size() > std::size_t(kMaxLevels))
        return R::fail(TeacherFailure::format(kBadCriterion));
    for (const Json &row : *levels.value()) {
        TeacherResult<TeacherRubricLevel> level = TeacherRubricLevel::fromJson(row);
        if (level.isError())
            return R::fail(level.error());
        fields.levels.push_back(level.value());
    }
    // Blank titles, duplicate level ids and a negative maximum are found here, not by the reads
    // above.
    return create(std::move(fields));
}

// Writes the six members that fromJson requires, with the levels in their stored order, so that
// the criterion read back compares equal.
Json TeacherGradingCriterion::toJson() const
{
    Json object = Json::object();
    object["id"] = m_fields.id;
    object["title"] = json::toStd(m_fields.title);
    object["description"] = json::toStd(m_fields.description);
    object["markerDescription"] = json::toStd(m_fields.markerDescription);
    object["maxScore"] = optionalNumber(m_fields.maxScore);
    Json levels = Json::array();
    for (const TeacherRubricLevel &level : m_fields.levels)
        levels.push_back(level.toJson());
    object["levels"] = std::move(levels);
    return object;
}

// --- Definition --------------------------------------------------------------------------------

TeacherResult<TeacherGradingDefinition> TeacherGradingDefinition::create(Fields fields)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    using State = TeacherGradingDefinitionState;
    using Method = TeacherGradingMethod;
    const auto bad = [] { return R::fail(TeacherFailure::format(kBadDefinition)); };

    // definitionId may be missing at this point, but a present one has to be above zero. The
    // limits are inclusive: 128 criteria and 256 comments still pass.
    if (fields.courseId <= 0 || fields.assignmentId <= 0 || fields.moduleId <= 0
        || (fields.definitionId && *fields.definitionId <= 0) || fields.criteria.size() > std::size_t(kMaxCriteria)
        || fields.frequentComments.size() > kMaxComments)
        return bad();
    // Criterion ids have to be distinct across the whole definition.
    QSet<qint64> ids;
    for (const TeacherGradingCriterion &criterion : fields.criteria) {
        if (ids.contains(criterion.id()))
            return bad();
        ids.insert(criterion.id());
    }
    const bool ready = fields.state == State::ready;
    const bool advanced = fields.method == Method::rubric || fields.method == Method::guide;
    // A ready definition needs its id, at least one criterion, and the rubric or guide method.
    if (ready && (!fields.definitionId || fields.criteria.empty() || !advanced))
        return bad();
    // In the other states criteria and comments have to be empty, so code that finds criteria can
    // rely on the state being ready. The name, description, message and definition id are not
    // restricted here.
    if (!ready && (!fields.criteria.empty() || !fields.frequentComments.isEmpty()))
        return bad();
    if (ready) {
        for (const TeacherGradingCriterion &criterion : fields.criteria) {
            // A rubric criterion takes its points from levels and has no maximum; a guide
            // criterion has a maximum and no levels. For example, a criterion with maximum 10 and
            // no levels fits a guide, and under the rubric method gives the mismatch error.
            const bool fits = fields.method == Method::rubric
                                  ? !criterion.levels().empty() && !criterion.maxScore()
                                  : criterion.levels().empty() && criterion.maxScore().has_value();
            if (!fits)
                return R::fail(TeacherFailure::format(kCriteriaMismatch));
        }
    }
    // Sizes are counted in UTF-16 units, over the definition's own texts, the comments, the
    // criteria and the levels. The total of 524288 equals four texts of the largest size, 131072,
    // so a fifth text of even one unit goes over.
    qsizetype total = 0;
    bool tooLong = false;
    // Notes an overlong text instead of returning at once; the verdict falls after everything has
    // been counted.
    const auto count = [&total, &tooLong](const QString &text) {
        tooLong = tooLong || text.size() > kMaxText;
        total += text.size();
    };
    count(fields.name);
    count(fields.description);
    count(fields.message);
    for (const QString &comment : fields.frequentComments)
        count(comment);
    // The limits per list alone would let 128 criteria with 128 levels each through, 16384 levels.
    // The bound of 4096 is already reached by 32 full criteria.
    std::size_t levels = 0;
    for (const TeacherGradingCriterion &criterion : fields.criteria) {
        count(criterion.title());
        count(criterion.description());
        count(criterion.markerDescription());
        for (const TeacherRubricLevel &level : criterion.levels())
            count(level.description());
        levels += criterion.levels().size();
    }
    if (tooLong || total > kMaxTotalText || levels > std::size_t(kMaxTotalLevels))
        return R::fail(TeacherFailure::format(kTooLarge));
    return R::ok(TeacherGradingDefinition(std::move(fields)));
}

// Reads the members one by one, returning the first failure, then lets create judge them together.
// fromCache and savedAt are not looked for in the JSON and keep their defaults; asCached sets them
// afterwards.
TeacherResult<TeacherGradingDefinition> TeacherGradingDefinition::fromJson(const Json &object)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    if (!object.is_object())
        return R::fail(typeError("definition", "map"));
    Fields fields;
    for (auto [key, target] : {std::pair<const char *, qint64 *>{"courseId", &fields.courseId},
                               {"assignmentId", &fields.assignmentId},
                               {"moduleId", &fields.moduleId}}) {
        const TeacherResult<qint64> id = integerOf(object, key);
        if (id.isError())
            return R::fail(id.error());
        *target = id.value();
    }
    // Method and state are read independently. A pair that does not fit, such as simple with
    // ready, is refused by create.
    const TeacherResult<TeacherGradingMethod> method = enumNamed<TeacherGradingMethod>(object, "method", kMethodNames);
    if (method.isError())
        return R::fail(method.error());
    fields.method = method.value();
    const TeacherResult<TeacherGradingDefinitionState> state =
        enumNamed<TeacherGradingDefinitionState>(object, "state", kStateNames);
    if (state.isError())
        return R::fail(state.error());
    fields.state = state.value();
    for (auto [key, target] : {std::pair<const char *, QString *>{"name", &fields.name},
                               {"description", &fields.description},
                               {"message", &fields.message}}) {
        const TeacherResult<QString> text = textOf(object, key);
        if (text.isError())
            return R::fail(text.error());
        *target = text.value();
    }
    // Like "maxScore", this key has to be present and may be null. integerOf looks the member up
    // again to apply its type and range checks.
    const Json *definitionId = json::member(object, "definitionId");
    if (!definitionId)
        return R::fail(typeError("definitionId", "integer or null"));
    if (!definitionId->is_null()) {
        const TeacherResult<qint64> id = integerOf(object, "definitionId");
        if (id.isError())
            return R::fail(id.error());
        fields.definitionId = id.value();
    }
    // Here a missing key is accepted and means the same as null. A text that is not a date is a
    // format failure, while a value of another type is a type failure.
    if (const Json *modified = json::member(object, "modifiedAt"); modified && !modified->is_null()) {
        if (!modified->is_string())
            return R::fail(typeError("modifiedAt", "text or null"));
        const std::optional<DateTime> at = DateTime::tryParse(json::toQString(modified->get_ref<const std::string &>()));
        if (!at)
            return R::fail(TeacherFailure::format(kBadDefinition));
        // Kept in UTC, the zone toJson writes, so the stored moment does not depend on the offset
        // in the text.
        fields.modifiedAt = at->toUtc();
    }
    const TeacherResult<const Json *> criteria = arrayOf(object, "criteria");
    if (criteria.isError())
        return R::fail(criteria.error());
    // Checked before the rows are read, as with the levels of a criterion; the comments below get
    // the same early check.
    if (criteria.value()->size() > std::size_t(kMaxCriteria))
        return R::fail(TeacherFailure::format(kBadDefinition));
    for (const Json &row : *criteria.value()) {
        TeacherResult<TeacherGradingCriterion> criterion = TeacherGradingCriterion::fromJson(row);
        if (criterion.isError())
            return R::fail(criterion.error());
        fields.criteria.push_back(criterion.value());
    }
    const TeacherResult<const Json *> comments = arrayOf(object, "frequentComments");
    if (comments.isError())
        return R::fail(comments.error());
    if (comments.value()->size() > std::size_t(kMaxComments))
        return R::fail(TeacherFailure::format(kBadDefinition));
    for (const Json &comment : *comments.value()) {
        if (!comment.is_string())
            return R::fail(typeError("frequentComments", "list of texts"));
        fields.frequentComments.append(json::toQString(comment.get_ref<const std::string &>()));
    }
    return create(std::move(fields));
}

// Writes the names from the enum tables and null for a missing id or date. The cache members are
// left out because they describe one reading of the record, not the record.
Json TeacherGradingDefinition::toJson() const
{
    Json object = Json::object();
    object["courseId"] = m_fields.courseId;
    object["assignmentId"] = m_fields.assignmentId;
    object["moduleId"] = m_fields.moduleId;
    object["method"] = json::toStd(nameOf(m_fields.method));
    object["state"] = json::toStd(nameOf(m_fields.state));
    object["name"] = json::toStd(m_fields.name);
    object["description"] = json::toStd(m_fields.description);
    object["message"] = json::toStd(m_fields.message);
    object["definitionId"] = m_fields.definitionId ? Json(*m_fields.definitionId) : Json(nullptr);
    object["modifiedAt"] =
        m_fields.modifiedAt ? Json(json::toStd(m_fields.modifiedAt->toUtc().toIso8601String())) : Json(nullptr);
    Json criteria = Json::array();
    for (const TeacherGradingCriterion &criterion : m_fields.criteria)
        criteria.push_back(criterion.toJson());
    object["criteria"] = std::move(criteria);
    Json comments = Json::array();
    for (const QString &comment : m_fields.frequentComments)
        comments.push_back(json::toStd(comment));
    object["frequentComments"] = std::move(comments);
    return object;
}

// Works on a copy, so this record keeps its own flags. create runs again since it is the way to
// obtain a record, but its checks read neither fromCache nor savedAt, so the changed values cannot
// cause a failure.
TeacherResult<TeacherGradingDefinition> TeacherGradingDefinition::asCached(const DateTime &savedAt) const
{
    Fields fields = m_fields;
    fields.fromCache = true;
    fields.savedAt = savedAt;
    return create(std::move(fields));
}

QString TeacherGradingDefinition::readableText() const
{
    // A definition that is not ready has no criteria to show, so its message is the whole text,
    // even if that is empty.
    if (m_fields.state != TeacherGradingDefinitionState::ready)
        return m_fields.message;
    QStringList parts;
    if (!m_fields.name.isEmpty())
        parts.append(m_fields.name);
    if (!m_fields.description.isEmpty())
        parts.append(m_fields.description);
    for (const TeacherGradingCriterion &criterion : m_fields.criteria) {
        // One criterion becomes one block, a line for each piece of it. Since create keeps levels
        // and a maximum apart, a block shows either the maximum line or the level lines. A level
        // with score 2.5 starts as "• 2.5 — ".
        QStringList lines{criterion.title()};
        if (!criterion.description().isEmpty())
            lines.append(criterion.description());
        if (criterion.maxScore())
            lines.append(QStringLiteral("Максимум баллов: ") + QString::number(*criterion.maxScore()));
        if (!criterion.markerDescription().isEmpty())
            lines.append(QStringLiteral("Для оценщика: ") + criterion.markerDescription());
        for (const TeacherRubricLevel &level : criterion.levels())
            lines.append(QStringLiteral("• ") + QString::number(level.score()) + QStringLiteral(" — ")
                         + level.description());
        parts.append(lines.join(u'\n'));
    }
    if (!m_fields.frequentComments.isEmpty())
        parts.append(QStringLiteral("Частые комментарии:\n") + m_fields.frequentComments.join(u'\n'));
    // Blocks are separated by a blank line, while the lines within a block are separated by a
    // single break.
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace kelmor::teacher
