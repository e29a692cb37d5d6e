#pragma once

// One file of a course module, and one file a student handed in.

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include "teacher_app/data/teacher_urls.h"

#include <QString>

namespace kelmor::teacher {

struct TeacherCourseFile {
    QString filename = QStringLiteral("file");
    // The cacheable form of the address (teacherCacheableUrl).
    QString fileurl;
    // The plain text of the file's HTML content (teacherMaterialText).
    QString content;
    QString filepath = QStringLiteral("/");
    qint64 filesize = 0;     // bytes
    qint64 timemodified = 0; // seconds since the epoch

    // "filename" (default "file"), "fileurl" (a required text), "content" (HTML, "" when
    // absent), "filepath" (default "/"), "filesize" and "timemodified" (numbers cut to
    // integers, default 0). Moodle's file entry and the saved one read alike.
    static ModelResult<TeacherCourseFile> fromJson(const Json &object);

    // The generated page of a page resource or of one book chapter: size 0, named
    // "index.html", on the Moodle site without token-like parameters, at
    // "/[webservice/]pluginfile.php/<context>/mod_page/content/[<revision>/]index.html" or
    // "…/mod_book/chapter/<id>/index.html".
    bool isMoodleDocument(const TeacherMoodleSite &site) const;

    // {"type": "file", "filename", "fileurl", "filesize", "timemodified", "content", "filepath"}.
    Json toJson() const;
};

} // namespace kelmor::teacher
