#pragma once

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// A file attached to a forum discussion or post.
struct ForumAttachment {
    QString filename;
    QString fileurl;
    qint64 filesize = 0; // bytes
    QString filepath = QStringLiteral("/");
    std::optional<QString> fileIdentity; // set by the offline course engine

    // "filename", "fileurl", "filepath" in their text forms; "filesize" a number cut to a
    // whole one or its text form parsed (0 when it does not parse); "fileIdentity" text.
    static ModelResult<ForumAttachment> fromJson(const Json &object);
    // The object elements of an array with a non-empty file name; empty for anything else.
    static ModelResult<QList<ForumAttachment>> fromList(const Json &value);

    // "<n> Б" below 1 KiB, "<x.y> КБ" below 1 MiB, "<x.y> МБ" from there on; always a
    // decimal point.
    QString fileSizeFormatted() const;

    bool operator==(const ForumAttachment &) const = default;
};

// One discussion of a forum's discussion list.
struct ForumDiscussion {
    qint64 id = 0; // "discussion", else "id"
    QString name;
    QString subject;
    qint64 timemodified = 0;
    qint64 userid = 0; // "userid", else "usermodified"
    QString userfullname = QStringLiteral("Неизвестно");
    QString userpictureurl;
    qint64 numreplies = 0;
    QList<ForumAttachment> attachments;

    static ModelResult<ForumDiscussion> fromJson(const Json &object);

    bool operator==(const ForumDiscussion &) const = default;
};

// One post of a discussion.
struct ForumPost {
    qint64 id = 0;
    qint64 userid = 0;
    qint64 created = 0;
    QString subject;
    QString message; // HTML
    QString userfullname = QStringLiteral("Неизвестно");
    QString userpictureurl;
    QList<ForumAttachment> attachments;

    static ModelResult<ForumPost> fromJson(const Json &object);

    bool operator==(const ForumPost &) const = default;
};

// One heading of a course's news forum.
struct NewsHeading {
    QString course; // the course's display name
    qint64 modified = 0; // epoch seconds
    QString title;

    bool operator==(const NewsHeading &) const = default;
};

} // namespace kelmor
