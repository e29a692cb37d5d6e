/*
 * Translates between Moodle's JSON and the questionnaire's types in both directions. pageOf()
 * joins the items reply with the unfinished answers and builds each item through
 * FeedbackItem::fromJson(), which also splits a choice item's presentation into mode and options.
 * buildFeedbackResponses() goes the other way, turning items and answers into named form fields
 * and stopping at the first one it cannot accept. Both ways share one type table, and the option
 * numbers given while reading are the ones sent back.
 */
#include "features/elearning/activities/feedback_api.h"

#include "features/elearning/client/activity_replies.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace kelmor {

namespace {

using activity_replies::flag;
using activity_replies::integer;
using activity_replies::member;
using activity_replies::text;

// Ties an item type to two spellings: name goes into toString(), while moodle is matched when
// reading and starts the field names when sending.
struct TypeName {
    FeedbackItemType type;
    const char *name;  // the value's name
    const char *moodle; // Moodle's "typ"
};

// A type added to the enum needs a row here, since typeName() dereferences the search result
// without testing for the end.
constexpr std::array<TypeName, 10> kQuestionTypes{{
    {FeedbackItemType::captcha, "captcha", "captcha"},
    {FeedbackItemType::info, "info", "info"},
    {FeedbackItemType::label, "label", "label"},
    {FeedbackItemType::multichoice, "multichoice", "multichoice"},
    {FeedbackItemType::multichoiceRated, "multichoiceRated", "multichoicerated"},
    {FeedbackItemType::numeric, "numeric", "numeric"},
    {FeedbackItemType::pageBreak, "pageBreak", "pagebreak"},
    {FeedbackItemType::textarea, "textarea", "textarea"},
    {FeedbackItemType::textfield, "textfield", "textfield"},
    {FeedbackItemType::unsupported, "unsupported", ""},
}};

const TypeName &typeName(FeedbackItemType type)
{
    return *std::find_if(kQuestionTypes.begin(), kQuestionTypes.end(), [type](const TypeName &t) { return t.type == type; });
}

bool isChoice(FeedbackItemType type)
{
    return type == FeedbackItemType::multichoice || type == FeedbackItemType::multichoiceRated;
}

// Moodle's choice presentation: "<mode>>>>>><option>|<option>…<<<<<<adjustment>", a rated
// option written as "<value>####<label>".
void readChoicePresentation(FeedbackItem &item)
{
    // "r>>>>>Yes|No<<<<<1" splits into "r" and "Yes|No<<<<<1"; the cut below leaves "Yes|No",
    // which gives options 1 and 2. Without the separator there is no option text and the list
    // stays empty.
    const QStringList parts = item.presentation.split(QStringLiteral(">>>>>"));
    item.choiceMode = parts.front().isEmpty() ? QStringLiteral("r") : parts.front();
    QString optionText = parts.size() >= 2 ? parts.at(1) : QString();
    if (item.choiceMode != u"d") {
        const qsizetype cut = optionText.indexOf(QStringLiteral("<<<<<"));
        if (cut >= 0)
            optionText.truncate(cut);
    }
    const QStringList pieces = optionText.split(u'|');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QString label = pieces.at(i);
        const QStringList rated = label.split(QStringLiteral("####"));
        // "5####Good" becomes "(5) Good". The first separator divides value from label; later ones
        // are put back as they were.
        if (rated.size() > 1)
            label = u'(' + rated.front() + QStringLiteral(") ") + rated.mid(1).join(QStringLiteral("####"));
        // The value is the position counted from 1, and an empty piece still uses up its number:
        // "A||C" gives 1 and 3. Numbering just the kept options would shift the values that are
        // sent back.
        if (!label.isEmpty())
            item.options.append(FeedbackChoiceOption{i + 1, label});
    }
}

// An integer, else a real; nothing when the text is neither (or not finite).
std::optional<double> readNumber(const QString &text)
{
    // Whole numbers too long for 64 bits fail this first parse and are read as reals.
    bool ok = false;
    const qlonglong whole = text.toLongLong(&ok);
    if (ok)
        return double(whole);
    const double real = text.toDouble(&ok);
    if (ok && std::isfinite(real))
        return real;
    return std::nullopt;
}

QString answerText(const FeedbackAnswer *answer)
{
    if (!answer)
        return {};
    if (const QString *text = std::get_if<QString>(answer))
        return *text;
    if (const qint64 *number = std::get_if<qint64>(answer))
        return QString::number(*number);
    std::vector<qint64> values(std::get<QSet<qint64>>(*answer).begin(), std::get<QSet<qint64>>(*answer).end());
    // QSet has no fixed order; sorting gives equal sets the same text, such as "{1, 3}".
    std::sort(values.begin(), values.end());
    QStringList texts;
    for (const qint64 value : values)
        texts.append(QString::number(value));
    return u'{' + texts.join(QStringLiteral(", ")) + u'}';
}

