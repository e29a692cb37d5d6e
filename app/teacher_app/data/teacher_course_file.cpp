/*
 * Reads a course file from JSON, writes it back, and decides whether it is a page generated by
 * Moodle. Reading normalises the address and reduces HTML content to text, so the other methods
 * work on cleaned values. The page check goes from cheap field comparisons to the site, the query
 * and finally the path.
 */
#include "teacher_app/data/teacher_course_file.h"

#include "teacher_app/data/teacher_material_html.h"
#include "teacher_app/data/teacher_reading.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace kelmor::teacher {

ModelResult<TeacherCourseFile> TeacherCourseFile::fromJson(const Json &object)
{
    TeacherRecordReader r(object);
    TeacherCourseFile file;
    file.filename = r.text("filename", QStringLiteral("file"));
    // A missing address fails the record, whereas the other fields fall back to defaults.
    file.fileurl = teacherCacheableUrl(r.json().requireString("fileurl"));
    file.content = teacherMaterialText(r.text("content", QString()));
    file.filepath = r.text("filepath", QStringLiteral("/"));
    file.filesize = r.truncated("filesize");
    file.timemodified = r.truncated("timemodified");
    if (!r.ok())
        return ModelResult<TeacherCourseFile>::fail(r.error());
    return ModelResult<TeacherCourseFile>::ok(std::move(file));
}

bool TeacherCourseFile::isMoodleDocument(const TeacherMoodleSite &site) const
{
    // A page's address names the page's revision ("…/mod_page/content/<revision>/index.html"),
    // as the site makes it; one without it is taken as well.
    static const QRegularExpression documentPath(QRegularExpression::anchoredPattern(QStringLiteral(
        "/(webservice/)?pluginfile\\.php/[0-9]+/(mod_page/content(/[0-9]+)?|mod_book/chapter/[0-9]+)/index\\.html")));
    // Most ordinary files leave here, before any address is parsed.
    if (filesize != 0 || filename != u"index.html")
        return false;
    const std::optional<QUrl> url = site.file(fileurl);
    if (!url)
        return false;
    // A query that cannot be split into fields rejects the file, because its parameters could not
    // be checked.
    const std::optional<FormFields> fields = teacherQueryFields(*url);
    if (!fields)
        return false;
    for (const auto &field : *fields) {
        if (isTeacherTokenParameter(field.first))
            return false;
    }
    // The pattern is anchored, so the whole path must match, and it is applied to the
    // percent-encoded form: an encoded slash stays %2F and does not pass for a separator.
    return documentPath.match(url->path(QUrl::FullyEncoded)).hasMatch();
}

Json TeacherCourseFile::toJson() const
{
    Json object = Json::object();
    object["type"] = "file";
    object["filename"] = json::toStd(filename);
    object["fileurl"] = json::toStd(fileurl);
    object["filesize"] = filesize;
    object["timemodified"] = timemodified;
    object["content"] = json::toStd(content);
    object["filepath"] = json::toStd(filepath);
    return object;
}

} // namespace kelmor::teacher
