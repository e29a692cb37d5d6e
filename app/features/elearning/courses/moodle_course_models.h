#pragma once

// The course and content values of every Moodle feature, saved courses included: one
// course of a course list with its teachers, and the sections, modules and contents of
// one course as "core_course_get_contents" returns them.
//
// Readers take a JSON object with Moodle's exact member names. A missing or null member
// takes its default; a member of the wrong kind (an id sent as text, a flag sent as a
// number) fails the read with a type error, except where a tolerant rule is noted.

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace kelmor {

// A teacher of a course.
struct CourseContact {
    // "userurl" in its text form; without it, the profile address on `site` built from
    // "id" ("<site>/user/profile.php?id=<id>"); "" when neither is there.
    QString userurl;
    // "username", else "fullname", in its text form; "" when both are missing.
    QString username;

    static CourseContact fromJson(const Json &object, const QUrl &site);
    // {"userurl", "username"}.
    Json toJson() const;

    bool operator==(const CourseContact &) const = default;
};

// One course of the student's course list.
struct Course {
    qint64 id = 0;
    QString fullname;
    QString shortname;
    QString summary; // HTML
    QString courseimage;
    std::optional<double> progress; // any number, read as a real
    bool hasprogress = false;
    bool isfavourite = false;
    bool isvisible = true;
    QString viewurl;
    QList<CourseContact> contacts; // "contacts" must be a list; only its objects are read
    bool hidden = false;           // tolerant: the boolean true or a value whose text form is "1"
    qint64 lastaccess = 0;         // tolerant: the text form read as an integer, else 0

    // `site` is the Moodle site's base address, for contacts without an address.
    static ModelResult<Course> fromJson(const Json &object, const QUrl &site);
    // "id", "fullname", "shortname", "summary", "courseimage", "progress" (null when
    // none), "hasprogress", "isfavourite", "isvisible", "viewurl", "hidden", then
    // "lastaccess" only when above 0, then "contacts". fromJson reads it back unchanged.
    Json toJson() const;

    // The contacts' names, trimmed, empty ones left out, in contact order.
    QStringList teacherNames() const;
    // teacherNames() joined with ", "; nothing when there is none.
    std::optional<QString> teacherName() const;
    // The full name without a leading parenthesised group ("(09.03.01 5 сем) Базы
    // данных" → "Базы данных"), trimmed; the full name unchanged otherwise.
    QString displayName() const;

    bool operator==(const Course &) const = default;
};

// One file, link or inline content of a module.
struct ModuleContent {
    QString type; // "file", "url", "content" …
    QString filename;
    QString filepath = QStringLiteral("/");
    qint64 filesize = 0; // bytes
    QString fileurl;
    QString mimetype;
    qint64 timecreated = 0;  // Unix seconds
    qint64 timemodified = 0; // Unix seconds
    std::optional<QString> localPath;    // not read; the saved copy's path
    std::optional<QString> fileIdentity; // not read; the saved file's identity
    std::optional<QString> content;

    static ModelResult<ModuleContent> fromJson(const Json &object);

    // "1023 Б", "1.0 КБ", "1.5 МБ", "1.0 ГБ": below 1024 bytes the whole number; below
    // 1 MiB in KiB, from 1 GiB in GiB, otherwise in MiB, with one decimal and a point in
    // every locale.
    QString filesizeFormatted() const;

    bool operator==(const ModuleContent &) const = default;
};

// One activity or resource of a section.
struct ModuleItem {
    qint64 id = 0; // course-module id
    std::optional<QString> url;
    QString name;
    qint64 instance = 0; // activity instance id
    QString modname;     // "assign", "forum", "resource", "label" …
    QString modicon;
    bool uservisible = true;
    QList<ModuleContent> contents; // each element must be an object
    QString description;           // HTML; tolerant: any value in its text form
    // "completiondata" when it is an object (copied); nothing otherwise.
    std::optional<Json> completiondata;

    static ModelResult<ModuleItem> fromJson(const Json &object);

    QString cleanName() const { return decodeHtmlEntities(name); }
    bool hasFiles() const { return primaryFile().has_value(); }
    // The first content of type "file".
    std::optional<ModuleContent> primaryFile() const;
    bool isLabel() const { return modname == u"label"; }

    // "&nbsp;" → blank, "&amp;" → "&", "&lt;", "&gt;", "&quot;", "&#39;", in that order and
    // each everywhere (so text encoded twice is decoded twice), then every run of white
    // space becomes one blank and the ends are trimmed.
    static QString decodeHtmlEntities(QString text);

    bool operator==(const ModuleItem &) const = default;
};

// One section of a course.
struct CourseSection {
    qint64 id = 0;
    QString name;
    QString summary; // HTML
    qint64 section = 0; // section number
    bool uservisible = true;
    QList<ModuleItem> modules; // each element must be an object

    static ModelResult<CourseSection> fromJson(const Json &object);

    bool hasVisibleModules() const;

    bool operator==(const CourseSection &) const = default;
};

// A section as cached in the metadata store, with the member names of
// "core_course_get_contents"; CourseSection::fromJson reads it back with every field
// unchanged except the local path and file identity of contents, which are not written.
Json courseSectionMetadata(const CourseSection &section);

} // namespace kelmor
