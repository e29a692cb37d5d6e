/*
 * Converts Moodle's JSON for courses, contacts, sections, modules and files into value types, and
 * writes them back as JSON for storage. Each fromJson except the contact's reads its typed members
 * through a JsonReader and checks the reader once after a batch, so absent members take defaults
 * while a reader error fails the object. Sections read their modules and modules their contents
 * through readObjects, which adds the position of a failing element to the error path. The writers
 * use the same member names as the readers, so both sides must change together. The remaining
 * methods derive display texts and simple answers from the fields.
 */
#include "features/elearning/courses/moodle_course_models.h"

#include "core/json/json_reader.h"
#include "core/network/models/model_reading.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace kelmor {

using json::JsonReader;
using json::KeyMatch;
using model_reading::errorOf;
using moodle_values::textForm;

namespace {

// Reads every object of a list member with `read`; the first failing element fails the list.
template <typename T, typename Read>
ModelResult<QList<T>> readObjects(JsonReader &reader, const char *key, Read read)
{
    QList<T> items;
    const Json *list = reader.optArray(key);
    // A null list gives an empty successful result, so callers must check the reader again after
    // this call before they use the items.
    if (!list)
        return ModelResult<QList<T>>::ok(items);
    qsizetype index = 0;
    for (const Json &element : *list) {
        const QString where = QString::fromLatin1(key) + u'[' + QString::number(index++) + u']';
        if (!element.is_object())
            return ModelResult<QList<T>>::fail(
                JsonModelError::typeError(where, QStringLiteral("expected object, got ") + json::kindName(element)));
        auto item = read(element);
        if (!item)
            return ModelResult<QList<T>>::fail(item.error().within(where));
        items.append(std::move(item).value());
    }
    return ModelResult<QList<T>>::ok(items);
}

} // namespace

// --- CourseContact ----------------------------------------------------------------------

CourseContact CourseContact::fromJson(const Json &object, const QUrl &site)
{
    CourseContact contact;
    // A given address wins; otherwise the profile address is built from the id, so id 7 gives the
    // site address followed by "/user/profile.php?id=7". Stripping the trailing slash avoids a
    // double one. With neither member the address stays empty.
    if (const Json *url = json::present(object, "userurl"))
        contact.userurl = textForm(*url);
    else if (const Json *id = json::present(object, "id"))
        contact.userurl = site.toString(QUrl::StripTrailingSlash) + QStringLiteral("/user/profile.php?id=") + textForm(*id);
    if (const Json *name = json::present(object, "username"))
        contact.username = textForm(*name);
    else if (const Json *full = json::present(object, "fullname"))
        contact.username = textForm(*full);
    return contact;
}

Json CourseContact::toJson() const
{
    // Writes the two names that fromJson tries first, so a link built from an id or a name taken
    // from "fullname" survives a save and reload, though the id itself is not kept.
    return Json{{"userurl", json::toStd(userurl)}, {"username", json::toStd(username)}};
}

// --- Course -----------------------------------------------------------------------------

ModelResult<Course> Course::fromJson(const Json &object, const QUrl &site)
{
    JsonReader r(object, KeyMatch::Exact);
    Course c;
    // A missing id becomes 0 here without an error; callers that need a real id must check it
    // themselves, as fetchEnrolledCourses does before it calls this.
    c.id = r.optInt("id").value_or(0);
    c.fullname = r.optString("fullname").value_or(QString());
    c.shortname = r.optString("shortname").value_or(QString());
    c.summary = r.optString("summary").value_or(QString());
    c.courseimage = r.optString("courseimage").value_or(QString());
    // Stays optional, so an unknown progress can be told from 0 percent.
    c.progress = r.optReal("progress");
    c.hasprogress = r.optBool("hasprogress").value_or(false);
    c.isfavourite = r.optBool("isfavourite").value_or(false);
    c.isvisible = r.optBool("isvisible").value_or(true);
    c.viewurl = r.optString("viewurl").value_or(QString());
    if (const Json *contacts = r.optArray("contacts")) {
        for (const Json &contact : *contacts) {
            if (contact.is_object())
                c.contacts.append(CourseContact::fromJson(contact, site));
        }
    }
    if (!r.ok())
        return ModelResult<Course>::fail(errorOf(r));
    // These two members are read outside the reader, after its check, so an odd value cannot fail
    // the course: an unparsable last access becomes 0.
    if (const Json *hidden = json::present(object, "hidden"))
        c.hidden = moodle_values::isOneOrTrue(*hidden);
    if (const Json *lastaccess = json::present(object, "lastaccess"))
        c.lastaccess = moodle_values::parsedInteger(*lastaccess).value_or(0);
    return ModelResult<Course>::ok(std::move(c));
}

