#pragma once

// A Moodle feedback activity: a questionnaire of one or more pages. The activity, its
// access flags, its pages with the answers left unfinished, the sending of one page, the
// view record, and the form fields a page's answers become.

#include "core/json/json.h"
#include "core/network/form_encoding.h"
#include "features/elearning/client/elearning_api_client.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace kelmor {

enum class FeedbackItemType {
    captcha,
    info,
    label,
    multichoice,
    multichoiceRated,
    numeric,
    pageBreak,
    textarea,
    textfield,
    unsupported,
};

// "FeedbackItemType.multichoiceRated".
QString toString(FeedbackItemType type);
// The Moodle item type ("typ") the kind stands for: "multichoicerated", "pagebreak" …;
// empty for unsupported.
QString moodleItemType(FeedbackItemType type);
// The kind of a Moodle item type, by exact text; every other text is unsupported.
FeedbackItemType feedbackItemType(const QString &typ);

struct FeedbackChoiceOption {
    qint64 value = 0; // the 1-based position in the presentation's list
    QString label;
    bool operator==(const FeedbackChoiceOption &) const = default;
};

struct FeedbackItem {
    qint64 id = 0;
    FeedbackItemType type = FeedbackItemType::unsupported;
    QString name;
    QString presentation;
    bool required = false;
    bool hasValue = false;
    QString otherData;
    // The answer the student left unfinished.
    std::optional<QString> rawValue;
    // Choice items: "r" radio buttons, "c" check boxes, "d" drop-down; empty otherwise.
    QString choiceMode;
    QList<FeedbackChoiceOption> options;

    static FeedbackItem fromJson(const Json &json, std::optional<QString> rawValue = std::nullopt);
    bool operator==(const FeedbackItem &) const = default;
};

struct FeedbackPage {
    qint64 page = 0;
    QList<FeedbackItem> items;
    bool hasPrevPage = false;
    bool hasNextPage = false;

    // Some item is a CAPTCHA or of a kind the application cannot show.
    bool hasUnsupportedInput() const;
    bool operator==(const FeedbackPage &) const = default;
};

struct FeedbackAccessInformation {
    bool canComplete = false;
    bool canSubmit = false;
    bool isEmpty = false;
    bool isOpen = false;
    bool isAlreadySubmitted = false;
    bool isAnonymous = false;

    static FeedbackAccessInformation fromJson(const Json &json);
    bool operator==(const FeedbackAccessInformation &) const = default;
};

struct MoodleFeedbackActivity {
    QString name;
    QString intro;           // HTML
    QString pageAfterSubmit; // HTML

    static MoodleFeedbackActivity fromJson(const Json &json);
    bool operator==(const MoodleFeedbackActivity &) const = default;
};

struct FeedbackSession {
    MoodleFeedbackActivity activity;
    FeedbackAccessInformation access;
    // Nothing when the student cannot complete the questionnaire now.
    std::optional<FeedbackPage> firstPage;
};

struct FeedbackProcessResult {
    qint64 jumpTo = 0;
    bool completed = false;
    QString completionPageContents; // HTML
};

// The screen's answer to one item: a text, the chosen option's value, or the chosen
// option values of a check-box item.
using FeedbackAnswer = std::variant<QString, qint64, QSet<qint64>>;

// The form fields of a page's answers, in item order. Required items are checked only
// with `checkRequired`; numeric answers against the presentation's range. The first
// failing item stops the build.
Result<FormFields, ApiFailure> buildFeedbackResponses(const QList<FeedbackItem> &items,
                                                      const QHash<qint64, FeedbackAnswer> &answers,
                                                      bool checkRequired);

class MoodleFeedbackApi {
public:
    explicit MoodleFeedbackApi(MoodleTransport post) : m_post(std::move(post)) {}

    // The activity and its access flags; when the student can complete and submit it now,
    // the questionnaire is launched and its start page read.
    QCoro::Task<MoodleResult<FeedbackSession>> open(qint64 feedbackId, qint64 courseId);
    // The page's items with the unfinished answers.
    QCoro::Task<MoodleResult<FeedbackPage>> getPage(qint64 feedbackId, qint64 courseId, qint64 page);
    // Sends one page's fields (from buildFeedbackResponses) and moves on or back.
    QCoro::Task<MoodleResult<FeedbackProcessResult>> processPage(qint64 feedbackId, qint64 courseId, qint64 page,
                                                                FormFields responses, bool goPrevious);
    QCoro::Task<MoodleResult<Unit>> recordView(qint64 feedbackId, qint64 courseId);

    // The six functions filling a questionnaire needs.
    static const QStringList &requiredFunctions();
    // Page `page` read from the items reply and the unfinished-responses reply getPage asks
    // for (feedback_reading.cpp): items without a positive id and non-object elements are
    // skipped; a reply without an item list is a contract failure.
    static MoodleResult<FeedbackPage> pageOf(const Json &itemsReply, const Json &unfinishedReply, qint64 page);

private:
    MoodleTransport m_post;
};

} // namespace kelmor
