#pragma once

// A course's forums, their discussions and posts, and the audiences a teacher may publish
// to, read through the repository's moodleRead (the offline wrapper serves its saved copy
// when the network fails; the demo answers from its canned site). Holds no state: the
// course communication screens make one per screen state.

#include "core/json/json.h"
#include "teacher_app/data/teacher_failure.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <vector>

namespace kelmor::teacher {

class TeacherRepository;

struct TeacherForum {
    qint64 id = 0;   // forum instance
    qint64 cmid = 0; // course module
    QString name;
    bool news = false;
    bool canCreateDiscussions = false;

    bool operator==(const TeacherForum &other) const = default;
};

struct TeacherDiscussion {
    qint64 discussion = 0;
    int replies = 0;
    QString name;
    QString author;

    bool operator==(const TeacherDiscussion &other) const = default;
};

struct TeacherPost {
    qint64 id = 0;
    QString subject;
    QString message;
    QString author;
    bool canReply = false;
    bool privateReply = false;
    qint64 discussion = 0; // the discussion it belongs to; 0 when not known
    qint64 authorId = 0;   // the author's Moodle user id; 0 when not known
    qint64 created = 0;    // when the site stored it, in Unix seconds of its clock; 0 when not known

    bool operator==(const TeacherPost &other) const = default;
};

// A group of the course, or the whole course (id 0).
struct TeacherAudience {
    qint64 id = 0;
    QString name;

    bool operator==(const TeacherAudience &other) const = default;

    static TeacherAudience wholeCourse();
};

class TeacherCommunication {
public:
    static constexpr int kDiscussionsPerPage = 20;

    // Saved copies are served when the network fails, unless `freshOnly`: then every read
    // asks the site, as a check of what it holds now does.
    explicit TeacherCommunication(std::shared_ptr<TeacherRepository> repository, bool freshOnly = false);

    // The course's forums: news forums first, then by name code unit by code unit.
    QCoro::Task<TeacherResult<std::vector<TeacherForum>>> forums(qint64 courseId) const;
    // One page (from 0) of the forum's discussions, in the site's order.
    QCoro::Task<TeacherResult<std::vector<TeacherDiscussion>>> discussions(qint64 forumId, int page = 0) const;
    // The discussion's posts, oldest first.
    QCoro::Task<TeacherResult<std::vector<TeacherPost>>> posts(qint64 discussionId) const;
    // Where the teacher may publish in the forum; the groups are read only when the forum's
    // module has a group mode.
    QCoro::Task<TeacherResult<std::vector<TeacherAudience>>> audiences(TeacherForum forum) const;

private:
    std::shared_ptr<TeacherRepository> m_repository;
    bool m_freshOnly = false;
};

// Markup as plain text: line breaks and the ends of paragraphs, divisions and list items as
// line feeds, scripts and styles dropped, references decoded, trimmed; null gives "".
QString teacherPlainText(const Json &value);
// True only for the boolean true and the integer 1.
bool teacherYes(const Json &value);

} // namespace kelmor::teacher