// The text names the question because processPage() shows it in a snack bar and not under the
// field.
ApiFailure requiredFailure(const FeedbackItem &item)
{
    return activity_replies::validation(QStringLiteral("Заполните обязательное поле «") + item.name
                                        + QStringLiteral("»."));
}

// A numeric answer against the presentation's "<min>|<max>".
bool numberInRange(const FeedbackItem &item, const QString &value)
{
    // The caller leaves out empty answers, so a text that is not a number fails. With bounds
    // "1|10", "10" is in range and "10,5", read as 10.5, is not.
    QString normalised = value;
    normalised.replace(u',', u'.');
    const std::optional<double> number = readNumber(normalised.trimmed());
    if (!number)
        return false;
    const QStringList bounds = item.presentation.split(u'|');
    const std::optional<double> minimum = readNumber(bounds.front().trimmed());
    const std::optional<double> maximum = bounds.size() > 1 ? readNumber(bounds.at(1).trimmed()) : std::nullopt;
    return !(minimum && *number < *minimum) && !(maximum && *number > *maximum);
}

} // namespace

QString toString(FeedbackItemType type)
{
    return QStringLiteral("FeedbackItemType.") + QLatin1String(typeName(type).name);
}

QString moodleItemType(FeedbackItemType type)
{
    return QLatin1String(typeName(type).moodle);
}

// The match is exact. A typ missing from the table becomes unsupported, which blocks sending the
// page instead of dropping the question unnoticed.
FeedbackItemType feedbackItemType(const QString &typ)
{
    for (const TypeName &t : kQuestionTypes) {
        if (t.type != FeedbackItemType::unsupported && typ == QLatin1String(t.moodle))
            return t.type;
    }
    return FeedbackItemType::unsupported;
}

// --- Models -----------------------------------------------------------------------------

FeedbackItem FeedbackItem::fromJson(const Json &json, std::optional<QString> rawValue)
{
    FeedbackItem item;
    item.id = integer(member(json, "id"));
    item.type = feedbackItemType(text(member(json, "typ")));
    item.name = text(member(json, "name"));
    item.presentation = text(member(json, "presentation"));
    item.required = flag(member(json, "required"));
    item.hasValue = flag(member(json, "hasvalue"));
    item.otherData = text(member(json, "otherdata"));
    item.rawValue = std::move(rawValue);
    // Has to follow the type and the presentation, which it reads.
    if (isChoice(item.type))
        readChoicePresentation(item);
    return item;
}

bool FeedbackPage::hasUnsupportedInput() const
{
    // One such item blocks the whole page: forwardEnabled follows this, and
    // buildFeedbackResponses() fails on the same two types.
    return std::any_of(items.begin(), items.end(), [](const FeedbackItem &item) {
        return item.type == FeedbackItemType::captcha || item.type == FeedbackItemType::unsupported;
    });
}

FeedbackAccessInformation FeedbackAccessInformation::fromJson(const Json &json)
{
    FeedbackAccessInformation access;
    access.canComplete = flag(member(json, "cancomplete"));
    access.canSubmit = flag(member(json, "cansubmit"));
    access.isEmpty = flag(member(json, "isempty"));
    access.isOpen = flag(member(json, "isopen"));
    access.isAlreadySubmitted = flag(member(json, "isalreadysubmitted"));
    access.isAnonymous = flag(member(json, "isanonymous"));
    return access;
}

MoodleFeedbackActivity MoodleFeedbackActivity::fromJson(const Json &json)
{
    // The values are given by position, so their order must match the order in which the struct
    // declares its members.
    return MoodleFeedbackActivity{text(member(json, "name")), text(member(json, "intro")),
                                  text(member(json, "page_after_submit"))};
}

// --- Form fields ------------------------------------------------------------------------

