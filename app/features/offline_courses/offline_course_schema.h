#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"
#include "core/storage/required.h"
#include "core/time/date_time.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// A file or link of a saved module.
struct OfflineModuleContent {
    storage::Required<QString> filename;
    storage::Required<QString> filepath; // "/" for the top level
    storage::Required<qint64> filesize;
    storage::Required<QString> fileurl;
    std::optional<QString> localPath; // the unpacked file of an imported course
    storage::Required<QString> mimetype;
    storage::Required<qint64> timecreated;
    storage::Required<qint64> timemodified;
    storage::Required<QString> type; // "file" or "url"

    static const storage::EmbeddedSchema<OfflineModuleContent> &embeddedSchema();
    bool operator==(const OfflineModuleContent &) const = default;
};

// An activity or resource of a saved section.
struct OfflineModuleItem {
    QList<OfflineModuleContent> contents;
    storage::Required<qint64> instance;
    storage::Required<QString> modicon;
    storage::Required<QString> modname;
    storage::Required<qint64> moduleId;
    storage::Required<QString> name;
    std::optional<QString> url;
    storage::Required<bool> userVisible;

    static const storage::EmbeddedSchema<OfflineModuleItem> &embeddedSchema();
    bool operator==(const OfflineModuleItem &) const = default;
};

// A section of a saved course.
struct OfflineCourseSection {
    QList<OfflineModuleItem> modules;
    storage::Required<QString> name;
    storage::Required<qint64> section;
    storage::Required<qint64> sectionId;
    storage::Required<QString> summary;
    storage::Required<bool> userVisible;

    static const storage::EmbeddedSchema<OfflineCourseSection> &embeddedSchema();
    bool operator==(const OfflineCourseSection &) const = default;
};

// A course an owner saved for work without a network; the structural index of the copy
// whose files live in the owner's course directory.
struct OfflineCourse {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    storage::Required<qint64> courseId; // negative for a copy imported from an archive
    storage::Required<QString> fullname;
    storage::Required<QString> shortname;
    storage::Required<QString> summary;
    std::optional<QString> contactsJson;
    storage::Required<DateTime> downloadedAt;
    QList<OfflineCourseSection> sections;

    static const storage::CollectionSchema<OfflineCourse> &schema();
    bool operator==(const OfflineCourse &) const = default;
};

class OfflineCourseQuery : public storage::OwnerQuery<OfflineCourse, OfflineCourseQuery> {
public:
    using OwnerQuery::OwnerQuery;

    OfflineCourseQuery courseIdEqualTo(qint64 courseId) const { return equalTo(QStringLiteral("courseId"), courseId); }
    // Most recently saved first.
    OfflineCourseQuery sortByDownloadedAtDesc() const { return sortByDesc(QStringLiteral("downloadedAt")); }
    storage::PropertyQuery<OfflineCourse, qint64> courseIdProperty() const
    {
        return property<qint64>(QStringLiteral("courseId"));
    }
};

namespace storage {
template <>
struct QueryTraits<OfflineCourse> {
    using Query = OfflineCourseQuery;
};
} // namespace storage

} // namespace kelmor
