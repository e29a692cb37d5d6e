/*
 * Converts a grade draft to and from its stored JSON and holds the text rules for the grade field
 * and the comment. Reading goes in stages: version, then state with the attempted values it
 * depends on, then the remaining members, and last the nested target and scale, each stage
 * returning at its first failure. Grade text and comments are both trimmed by teacherTrimmed().
 * Parsing a grade does not check its precision or range, so a caller that needs a gradable number
 * must also ask teacherGradeHasSupportedPrecision() or TeacherGradeContext::acceptsGrade().
 */
#include "teacher_app/data/teacher_grade_draft.h"

#include "core/json/loose_values.h"
#include "core/network/models/model_reading.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kelmor::teacher {

namespace {

const QString &unknownDraftFormat()
{
    static const QString message = QStringLiteral("Неизвестный формат черновика оценки.");
    return message;
}

const QString &unreadableDraftState()
{
    static const QString message = QStringLiteral("Не удалось прочитать состояние оценки.");
    return message;
}

// Compares against nameOf(), so the written and the read spelling come from one place. A new state
// must also join this list, or drafts stored with it can no longer be read.
std::optional<TeacherGradeDraftState> draftStateNamed(const std::string &name)
{
    for (const auto state : {TeacherGradeDraftState::draft, TeacherGradeDraftState::uncertain,
                             TeacherGradeDraftState::confirmed}) {
        if (json::toStd(nameOf(state)) == name)
            return state;
    }
    return std::nullopt;
}

bool isTrimmedAway(QChar c)
{
    // QChar::isSpace() does not count U+FEFF, the byte-order mark, as white space, so it needs its
    // own test.
    return c.isSpace() || c.unicode() == 0xFEFF;
}

bool isAsciiDigit(QChar c)
{
    // QChar::isDigit() would also accept the digits of other scripts; the grade field takes only
    // these ten.
    return c >= u'0' && c <= u'9';
}

} // namespace

QString nameOf(TeacherGradeDraftState state)
{
    switch (state) {
    case TeacherGradeDraftState::draft:
        return QStringLiteral("draft");
    case TeacherGradeDraftState::uncertain:
        return QStringLiteral("uncertain");
    case TeacherGradeDraftState::confirmed:
        break;
    }
    return QStringLiteral("confirmed");
}

std::optional<double> TeacherGradeDraft::parsedGrade() const
{
    return parseTeacherGradeInput(gradeInput);
}

Json TeacherGradeDraft::toJson() const
{
    Json object = Json::object();
    object["version"] = 1;
    object["target"] = target.toJson();
    object["gradeInput"] = json::toStd(gradeInput);
    object["comment"] = json::toStd(comment);
    // Written as null when absent, unlike the two scale members, whose keys are left out.
    object["baselineFingerprint"] = baselineFingerprint ? Json(json::toStd(*baselineFingerprint)) : Json(nullptr);
    if (baselineScale)
        object["baselineScale"] = baselineScale->toJson();
    object["revision"] = revision;
    object["state"] = json::toStd(nameOf(state));
    object["savedAt"] = json::toStd(savedAt.toUtc().toIso8601String());
    object["attemptedGrade"] = attemptedGrade ? Json(*attemptedGrade) : Json(nullptr);
    object["attemptedComment"] = attemptedComment ? Json(json::toStd(*attemptedComment)) : Json(nullptr);
    if (attemptedScaleFingerprint)
        object["attemptedScaleFingerprint"] = json::toStd(*attemptedScaleFingerprint);
    return object;
}

