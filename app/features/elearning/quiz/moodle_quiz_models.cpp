/*
 * JSON objects from the site become quiz models here, and the rules for access, grades and
 * deadlines are worked out from them. Each fromJson rejects a value that is no object, reads the
 * members through a MemberReader and lets its result() decide between the filled model and the
 * first recorded error. The fromResponse readers have no error path and fall back to defaults.
 * OrderedTextMap carries named texts in insertion order, which buildPreflightParameters turns into
 * numbered form fields. The grade and deadline functions are pure calculations on models already
 * read.
 */
#include "features/elearning/quiz/moodle_quiz_models.h"

#include "core/json/json_reader.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace kelmor {

using namespace Qt::StringLiterals;

namespace {

// Reads members of one object; the first member of the wrong kind is kept as the error.
class MemberReader {
public:
    // Only a reference is kept, so the object must outlive the reader.
    explicit MemberReader(const Json &object)
        : m_object(object)
    {
    }

    // A null member is treated like a missing one, so the other readers apply their fallback to
    // both. The pointer leads into the object itself, not into the reader.
    const Json *present(const char *key) const
    {
        const auto it = m_object.find(key);
        return it == m_object.end() || it->is_null() ? nullptr : &*it;
    }

    // A missing member quietly gives the fallback. One of the wrong kind gives it too but records
    // an error, so reading goes on and the model is dropped only in result().
    qint64 whole(const char *key, qint64 fallback)
    {
        const Json *value = present(key);
        if (!value)
            return fallback;
        if (const std::optional<qint64> number = moodle_values::wholeNumber(*value))
            return *number;
        fail(key, QStringLiteral("integer"), *value);
        return fallback;
    }

    qint64 truncated(const char *key)
    {
        const Json *value = present(key);
        if (!value)
            return 0;
        if (const std::optional<qint64> number = moodle_values::truncatedInteger(*value))
            return *number;
        fail(key, QStringLiteral("number"), *value);
        return 0;
    }

    // Strict about the kind: a number here is an error, whereas members read with textForm are
    // converted.
    QString text(const char *key, const QString &fallback)
    {
        const Json *value = present(key);
        if (!value)
            return fallback;
        if (value->is_string())
            return QString::fromStdString(value->get<std::string>());
        fail(key, QStringLiteral("string"), *value);
        return fallback;
    }

    // Never records an error. The value goes through its text form, so 7.5 and "7.5" read alike,
    // while text that is no number, such as "-", gives nothing.
    std::optional<double> real(const char *key) const
    {
        const Json *value = present(key);
        if (!value)
            return std::nullopt;
        bool ok = false;
        const double number = moodle_values::textForm(*value).trimmed().toDouble(&ok);
        return ok ? std::optional<double>(number) : std::nullopt;
    }

    // Only the JSON boolean true counts; 1 and "true" give false without an error.
    bool literalTrue(const char *key) const
    {
        const Json *value = present(key);
        return value && value->is_boolean() && value->get<bool>();
    }

    // A member that is no array gives an empty list, and null elements are skipped, so the list
    // can be shorter than the array.
    QStringList texts(const char *key) const
    {
        QStringList list;
        const Json *value = present(key);
        if (!value || !value->is_array())
            return list;
        for (const Json &element : *value) {
            if (!element.is_null())
                list.append(moodle_values::textForm(element));
        }
        return list;
    }

    // Call it after the last member is read, since an error recorded later would be missed.
    template <typename T>
    ModelResult<T> result(T value) const
    {
        if (m_error)
            return ModelResult<T>::fail(*m_error);
        return ModelResult<T>::ok(std::move(value));
    }

private:
    void fail(const char *key, const QString &expected, const Json &value)
    {
        // Later errors are dropped, so the order in which a fromJson reads its members decides
        // which one is reported.
        if (!m_error)
            m_error = JsonModelError::typeError(QString::fromLatin1(key),
                                                u"expected "_s + expected + u", got "_s + json::kindName(value));
    }

    const Json &m_object;
    std::optional<JsonModelError> m_error;
};

template <typename T>
ModelResult<T> notAnObject(const Json &value)
{
    return ModelResult<T>::fail(JsonModelError::typeError({}, u"expected object, got "_s + json::kindName(value)));
}

} // namespace

// --- OrderedTextMap ---------------------------------------------------------------------

OrderedTextMap::OrderedTextMap(std::initializer_list<std::pair<QString, QString>> entries)
{
    // Going through set() keeps keys unique: {a=1, b=2, a=3} ends as a=3, b=2, the last value at
    // the first position.
    for (const auto &[key, value] : entries)
        set(key, value);
}

// A linear search that returns -1 for an unknown key; set, value and remove build on it.
qsizetype OrderedTextMap::indexOf(const QString &key) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == key)
            return i;
    }
    return -1;
}

// An existing key keeps its place and only changes its value, so the numbering of form fields
// built from the map stays stable.
void OrderedTextMap::set(const QString &key, const QString &value)
{
    const qsizetype at = indexOf(key);
    if (at >= 0)
        m_entries[at].second = value;
    else
        m_entries.append({key, value});
}

