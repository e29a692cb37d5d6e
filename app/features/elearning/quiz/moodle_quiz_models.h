#pragma once

// The values of a Moodle quiz: the quiz itself, the student's attempts, the access rules,
// the results of a save and a finish, and the questions of an attempt page. Readers take
// Moodle's exact member names; a present member of the wrong kind fails with a type error
// unless a tolerant rule is noted.

#include "core/json/json.h"
#include "core/network/form_encoding.h"
#include "core/network/models/model_error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace kelmor {

// A map of text to text that keeps its keys in the order they were first set: answers go
// to the site in the order the student gave them, hidden fields in page order.
class OrderedTextMap {
public:
    OrderedTextMap() = default;
    OrderedTextMap(std::initializer_list<std::pair<QString, QString>> entries);

    // Replaces the value of a present key in place, else appends the entry.
    void set(const QString &key, const QString &value);
    std::optional<QString> value(const QString &key) const;
    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    void remove(const QString &key);
    bool isEmpty() const { return m_entries.isEmpty(); }
    qsizetype size() const { return m_entries.size(); }
    const QList<std::pair<QString, QString>> &entries() const { return m_entries; }

    // Same keys with equal values, whatever the order.
    bool sameEntries(const OrderedTextMap &other) const;
    bool operator==(const OrderedTextMap &other) const = default;

private:
    qsizetype indexOf(const QString &key) const;
    QList<std::pair<QString, QString>> m_entries;
};

// The preflight form of an attempt (the quiz password …): field name to value, chosen by
// the screen and repeated unchanged in every attempt call.
using QuizPreflightData = OrderedTextMap;

// One quiz of a course ("mod_quiz_get_quizzes_by_courses").
struct MoodleQuiz {
    qint64 id = 0;
    QString name = QStringLiteral("Без названия");
    qint64 timelimit = 0; // seconds, 0 = none
    double grade = 0.0;   // tolerant: the text form read as a real, 0.0 when it is not one
    // The total of the questions' marks, which an attempt's own mark is out of (tolerant as
    // "grade"); nothing when the site does not tell it.
    std::optional<double> sumgrades;
    qint64 decimalpoints = 2; // grades are shown rounded to this many decimals
    qint64 attempts = 0;  // 0 = unlimited
    qint64 timeclose = 0; // any number, truncated
    QString overduehandling = QStringLiteral("autosubmit"); // its text form
    qint64 graceperiod = 0;                                  // any number, truncated

    static ModelResult<MoodleQuiz> fromJson(const Json &object);
    // The members under the site's names, read back by fromJson.
    Json toJson() const;
    bool operator==(const MoodleQuiz &) const = default;
};

// One attempt of the student.
struct QuizAttempt {
    qint64 id = 0;
    qint64 quiz = 0; // 0 when the reply did not say
    qint64 attempt = 1;
    QString state = QStringLiteral("unknown");
    qint64 timestart = 0;
    qint64 timefinish = 0;
    std::optional<double> sumgrades; // the text form read as a real; nothing when it is not one

    static ModelResult<QuizAttempt> fromJson(const Json &object);
    Json toJson() const;
    // "inprogress" or "overdue".
    bool isResumable() const;
    bool operator==(const QuizAttempt &) const = default;
};

// What the quiz's access rules allow now. Flags count only when they are the JSON literal
// true; the lists are read from arrays only (their non-null elements in text form).
struct QuizAccessInformation {
    bool canattempt = false;
    bool isfinished = false;
    bool ispreflightcheckrequired = false;
    qint64 endtime = 0; // any number, truncated
    QStringList activerulenames;
    QStringList preventaccessreasons;
    QStringList preventnewattemptreasons;

    static ModelResult<QuizAccessInformation> fromJson(const Json &object);
    Json toJson() const;

    bool canContinueAttempt() const;
    bool canStartNewAttempt() const;
    bool requiresPassword() const;
    bool requiresTimeLimitConfirmation() const;
    bool operator==(const QuizAccessInformation &) const = default;
};

// "status" is the JSON literal true.
struct QuizSaveResult {
    bool saved = false;
    static QuizSaveResult fromResponse(const Json &reply);
};

// The attempt's state after processing ("state" in text form), when the reply has one.
struct QuizFinishResult {
    std::optional<QString> state;
    static QuizFinishResult fromResponse(const Json &reply);
    bool isConfirmedFinished() const { return state == u"finished"; }
};

// One question of an attempt page as the site sends it.
struct QuizQuestion {
    qint64 slot = 0;
    QString type = QStringLiteral("unknown");
    QString html;
    qint64 page = 0;

    static ModelResult<QuizQuestion> fromJson(const Json &object);
    bool operator==(const QuizQuestion &) const = default;
};

// An attempt's own mark (out of the quiz's "sumgrades") on the quiz's grade scale, rounded
// to the quiz's decimals; nothing when the quiz gives no grades (no total or no scale).
std::optional<double> quizScaledGrade(double mark, const MoodleQuiz &quiz);

// "preflightdata[i][name]" and "preflightdata[i][value]" for each entry, in order.
FormFields buildPreflightParameters(const QuizPreflightData &preflight);

// The epoch second by which an open attempt must be submitted, 0 when there is none: the
// access end time when there is one, else the earlier of the close time and the start plus
// the time limit; an overdue attempt of a quiz with a grace period gets that period added.
qint64 quizSubmissionDeadline(const QuizAttempt &attempt, const MoodleQuiz &quiz, qint64 accessEndTime);

} // namespace kelmor
