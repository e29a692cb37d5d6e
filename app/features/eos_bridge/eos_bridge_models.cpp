#include "features/eos_bridge/eos_bridge_models.h"

#include "core/json/json_reader.h"
#include "features/elearning/client/moodle_values.h"
#include "features/eos_bridge/subject_course_matcher.h"

#include <algorithm>

namespace kelmor {

namespace {

// The text form of a member: nothing as "", anything else as moodle_values::textForm.
QString deadlineText(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return QString();
    return moodle_values::textForm(*it);
}

} // namespace

QString courseLinkStateName(CourseLinkState state)
{
    switch (state) {
    case CourseLinkState::automatic:
        return QStringLiteral("auto");
    case CourseLinkState::confirmed:
        return QStringLiteral("confirmed");
    case CourseLinkState::none:
        return QStringLiteral("none");
    case CourseLinkState::unlinked:
        return QStringLiteral("unlinked");
    case CourseLinkState::notFound:
        return QStringLiteral("notFound");
    case CourseLinkState::notInMoodle:
        return QStringLiteral("notInMoodle");
    }
    return QString();
}

std::optional<EosDeadline> EosDeadline::fromEvent(const CalendarEvent &event)
{
    const qint64 seconds = event.timesort != 0 ? event.timesort : event.timestart;
    if (seconds <= 0 || event.courseId <= 0)
        return std::nullopt;
    EosDeadline deadline;
    deadline.courseId = event.courseId;
    deadline.name = event.name;
    deadline.at = DateTime::fromMillisecondsSinceEpoch(seconds * 1000);
    deadline.url = event.url;
    deadline.module = event.modulename;
    deadline.instance = event.instance;
    return deadline;
}

ModelResult<std::optional<EosDeadline>> EosDeadline::fromJson(const Json &value)
{
    using R = ModelResult<std::optional<EosDeadline>>;
    if (!value.is_object())
        return R::ok(std::nullopt);
    const auto at = value.find("at");
    const auto course = value.find("courseId");
    if (at == value.end() || course == value.end())
        return R::ok(std::nullopt);
    const std::optional<qint64> milliseconds = moodle_values::wholeNumber(*at);
    const std::optional<qint64> courseId = moodle_values::wholeNumber(*course);
    if (!milliseconds || !courseId)
        return R::ok(std::nullopt);

    EosDeadline deadline;
    deadline.courseId = *courseId;
    deadline.at = DateTime::fromMillisecondsSinceEpoch(*milliseconds);
    deadline.name = deadlineText(value, "name");
    deadline.url = deadlineText(value, "url");
    if (const auto module = value.find("module"); module != value.end() && !module->is_null()) {
        if (!module->is_string())
            return R::fail(JsonModelError::typeError(QStringLiteral("module"),
                                                     QStringLiteral("expected string, got ") + json::kindName(*module)));
        deadline.module = json::toQString(module->get_ref<const std::string &>());
    }
    if (const auto instance = value.find("instance"); instance != value.end() && !instance->is_null()) {
        const std::optional<qint64> number = moodle_values::wholeNumber(*instance);
        if (!number)
            return R::fail(JsonModelError::typeError(QStringLiteral("instance"),
                                                     QStringLiteral("expected integer, got ") + json::kindName(*instance)));
        deadline.instance = *number;
    }
    return R::ok(std::move(deadline));
}

Json EosDeadline::toJson() const
{
    Json out = Json::object();
    out["courseId"] = courseId;
    out["name"] = json::toStd(name);
    out["at"] = qint64(at.millisecondsSinceEpoch());
    out["url"] = json::toStd(url);
    out["module"] = module ? Json(json::toStd(*module)) : Json(nullptr);
    out["instance"] = instance ? Json(*instance) : Json(nullptr);
    return out;
}

EosBridgeData EosBridgeData::copyWith(QList<EosDeadline> newDeadlines) const
{
    EosBridgeData copy = *this;
    copy.deadlines = std::move(newDeadlines);
    return copy;
}

QList<EosDeadline> EosBridgeData::upcoming(const DateTime &now) const
{
    const DateTime end = now.add(days(7));
    QList<EosDeadline> soon;
    for (const EosDeadline &deadline : deadlines) {
        if (deadline.at.isAfter(now) && deadline.at.isBefore(end))
            soon.append(deadline);
    }
    return soon;
}

std::optional<EosDeadline> EosBridgeData::nextDeadline(qint64 courseId, const DateTime &now) const
{
    for (const EosDeadline &deadline : deadlines) {
        if (deadline.courseId == courseId && deadline.at.isAfter(now))
            return deadline;
    }
    return std::nullopt;
}

qsizetype EosBridgeData::unlinkedCount() const
{
    return std::count_if(links.cbegin(), links.cend(),
                         [](const auto &entry) { return entry.second.state == CourseLinkState::unlinked; });
}

const SubjectLink *EosBridgeData::link(const QString &key) const
{
    for (const auto &[linkKey, link] : links) {
        if (linkKey == key)
            return &link;
    }
    return nullptr;
}

const SubjectLink *EosBridgeData::linkFor(const QString &subjectName) const
{
    return link(SubjectCourseMatcher::normalize(subjectName));
}

const SubjectLink *EosBridgeData::linkForCourse(qint64 courseId) const
{
    for (const auto &[key, link] : links) {
        if (link.course && link.course->id == courseId)
            return &link;
    }
    return nullptr;
}

} // namespace kelmor
