/*
 * Turns the JSON objects of forum replies into attachment, discussion and post values. Numbers,
 * author names and most attachment fields are read leniently, so an odd type there ends as a
 * default, while the texts read through JsonReader can fail the object when ok() is checked.
 * Discussions and posts share the helpers below and read their attachments last, after that check.
 * A failure inside an attachment travels up with its index and then the list name added to it.
 */
#include "features/elearning/forums/moodle_forum_models.h"

#include "core/json/json_reader.h"
#include "core/network/models/model_reading.h"
#include "core/utils/file_paths.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

namespace kelmor {

using json::JsonReader;
using json::KeyMatch;
using model_reading::errorOf;
using moodle_values::textForm;

namespace {

const QString kUnknownAuthor = QStringLiteral("Неизвестно");

// An integer unchanged, a text parsed (0 when it does not parse), anything else 0.
qint64 integerOf(const Json *value)
{
    // json::present gives a null pointer for a missing member as well as for a JSON null, so both
    // end as 0 here.
    if (!value)
        return 0;
    if (const std::optional<qint64> whole = moodle_values::wholeNumber(*value))
        return *whole;
    if (value->is_string())
        return moodle_values::parsedInteger(*value).value_or(0);
    return 0;
}

// The first of two members that is present and not null.
const Json *eitherOf(const Json &object, const char *key, const char *fallback)
{
    // The choice rests on presence alone, not on whether the value is usable. With "discussion":
    // "abc" and "id": 5 the text wins, integerOf makes it 0, and the 5 is never looked at.
    const Json *value = json::present(object, key);
    return value ? value : json::present(object, fallback);
}

// A missing, empty or non-text name gives the placeholder instead of an error, so a bad author
// name never costs the whole discussion or post.
QString nameOrUnknown(const Json *value)
{
    // The order matters: the pointer is tested first, and is_string() must hold before get_ref,
    // which throws on another type.
    if (value && value->is_string() && !value->get_ref<const std::string &>().empty())
        return json::toQString(value->get_ref<const std::string &>());
    return kUnknownAuthor;
}

ModelResult<QList<ForumAttachment>> attachmentsOf(const Json &object)
{
    const Json *list = json::present(object, "attachments");
    // A missing or null member is passed on as a JSON null, which fromList reads as an empty list.
    ModelResult<QList<ForumAttachment>> attachments = ForumAttachment::fromList(list ? *list : Json());
    if (attachments.isError())
        return ModelResult<QList<ForumAttachment>>::fail(attachments.error().within(QStringLiteral("attachments")));
    return attachments;
}

} // namespace

ModelResult<ForumAttachment> ForumAttachment::fromJson(const Json &object)
{
    // Only "fileIdentity" goes through this reader; the other members are taken as text or number
    // forms and cannot make ok() false.
    JsonReader r(object, KeyMatch::Exact);
    ForumAttachment attachment;
    // Each member is assigned only when present, so the struct's defaults survive otherwise; a
    // missing "filepath" stays "/".
    if (const Json *name = json::present(object, "filename"))
        attachment.filename = textForm(*name);
    if (const Json *url = json::present(object, "fileurl"))
        attachment.fileurl = textForm(*url);
    if (const Json *size = json::present(object, "filesize")) {
        // The number reading takes precedence and the parsed text is the fallback: 2048.7 gives
        // 2048, and the text "2048" gives 2048 too. Both calls run each time, since value_or
        // evaluates its argument first.
        attachment.filesize =
            moodle_values::truncatedInteger(*size).value_or(moodle_values::parsedInteger(*size).value_or(0));
    }
    if (const Json *path = json::present(object, "filepath"))
        attachment.filepath = textForm(*path);
    attachment.fileIdentity = r.optString("fileIdentity");
    if (!r.ok())
        return ModelResult<ForumAttachment>::fail(errorOf(r));
    return ModelResult<ForumAttachment>::ok(std::move(attachment));
}

ModelResult<QList<ForumAttachment>> ForumAttachment::fromList(const Json &value)
{
    QList<ForumAttachment> attachments;
    if (!value.is_array())
        return ModelResult<QList<ForumAttachment>>::ok(attachments);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_object())
            continue;
        // The index in a failure counts skipped elements as well, so it matches the reply: in
        // [null, {bad}] the failure is at [1].
        ModelResult<ForumAttachment> attachment = fromJson(value[i]);
        if (attachment.isError())
            return ModelResult<QList<ForumAttachment>>::fail(
                attachment.error().within(u'[' + QString::number(i) + u']'));
        // The name is tested after the reading, so an entry that fails to read fails the whole
        // list even when it has no file name.
        if (!attachment.value().filename.isEmpty())
            attachments.append(attachment.value());
    }
    return ModelResult<QList<ForumAttachment>>::ok(attachments);
}

QString ForumAttachment::fileSizeFormatted() const
{
    return fileSizeText(filesize);
}

ModelResult<ForumDiscussion> ForumDiscussion::fromJson(const Json &object)
{
    JsonReader r(object, KeyMatch::Exact);
    ForumDiscussion discussion;
    // An id that is missing or unreadable becomes 0 and is no error here; parseDiscussions later
    // drops such an entry.
    discussion.id = integerOf(eitherOf(object, "discussion", "id"));
    discussion.name = r.optString("name").value_or(QString());
    discussion.subject = r.optString("subject").value_or(QString());
    discussion.timemodified = integerOf(json::present(object, "timemodified"));
    discussion.userid = integerOf(eitherOf(object, "userid", "usermodified"));
    discussion.userfullname = nameOrUnknown(eitherOf(object, "userfullname", "usermodifiedfullname"));
    // The fallback key is used only when the first is missing or null. An empty "userpictureurl"
    // counts as present and stays empty.
    if (json::present(object, "userpictureurl"))
        discussion.userpictureurl = r.optString("userpictureurl").value_or(QString());
    else
        discussion.userpictureurl = r.optString("usermodifiedpictureurl").value_or(QString());
    discussion.numreplies = integerOf(json::present(object, "numreplies"));
    // The value is dropped because ForumDiscussion has no message field; the call can matter only
    // through the reader's state, which ok() tests next.
    r.optString("message");
    if (!r.ok())
        return ModelResult<ForumDiscussion>::fail(errorOf(r));
    ModelResult<QList<ForumAttachment>> attachments = attachmentsOf(object);
    if (attachments.isError())
        return ModelResult<ForumDiscussion>::fail(attachments.error());
    discussion.attachments = attachments.value();
    return ModelResult<ForumDiscussion>::ok(std::move(discussion));
}

ModelResult<ForumPost> ForumPost::fromJson(const Json &object)
{
    JsonReader r(object, KeyMatch::Exact);
    ForumPost post;
    post.id = integerOf(json::present(object, "id"));
    post.userid = integerOf(json::present(object, "userid"));
    post.created = integerOf(json::present(object, "created"));
    post.subject = r.optString("subject").value_or(QString());
    post.message = r.optString("message").value_or(QString());
    post.userfullname = nameOrUnknown(json::present(object, "userfullname"));
    post.userpictureurl = r.optString("userpictureurl").value_or(QString());
    // Testing the reader before the attachments means a bad text is reported ahead of a bad
    // attachment.
    if (!r.ok())
        return ModelResult<ForumPost>::fail(errorOf(r));
    ModelResult<QList<ForumAttachment>> attachments = attachmentsOf(object);
    if (attachments.isError())
        return ModelResult<ForumPost>::fail(attachments.error());
    post.attachments = attachments.value();
    return ModelResult<ForumPost>::ok(std::move(post));
}

} // namespace kelmor