ModelResult<TeacherGradeDraft> TeacherGradeDraft::fromJson(const Json &object)
{
    using R = ModelResult<TeacherGradeDraft>;
    const auto format = [](const QString &message) { return R::fail(JsonModelError::formatError(message)); };

    const Json *version = json::member(object, "version");
    // Compared as a number, so 1 and 1.0 both pass and the string "1" does not. The check comes
    // first so that a draft of another version gets this message and not an error about some
    // member.
    if (!version || !version->is_number() || version->get<double>() != 1)
        return format(unknownDraftFormat());

    json::JsonReader r(object, json::KeyMatch::Exact);
    TeacherGradeDraft draft;
    // Read ahead of the other members because the state rule below needs them.
    draft.attemptedGrade = r.optReal("attemptedGrade");
    draft.attemptedComment = r.optString("attemptedComment");
    if (!r.ok())
        return R::fail(model_reading::errorOf(r));

    const Json *state = json::member(object, "state");
    const std::optional<TeacherGradeDraftState> named =
        state && state->is_string() ? draftStateNamed(state->get_ref<const std::string &>()) : std::nullopt;
    const Json *revision = json::member(object, "revision");
    const std::optional<qint64> revisionNumber = revision ? json::wholeNumber(*revision) : std::nullopt;
    // A revision of 0 is refused here, as is a state name that differs only in case.
    if (!named || !revisionNumber || *revisionNumber < 1)
        return format(unreadableDraftState());
    draft.state = *named;
    draft.revision = *revisionNumber;
    // Anything past the draft state must say what was sent. An empty attempted comment counts as
    // present, a null one does not, and the scale fingerprint is not demanded.
    if (draft.state != TeacherGradeDraftState::draft
        && (!draft.attemptedGrade || !std::isfinite(*draft.attemptedGrade) || !draft.attemptedComment))
        return format(unreadableDraftState());

    const Json &target = r.requireObject("target");
    draft.gradeInput = r.requireString("gradeInput");
    draft.comment = r.requireString("comment");
    draft.baselineFingerprint = r.optString("baselineFingerprint");
    const Json *scale = r.optObject("baselineScale");
    const QString savedAt = r.requireString("savedAt");
    draft.attemptedScaleFingerprint = r.optString("attemptedScaleFingerprint");
    // Checked before the nested objects are parsed, so target and scale are used only once the
    // reader has accepted them.
    if (!r.ok())
        return R::fail(model_reading::errorOf(r));
    auto readTarget = TeacherGradeTarget::fromJson(target);
    if (!readTarget)
        return R::fail(readTarget.error().within(QStringLiteral("target")));
    draft.target = readTarget.value();
    if (scale) {
        auto readScale = TeacherGradeScale::fromJson(*scale);
        if (!readScale)
            return R::fail(readScale.error().within(QStringLiteral("baselineScale")));
        draft.baselineScale = std::move(readScale).value();
    }
    const std::optional<DateTime> saved = DateTime::tryParse(savedAt);
    if (!saved)
        return R::fail(JsonModelError{JsonModelError::Kind::format, QStringLiteral("savedAt"),
                                      QStringLiteral("not an ISO-8601 date-time")});
    // Normalised again on reading, so a stored time with another offset still keeps the rule that
    // savedAt is UTC.
    draft.savedAt = saved->toUtc();
    return R::ok(std::move(draft));
}

QString teacherTrimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // For text made only of white space this loop runs begin up to end, the next one does not
    // start, and the result is empty.
    while (begin < end && isTrimmedAway(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmedAway(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin).toString();
}

std::optional<double> parseTeacherGradeInput(QStringView input)
{
    const QString text = teacherTrimmed(input);
    qsizetype i = 0;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    // The digits on each side of the separator are counted because the check after the scan needs
    // to know whether there was at least one.
    qsizetype whole = 0;
    while (i < text.size() && isAsciiDigit(text.at(i))) {
        ++i;
        ++whole;
    }
    qsizetype fraction = 0;
    bool separator = false;
    if (i < text.size() && (text.at(i) == u'.' || text.at(i) == u',')) {
        separator = true;
        ++i;
        while (i < text.size() && isAsciiDigit(text.at(i))) {
            ++i;
            ++fraction;
        }
    }
    // The scan must have used up the whole text, which refuses "1 000", "1e5" and "4.5.6", and
    // must have seen a digit: ",5" has whole 0 and fraction 1 and passes, "7," has whole 1 and
    // passes, "," and "-" have neither and fail.
    if (i != text.size() || (whole == 0 && (!separator || fraction == 0)))
        return std::nullopt;
    QString number = text;
    number.replace(u',', u'.');
    // "7," has become "7." by now and is cut to "7"; ",5" goes on as ".5".
    if (number.endsWith(u'.'))
        number.chop(1);
    bool ok = false;
    const double value = number.toDouble(&ok);
    // Digits alone can still exceed the range of a double, and such a number is refused here.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Rounds to five decimals and reads the text back; only a value that survives unchanged passes.
// 4.5 gives "4.50000" and is equal; 0.000001 gives "0.00000", reads back as 0 and is refused.
bool teacherGradeHasSupportedPrecision(double value)
{
    if (!std::isfinite(value))
        return false;
    if (value != 0 && std::fabs(value) > 99999.99999)
        return false;
    // In Qt's C locale, whatever the process's locale says about decimal separators.
    return QString::number(value, 'f', 5).toDouble() == value;
}

QString normalizeTeacherGradeComment(QStringView text)
{
    QString normalized = text.toString();
    // Pairs must be replaced before single carriage returns, or each "\r\n" would turn into two
    // line feeds.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    return teacherTrimmed(normalized);
}

} // namespace kelmor::teacher