std::optional<QString> OrderedTextMap::value(const QString &key) const
{
    const qsizetype at = indexOf(key);
    return at >= 0 ? std::optional<QString>(m_entries[at].second) : std::nullopt;
}

void OrderedTextMap::remove(const QString &key)
{
    const qsizetype at = indexOf(key);
    if (at >= 0)
        m_entries.removeAt(at);
}

// Order does not matter. Because keys are unique and the sizes are equal, checking one direction
// is enough. A key missing from the other map gives an empty optional, which differs even from an
// empty string.
bool OrderedTextMap::sameEntries(const OrderedTextMap &other) const
{
    if (size() != other.size())
        return false;
    return std::all_of(m_entries.begin(), m_entries.end(),
                       [&other](const auto &entry) { return other.value(entry.first) == entry.second; });
}

// --- Models -----------------------------------------------------------------------------

ModelResult<MoodleQuiz> MoodleQuiz::fromJson(const Json &object)
{
    if (!object.is_object())
        return notAnObject<MoodleQuiz>(object);
    MemberReader r(object);
    MoodleQuiz quiz;
    quiz.id = r.whole("id", 0);
    quiz.name = r.text("name", quiz.name);
    quiz.timelimit = r.whole("timelimit", 0);
    // A missing or unreadable grade becomes 0, which quizScaledGrade treats as a quiz without
    // grades; sumgrades below keeps "none" apart from 0.
    quiz.grade = r.real("grade").value_or(0.0);
    quiz.sumgrades = r.real("sumgrades");
    quiz.decimalpoints = r.whole("decimalpoints", quiz.decimalpoints);
    quiz.attempts = r.whole("attempts", 0);
    quiz.timeclose = r.truncated("timeclose");
    // Read by hand instead of with text(), so a value that is no string is converted and not
    // reported as an error. The model's default stays when the member is missing.
    if (const Json *handling = r.present("overduehandling"))
        quiz.overduehandling = moodle_values::textForm(*handling);
    quiz.graceperiod = r.truncated("graceperiod");
    return r.result(quiz);
}

ModelResult<QuizAttempt> QuizAttempt::fromJson(const Json &object)
{
    if (!object.is_object())
        return notAnObject<QuizAttempt>(object);
    MemberReader r(object);
    QuizAttempt attempt;
    // A missing id is no error but gives 0, which startAttempt takes as no attempt created.
    attempt.id = r.whole("id", 0);
    attempt.quiz = r.whole("quiz", 0);
    attempt.attempt = r.whole("attempt", 1);
    attempt.state = r.text("state", attempt.state);
    attempt.timestart = r.whole("timestart", 0);
    attempt.timefinish = r.whole("timefinish", 0);
    attempt.sumgrades = r.real("sumgrades");
    return r.result(attempt);
}

// Uses the member names that fromJson reads. An absent sumgrades is written as null, which reads
// back as absent.
Json MoodleQuiz::toJson() const
{
    return Json{{"id", id},
                {"name", json::toStd(name)},
                {"timelimit", timelimit},
                {"grade", grade},
                {"sumgrades", sumgrades ? Json(*sumgrades) : Json(nullptr)},
                {"decimalpoints", decimalpoints},
                {"attempts", attempts},
                {"timeclose", timeclose},
                {"overduehandling", json::toStd(overduehandling)},
                {"graceperiod", graceperiod}};
}

Json QuizAttempt::toJson() const
{
    return Json{{"id", id},
                {"quiz", quiz},
                {"attempt", attempt},
                {"state", json::toStd(state)},
                {"timestart", timestart},
                {"timefinish", timefinish},
                {"sumgrades", sumgrades ? Json(*sumgrades) : Json(nullptr)}};
}

// Any other state, an unknown one included, counts as not resumable.
bool QuizAttempt::isResumable() const
{
    return state == u"inprogress" || state == u"overdue";
}

ModelResult<QuizAccessInformation> QuizAccessInformation::fromJson(const Json &object)
{
    if (!object.is_object())
        return notAnObject<QuizAccessInformation>(object);
    MemberReader r(object);
    QuizAccessInformation info;
    // Flags and lists never record an error, so a flag of the wrong kind ends as false and access
    // is denied rather than assumed. Only endtime can make this read fail.
    info.canattempt = r.literalTrue("canattempt");
    info.isfinished = r.literalTrue("isfinished");
    info.ispreflightcheckrequired = r.literalTrue("ispreflightcheckrequired");
    info.endtime = r.truncated("endtime");
    info.activerulenames = r.texts("activerulenames");
    info.preventaccessreasons = r.texts("preventaccessreasons");
    info.preventnewattemptreasons = r.texts("preventnewattemptreasons");
    return r.result(info);
}