Result<FormFields, ApiFailure> buildFeedbackResponses(const QList<FeedbackItem> &items,
                                                      const QHash<qint64, FeedbackAnswer> &answers,
                                                      bool checkRequired)
{
    using R = Result<FormFields, ApiFailure>;
    // checkRequired is false when going back. That lifts the required-answer checks, but not the
    // failure for blocked items or the range check for numbers.
    FormFields fields;
    for (const FeedbackItem &item : items) {
        // Tested before hasValue, so such an item stops the page even when it is marked as having
        // no value.
        if (item.type == FeedbackItemType::captcha)
            return R::fail(activity_replies::validation(
                QStringLiteral("Анкеты с CAPTCHA пока нельзя отправить из приложения.")));
        if (item.type == FeedbackItemType::unsupported)
            return R::fail(activity_replies::validation(QStringLiteral("В анкете есть неподдерживаемый тип вопроса.")));
        if (!item.hasValue)
            continue;
        // A numeric item with id 42 gets the field name "numeric_42".
        const QString base = moodleItemType(item.type) + u'_' + QString::number(item.id);
        const auto found = answers.constFind(item.id);
        const FeedbackAnswer *answer = found == answers.constEnd() ? nullptr : &found.value();

        if (item.type == FeedbackItemType::info) {
            // Code 1 sends a fixed marker. Otherwise the value stored for the item goes back, or
            // otherData when none is stored.
            const std::optional<qint64> code = moodle_values::parsedInteger(Json(json::toStd(item.presentation)));
            fields.append({base, code == 1 ? QStringLiteral("__CURRENT__TIMESTAMP__")
                                           : item.rawValue.value_or(item.otherData)});
            continue;
        }
        if (isChoice(item.type) && item.choiceMode == u"c") {
            const QSet<qint64> *chosen = answer ? std::get_if<QSet<qint64>>(answer) : nullptr;
            if (checkRequired && item.required && (!chosen || chosen->isEmpty()))
                return R::fail(requiredFailure(item));
            // A check list sends a leading [0] and one field per option, unticked ones included.
            // Multichoice item 7 with options 1 to 3 and 2 ticked sends multichoice_7[0]=0, [1]=0,
            // [2]=2 and [3]=0.
            fields.append({base + QStringLiteral("[0]"), QStringLiteral("0")});
            for (const FeedbackChoiceOption &option : item.options) {
                const bool checked = chosen && chosen->contains(option.value);
                fields.append({base + u'[' + QString::number(option.value) + u']',
                               checked ? QString::number(option.value) : QStringLiteral("0")});
            }
            continue;
        }
        const QString value = answerText(answer);
        // "0" stands for "nothing chosen" only in a radio or drop-down item; a number or a
        // text 0 is an answer.
        if (checkRequired && item.required && (value.isEmpty() || (isChoice(item.type) && value == u"0")))
            return R::fail(requiredFailure(item));
        if (item.type == FeedbackItemType::numeric && !value.isEmpty() && !numberInRange(item, value))
            return R::fail(activity_replies::validation(QStringLiteral("Проверьте числовое значение «") + item.name
                                                        + QStringLiteral("».")));
        // A drop-down sends its value under "[0]", a radio or text item under the bare name. An
        // optional radio left alone sends "0", its starting answer.
        const bool dropDown = isChoice(item.type) && item.choiceMode == u"d";
        fields.append({dropDown ? base + QStringLiteral("[0]") : base, value});
    }
    return R::ok(std::move(fields));
}

MoodleResult<FeedbackPage> MoodleFeedbackApi::pageOf(const Json &itemsReply, const Json &unfinishedReply, qint64 page)
{
    using R = MoodleResult<FeedbackPage>;
    std::map<qint64, QString> unfinished;
    const Json &responses = member(unfinishedReply, "responses");
    // Without an array there are simply no saved answers; a reply without items, below, is a
    // failure.
    if (responses.is_array()) {
        for (const Json &response : responses) {
            if (!response.is_object())
                continue;
            const qint64 item = integer(member(response, "item"));
            if (item >= 1)
                unfinished[item] = text(member(response, "value"));
        }
    }

    const Json &items = member(itemsReply, "items");
    if (!items.is_array())
        return R::fail(activity_replies::contract(QStringLiteral("Moodle не вернул вопросы анкеты.")));
    FeedbackPage result;
    // Taken from the caller and not from either reply; process() later posts the page under this
    // number and compares jumpTo with it.
    result.page = page;
    for (const Json &element : items) {
        if (!element.is_object())
            continue;
        const auto answer = unfinished.find(integer(member(element, "id")));
        FeedbackItem item = FeedbackItem::fromJson(
            element, answer == unfinished.end() ? std::nullopt : std::optional<QString>(answer->second));
        // Ids key the answers and name the form fields, so an item without a positive id is left
        // out.
        if (item.id > 0)
            result.items.append(std::move(item));
    }
    result.hasPrevPage = flag(member(itemsReply, "hasprevpage"));
    result.hasNextPage = flag(member(itemsReply, "hasnextpage"));
    return R::ok(std::move(result));
}

} // namespace kelmor
