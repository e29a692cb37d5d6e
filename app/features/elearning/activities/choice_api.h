#pragma once

// A Moodle choice: a one-question poll with its options, the student's answer and the
// record that it was opened.

#include "core/json/json.h"
#include "features/elearning/client/elearning_api_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

namespace kelmor {

struct MoodleChoiceOption {
    qint64 id = 0;
    QString text;
    qint64 countAnswers = 0;
    bool checked = false;
    bool disabled = false;

    // "id", "text", "countanswers", "checked", "disabled", each read leniently.
    static MoodleChoiceOption fromJson(const Json &json);
    bool operator==(const MoodleChoiceOption &) const = default;
};

class MoodleChoice {
public:
    // The site's values of showResults.
    enum ShowResults : qint64 { never = 0, afterAnswer = 1, afterClose = 2, always = 3 };

    qint64 id = 0;
    qint64 course = 0;
    QString name;
    QString intro; // HTML
    bool allowUpdate = false;
    bool allowMultiple = false;
    qint64 showResults = never;
    qint64 timeOpen = 0;  // epoch seconds, 0 = none
    qint64 timeClose = 0; // epoch seconds, 0 = none
    bool showPreview = false;

    // The settings of a choice; its options stay empty.
    static MoodleChoice fromJson(const Json &json);
    MoodleChoice copyWithOptions(QList<MoodleChoiceOption> options) const;
    const QList<MoodleChoiceOption> &options() const { return m_options; }

    bool hasAnswered() const;
    // Not answered yet, or updates allowed.
    bool canChangeResponse() const;
    QSet<qint64> selectedOptionIds() const;
    // Never before the open time; then by showResults: always; after the student answered;
    // after a close time that has passed; never.
    bool canShowResultsAt(qint64 now) const;

    bool operator==(const MoodleChoice &) const = default;

private:
    QList<MoodleChoiceOption> m_options;
};

class MoodleChoiceApi {
public:
    explicit MoodleChoiceApi(MoodleTransport post) : m_post(std::move(post)) {}

    // The settings from "mod_choice_get_choices_by_courses" and the options from
    // "mod_choice_get_choice_options", asked together.
    QCoro::Task<MoodleResult<MoodleChoice>> getChoice(qint64 choiceId, qint64 courseId);
    // The chosen options, in ascending order; an empty set is refused before any request.
    QCoro::Task<MoodleResult<Unit>> submitResponse(qint64 choiceId, QSet<qint64> optionIds);
    QCoro::Task<MoodleResult<Unit>> recordView(qint64 choiceId);

    // The choice `choiceId` read from the two replies getChoice asks for (choice_reading.cpp):
    // options without a positive id and non-object elements are skipped; a missing choice or
    // option list is a contract failure.
    static MoodleResult<MoodleChoice> choiceOf(const Json &settingsReply, const Json &optionsReply, qint64 choiceId);

private:
    MoodleTransport m_post;
};

} // namespace kelmor