Json QuizAccessInformation::toJson() const
{
    const auto texts = [](const QStringList &list) {
        Json out = Json::array();
        for (const QString &text : list)
            out.push_back(json::toStd(text));
        return out;
    };
    return Json{{"canattempt", canattempt},
                {"isfinished", isfinished},
                {"ispreflightcheckrequired", ispreflightcheckrequired},
                {"endtime", endtime},
                {"activerulenames", texts(activerulenames)},
                {"preventaccessreasons", texts(preventaccessreasons)},
                {"preventnewattemptreasons", texts(preventnewattemptreasons)}};
}

// The flag alone is not enough: one listed reason against access blocks the attempt even when
// canattempt is true.
bool QuizAccessInformation::canContinueAttempt() const
{
    return canattempt && preventaccessreasons.isEmpty();
}

// Stricter than continuing: reasons against new attempts matter only here, so an open attempt can
// still be continued while a new one is barred.
bool QuizAccessInformation::canStartNewAttempt() const
{
    return canContinueAttempt() && !isfinished && preventnewattemptreasons.isEmpty();
}

// Looks for the exact rule name in the list; ispreflightcheckrequired is not consulted.
bool QuizAccessInformation::requiresPassword() const
{
    return activerulenames.contains(u"quizaccess_password"_s);
}

bool QuizAccessInformation::requiresTimeLimitConfirmation() const
{
    return activerulenames.contains(u"quizaccess_timelimit"_s);
}

// Anything but an object whose "status" is the boolean true reads as not saved.
QuizSaveResult QuizSaveResult::fromResponse(const Json &reply)
{
    return QuizSaveResult{reply.is_object() && MemberReader(reply).literalTrue("status")};
}

QuizFinishResult QuizFinishResult::fromResponse(const Json &reply)
{
    QuizFinishResult result;
    if (reply.is_object()) {
        // The reader is a temporary, but the pointer refers to the reply, so it stays valid inside
        // the block.
        if (const Json *state = MemberReader(reply).present("state"))
            result.state = moodle_values::textForm(*state);
    }
    return result;
}

ModelResult<QuizQuestion> QuizQuestion::fromJson(const Json &object)
{
    if (!object.is_object())
        return notAnObject<QuizQuestion>(object);
    MemberReader r(object);
    QuizQuestion question;
    question.slot = r.whole("slot", 0);
    question.type = r.text("type", question.type);
    // Missing html gives an empty string, not an error; html of another kind fails the question.
    question.html = r.text("html", {});
    question.page = r.whole("page", 0);
    return r.result(question);
}

// --- Preflight and deadline -------------------------------------------------------------

FormFields buildPreflightParameters(const QuizPreflightData &preflight)
{
    FormFields fields;
    qsizetype index = 0;
    for (const auto &[name, value] : preflight.entries()) {
        const QString prefix = u"preflightdata["_s + QString::number(index++);
        fields.append({prefix + u"][name]"_s, name});
        fields.append({prefix + u"][value]"_s, value});
    }
    return fields;
}

std::optional<double> quizScaledGrade(double mark, const MoodleQuiz &quiz)
{
    // The site counts a quiz whose total or scale is below its smallest shown step as
    // giving no grades.
    constexpr double kNoGrade = 0.000005;
    // Without a total there is nothing to scale by, and this check also keeps a zero total out of
    // the division below.
    if (!quiz.sumgrades || *quiz.sumgrades < kNoGrade || quiz.grade < kNoGrade)
        return std::nullopt;
    // The clamp limits rounding to 0 to 5 decimals, so 9 acts as 5 and -1 as 0.
    const double step = std::pow(10.0, double(std::clamp<qint64>(quiz.decimalpoints, 0, 5)));
    // With mark 7, a total of 9, a scale of 10 and 2 decimals: 7 * 10 / 9 = 7.777…, times 100 is
    // 777.7…, rounded to 778, giving 7.78.
    return std::round(mark * quiz.grade / *quiz.sumgrades * step) / step;
}

// Returns 0 when there is no deadline. An end time from the access information wins over the
// quiz's own settings; otherwise the earlier of closing time and start plus limit holds. A start
// at 1000 with a limit of 600 and closing at 1500 gives 1500, not 1600.
qint64 quizSubmissionDeadline(const QuizAttempt &attempt, const MoodleQuiz &quiz, qint64 accessEndTime)
{
    qint64 deadline = 0;
    if (accessEndTime > 0) {
        deadline = accessEndTime;
    } else {
        QList<qint64> candidates;
        if (quiz.timeclose > 0)
            candidates.append(quiz.timeclose);
        // A limit of 0 means none, so it must not become a candidate; it would set the deadline to
        // the start itself.
        if (quiz.timelimit > 0)
            candidates.append(attempt.timestart + quiz.timelimit);
        if (!candidates.isEmpty())
            deadline = *std::min_element(candidates.begin(), candidates.end());
    }
    // The grace period is added to either source of the deadline, but only in the overdue state:
    // 1500 with 300 of grace becomes 1800. Without a deadline the result must stay 0, or the grace
    // period alone would pass for a point in time.
    if (attempt.state == u"overdue" && quiz.overduehandling == u"graceperiod" && deadline > 0)
        deadline += quiz.graceperiod;
    return deadline;
}

} // namespace kelmor
