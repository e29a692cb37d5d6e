/*
 * Reduces a saved course activity to a JSON copy fit for an archive. shareableActivity drives the
 * passes over one copy: it prunes private forum content, then personal learning state, then lets
 * clean walk the whole tree before sanitizeCourseExport makes the final pass. The forum step needs
 * the ids and parents of all posts together, so it works on a whole discussion, while clean judges
 * each object by itself. The helpers keep no state between calls.
 */
#include "features/course_archive/shareable_activity.h"

#include "features/elearning/client/course_export_sanitizer.h"
#include "features/offline_courses/offline_course_policy.h"

#include <nlohmann/json.hpp>

#include <QSet>

namespace kelmor {

namespace {

// The text form of a scalar member as a server would have written it: "1" for true.
QString memberText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    // A boolean reads "true" or "false" here, not "1", so isPrivate has to test the boolean form
    // before it compares the text.
    if (it->is_boolean())
        return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return offlineJsonText(*it);
}

bool isPrivate(const Json &item)
{
    if (const auto flag = item.find("isprivate"); flag != item.end() && flag->is_boolean() && flag->get<bool>())
        return true;
    if (memberText(item, "isprivate") == u"1")
        return true;
    bool ok = false;
    // toLongLong clears ok for empty or non-numeric text, so a missing member does not mark the
    // item private; "0" parses but fails the lower bound.
    const qint64 replyTo = memberText(item, "privatereplyto").trimmed().toLongLong(&ok);
    return ok && replyTo >= 1;
}

QList<Json> objectsOf(const Json &object, const char *key)
{
    QList<Json> items;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return items;
    for (const Json &item : *it) {
        if (item.is_object())
            items.append(item);
    }
    return items;
}

// Post ids are compared in their text form, so 12 and "12" are one post.
QString postId(const Json &post, const char *key) { return memberText(post, key); }

Json withoutPrivatePosts(Json discussion)
{
    const QList<Json> posts = objectsOf(discussion, "posts");
    QSet<QString> removed;
    for (const Json &post : posts) {
        if (isPrivate(post))
            removed.insert(postId(post, "id"));
    }
    // Repeats until a pass removes nothing, because a reply may be listed before its parent. With
    // post 1 private and the order 3 (parent 2), 2 (parent 1), 1, the first pass removes 2, the
    // second 3, and the third ends the loop.
    for (bool grew = !removed.isEmpty(); grew;) {
        grew = false;
        for (const Json &post : posts) {
            const QString id = postId(post, "id");
            if (!removed.contains(id) && removed.contains(postId(post, "parent"))) {
                removed.insert(id);
                grew = true;
            }
        }
    }
    Json kept = Json::array();
    for (const Json &post : posts) {
        if (!removed.contains(postId(post, "id")))
            kept.push_back(post);
    }
    discussion["posts"] = std::move(kept);
    return discussion;
}

void clean(Json &value, bool stripFileUrls)
{
    if (value.is_array()) {
        for (Json &item : value)
            clean(item, stripFileUrls);
        return;
    }
    if (!value.is_object())
        return;
    const auto url = value.find("fileurl");
    const auto name = value.find("filename");
    if (url != value.end() && name != value.end() && url->is_string() && name->is_string()) {
        Json content = value;
        // Set on the scratch copy only, so the exported object keeps its own type.
        content["type"] = "file";
        ModelResult<ModuleContent> file = ModuleContent::fromJson(content);
        if (file.isOk())
            value["fileIdentity"] = json::toStd(offlineRemoteFileIdentity(file.value()));
        if (stripFileUrls)
            value.erase("fileurl");
    }
    value.erase("userpictureurl");
    value.erase("usermodifiedpictureurl");
    // Recursion comes after the erasures, so no member is removed while items() is being iterated.
    for (auto &member : value.items())
        clean(member.value(), stripFileUrls);
}

} // namespace

Json shareableActivity(const CourseActivitySnapshot &activity, bool includePersonalLearningState, bool stripFileUrls)
{
    // Through the text and back, so the copy shares nothing with the stored snapshot.
    Json copy = json::parse(json::dump(activity.toJson(true))).value_or(Json::object());
    Json &data = copy["data"];
    // Erasing by key throws on a JSON value that is not an object, so data becomes an empty one
    // before the steps below.
    if (!data.is_object())
        data = Json::object();

    if (activity.kind == u"forum") {
        Json discussions = Json::array();
        for (const Json &discussion : objectsOf(data, "discussions")) {
            if (!isPrivate(discussion))
                discussions.push_back(withoutPrivatePosts(discussion));
        }
        data["discussions"] = std::move(discussions);
    }

    if (!includePersonalLearningState) {
        data.erase("access");
        data.erase("attempts");
        data.erase("reviews");
        if (const auto options = data.find("options"); options != data.end() && options->is_array()) {
            for (Json &option : *options) {
                if (option.is_object())
                    option.erase("checked");
            }
        }
    }

    clean(copy, stripFileUrls);
    return sanitizeCourseExport(copy);
}

} // namespace kelmor