Json Course::toJson() const
{
    Json out = Json::object();
    out["id"] = id;
    out["fullname"] = json::toStd(fullname);
    out["shortname"] = json::toStd(shortname);
    out["summary"] = json::toStd(summary);
    out["courseimage"] = json::toStd(courseimage);
    out["progress"] = progress ? Json(*progress) : Json(nullptr);
    out["hasprogress"] = hasprogress;
    out["isfavourite"] = isfavourite;
    out["isvisible"] = isvisible;
    out["viewurl"] = json::toStd(viewurl);
    out["hidden"] = hidden;
    // Zero means no known access and is left out; fromJson turns the absent member back into 0.
    if (lastaccess > 0)
        out["lastaccess"] = lastaccess;
    // Starts as an explicit array so that a course without contacts is written as [] and not as
    // null.
    Json list = Json::array();
    for (const CourseContact &contact : contacts)
        list.push_back(contact.toJson());
    out["contacts"] = std::move(list);
    return out;
}

QStringList Course::teacherNames() const
{
    QStringList names;
    for (const CourseContact &contact : contacts) {
        const QString name = contact.username.trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

// Joins all teachers into one text, such as "A, B". No value means that no contact has a name left
// after trimming, so callers never get an empty text.
std::optional<QString> Course::teacherName() const
{
    const QStringList names = teacherNames();
    if (names.isEmpty())
        return std::nullopt;
    return names.join(QStringLiteral(", "));
}

QString Course::displayName() const
{
    // Removes one bracketed group from the start: "(IT-21) Algebra" becomes "Algebra". Empty
    // brackets or a space before the bracket do not match, and the name is then returned
    // untouched. A name that is only "(IT-21)" gives an empty text. The dot option lets names with
    // line breaks match too.
    static const QRegularExpression group(QStringLiteral("^\\([^)]+\\)(.*)$"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = group.match(fullname);
    return match.hasMatch() ? match.captured(1).trimmed() : fullname;
}

// --- ModuleContent ----------------------------------------------------------------------

ModelResult<ModuleContent> ModuleContent::fromJson(const Json &object)
{
    JsonReader r(object, KeyMatch::Exact);
    ModuleContent c;
    c.type = r.optString("type").value_or(QString());
    c.filename = r.optString("filename").value_or(QString());
    // The root folder is the default, so a file without a path still has a usable one.
    c.filepath = r.optString("filepath").value_or(QStringLiteral("/"));
    c.filesize = r.optInt("filesize").value_or(0);
    c.fileurl = r.optString("fileurl").value_or(QString());
    c.mimetype = r.optString("mimetype").value_or(QString());
    c.timecreated = r.optInt("timecreated").value_or(0);
    c.timemodified = r.optInt("timemodified").value_or(0);
    // Kept optional so that absent content differs from empty content; the metadata form writes
    // the absent case as null.
    c.content = r.optString("content");
    if (!r.ok())
        return ModelResult<ModuleContent>::fail(errorOf(r));
    return ModelResult<ModuleContent>::ok(std::move(c));
}

QString ModuleContent::filesizeFormatted() const
{
    // Units are powers of 1024 with one decimal: 1023 stays in bytes, 1536 gives 1.5 in the next
    // unit and 2621440 gives 2.5 in the one after. The tests rely on their order, since the last
    // return covers whatever lies between 1048576 and 1073741824.
    constexpr double kib = 1024.0;
    constexpr double mib = 1024.0 * 1024.0;
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    // QString::number never uses the locale: the separator is always a point.
    if (filesize < 1024)
        return QString::number(filesize) + QStringLiteral(" Б");
    if (filesize < 1048576)
        return QString::number(double(filesize) / kib, 'f', 1) + QStringLiteral(" КБ");
    if (filesize >= 1073741824)
        return QString::number(double(filesize) / gib, 'f', 1) + QStringLiteral(" ГБ");
    return QString::number(double(filesize) / mib, 'f', 1) + QStringLiteral(" МБ");
}

// --- ModuleItem -------------------------------------------------------------------------

ModelResult<ModuleItem> ModuleItem::fromJson(const Json &object)
{
    JsonReader r(object, KeyMatch::Exact);
    ModuleItem m;
    m.id = r.optInt("id").value_or(0);
    m.url = r.optString("url");
    m.name = r.optString("name").value_or(QString());
    m.instance = r.optInt("instance").value_or(0);
    m.modname = r.optString("modname").value_or(QString());
    m.modicon = r.optString("modicon").value_or(QString());
    // A missing flag counts as visible, so a module is hidden only when the data says so.
    m.uservisible = r.optBool("uservisible").value_or(true);
    if (!r.ok())
        return ModelResult<ModuleItem>::fail(errorOf(r));
    auto contents = readObjects<ModuleContent>(r, "contents", &ModuleContent::fromJson);
    // The reader is checked a second time because reading "contents" may have added an error that
    // the empty list from readObjects does not show.
    if (!r.ok())
        return ModelResult<ModuleItem>::fail(errorOf(r));
    if (!contents)
        return ModelResult<ModuleItem>::fail(contents.error());
    m.contents = std::move(contents).value();
    if (const Json *description = json::present(object, "description"))
        m.description = textForm(*description);
    // Kept as raw JSON, and only when it is an object; any other form is dropped without failing
    // the module.
    if (const Json *completion = json::present(object, "completiondata"); completion && completion->is_object())
        m.completiondata = *completion;
    return ModelResult<ModuleItem>::ok(std::move(m));
}

std::optional<ModuleContent> ModuleItem::primaryFile() const
{
    // The first content of type "file" in the site's order wins, and a copy of it is returned, so
    // later changes to the module do not affect it.
    for (const ModuleContent &content : contents) {
        if (content.type == u"file")
            return content;
    }
    return std::nullopt;
}

QString ModuleItem::decodeHtmlEntities(QString text)
{
    // Entities are replaced before the whitespace is collapsed, so spaces that come out of
    // entities are collapsed as well.
    return moodle_values::replaceHtmlEntities(std::move(text)).simplified();
}

// --- CourseSection ----------------------------------------------------------------------

ModelResult<CourseSection> CourseSection::fromJson(const Json &object)
{
    JsonReader r(object, KeyMatch::Exact);
    CourseSection s;
    s.id = r.optInt("id").value_or(0);
    s.name = r.optString("name").value_or(QString());
    s.summary = r.optString("summary").value_or(QString());
    s.section = r.optInt("section").value_or(0);
    s.uservisible = r.optBool("uservisible").value_or(true);
    if (!r.ok())
        return ModelResult<CourseSection>::fail(errorOf(r));
    auto modules = readObjects<ModuleItem>(r, "modules", &ModuleItem::fromJson);
    if (!r.ok())
        return ModelResult<CourseSection>::fail(errorOf(r));
    if (!modules)
        return ModelResult<CourseSection>::fail(modules.error());
    s.modules = std::move(modules).value();
    return ModelResult<CourseSection>::ok(std::move(s));
}

// Looks at the modules alone, not at the section's own visibility flag, which callers must test
// separately. A section without modules gives false.
bool CourseSection::hasVisibleModules() const
{
    for (const ModuleItem &module : modules) {
        if (module.uservisible)
            return true;
    }
    return false;
}

// --- Metadata form ----------------------------------------------------------------------

namespace {

// Writes an absent text as null, which keeps it apart from an empty string.
Json optionalTextJson(const std::optional<QString> &text)
{
    return text ? Json(json::toStd(*text)) : Json(nullptr);
}

Json contentMetadata(const ModuleContent &c)
{
    return Json{{"type", json::toStd(c.type)},
                {"filename", json::toStd(c.filename)},
                {"filepath", json::toStd(c.filepath)},
                {"filesize", c.filesize},
                {"fileurl", json::toStd(c.fileurl)},
                {"mimetype", json::toStd(c.mimetype)},
                {"timecreated", c.timecreated},
                {"timemodified", c.timemodified},
                {"content", optionalTextJson(c.content)}};
}

Json moduleMetadata(const ModuleItem &m)
{
    // An explicit array keeps a module without contents as [] instead of null.
    Json contents = Json::array();
    for (const ModuleContent &content : m.contents)
        contents.push_back(contentMetadata(content));
    return Json{{"id", m.id},
                {"url", optionalTextJson(m.url)},
                {"name", json::toStd(m.name)},
                {"instance", m.instance},
                {"modname", json::toStd(m.modname)},
                {"modicon", json::toStd(m.modicon)},
                {"uservisible", m.uservisible},
                {"description", json::toStd(m.description)},
                {"completiondata", m.completiondata ? *m.completiondata : Json(nullptr)},
                {"contents", std::move(contents)}};
}

} // namespace

// Writes the section with its whole tree, hidden modules included, under the member names that
// CourseSection::fromJson reads.
Json courseSectionMetadata(const CourseSection &section)
{
    Json modules = Json::array();
    for (const ModuleItem &module : section.modules)
        modules.push_back(moduleMetadata(module));
    return Json{{"id", section.id},
                {"name", json::toStd(section.name)},
                {"summary", json::toStd(section.summary)},
                {"section", section.section},
                {"uservisible", section.uservisible},
                {"modules", std::move(modules)}};
}

} // namespace kelmor
