/*
 * Describes to the object store how a saved course is laid out: one collection of course rows,
 * each carrying its sections, their modules and the modules' files as nested embedded objects.
 * Each function binds member pointers to stored property names through a builder and hands out one
 * shared schema. The names are plain strings, and the queries of OfflineCourseQuery use the same
 * strings, so a renamed property has to change in both places.
 */
#include "features/offline_courses/offline_course_schema.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

const EmbeddedSchema<OfflineModuleContent> &OfflineModuleContent::embeddedSchema()
{
    // A function-local static is built on the first call, once even when several threads arrive
    // together; later calls return a reference to the same object, which lives until the program
    // ends.
    static const EmbeddedSchema<OfflineModuleContent> schema =
        EmbeddedSchemaBuilder<OfflineModuleContent>(QStringLiteral("OfflineModuleContent"))
            .property<&OfflineModuleContent::filename>("filename")
            .property<&OfflineModuleContent::filepath>("filepath")
            .property<&OfflineModuleContent::filesize>("filesize")
            .property<&OfflineModuleContent::fileurl>("fileurl")
            .property<&OfflineModuleContent::localPath>("localPath")
            .property<&OfflineModuleContent::mimetype>("mimetype")
            .property<&OfflineModuleContent::timecreated>("timecreated")
            .property<&OfflineModuleContent::timemodified>("timemodified")
            .property<&OfflineModuleContent::type>("type")
            .build();
    return schema;
}

const EmbeddedSchema<OfflineModuleItem> &OfflineModuleItem::embeddedSchema()
{
    // The contents property is a list of OfflineModuleContent, so a module carries its files
    // inside itself and they have no rows of their own to look up or delete.
    static const EmbeddedSchema<OfflineModuleItem> schema =
        EmbeddedSchemaBuilder<OfflineModuleItem>(QStringLiteral("OfflineModuleItem"))
            .property<&OfflineModuleItem::contents>("contents")
            .property<&OfflineModuleItem::instance>("instance")
            .property<&OfflineModuleItem::modicon>("modicon")
            .property<&OfflineModuleItem::modname>("modname")
            .property<&OfflineModuleItem::moduleId>("moduleId")
            .property<&OfflineModuleItem::name>("name")
            .property<&OfflineModuleItem::url>("url")
            .property<&OfflineModuleItem::userVisible>("userVisible")
            .build();
    return schema;
}

const EmbeddedSchema<OfflineCourseSection> &OfflineCourseSection::embeddedSchema()
{
    static const EmbeddedSchema<OfflineCourseSection> schema =
        EmbeddedSchemaBuilder<OfflineCourseSection>(QStringLiteral("OfflineCourseSection"))
            .property<&OfflineCourseSection::modules>("modules")
            .property<&OfflineCourseSection::name>("name")
            .property<&OfflineCourseSection::section>("section")
            .property<&OfflineCourseSection::sectionId>("sectionId")
            .property<&OfflineCourseSection::summary>("summary")
            .property<&OfflineCourseSection::userVisible>("userVisible")
            .build();
    return schema;
}

const CollectionSchema<OfflineCourse> &OfflineCourse::schema()
{
    // The id member is named apart from the properties as the row's key. The single index serves
    // the limit to one owner. The pair index covers course and owner together, the pair by which
    // saveCourse replaces a row: owners A and B may both hold course 42, as two different pairs.
    static const CollectionSchema<OfflineCourse> schema =
        CollectionSchemaBuilder<OfflineCourse>(QStringLiteral("OfflineCourse"), &OfflineCourse::id)
            .property<&OfflineCourse::contactsJson>(QStringLiteral("contactsJson"))
            .property<&OfflineCourse::courseId>(QStringLiteral("courseId"))
            .property<&OfflineCourse::downloadedAt>(QStringLiteral("downloadedAt"))
            .property<&OfflineCourse::fullname>(QStringLiteral("fullname"))
            .property<&OfflineCourse::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&OfflineCourse::sections>(QStringLiteral("sections"))
            .property<&OfflineCourse::shortname>(QStringLiteral("shortname"))
            .property<&OfflineCourse::summary>(QStringLiteral("summary"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .index(QStringLiteral("courseId_ownerStudentId"), {QStringLiteral("courseId"), QStringLiteral("ownerStudentId")},
                   true, true)
            .build();
    return schema;
}


} // namespace kelmor
