#pragma once

// What a student handed in for an assignment, as a bounded plain-text view: the online
// text and the submitted files, with a state that says whether the view is complete.

#include "core/json/json.h"
#include "teacher_app/data/teacher_course_file.h"

#include <QString>

#include <vector>

namespace kelmor::teacher {

enum class SubmissionContentState {
    missing,   // the answer carried no plugin data at all
    empty,     // everything read, neither text nor a file
    available, // everything read, text or at least one file
    partial,   // something unreadable, not showable as text, or cut to the bounds
    evicted,   // removed from the saved copy when saved contents outgrew their budget
    unknown,   // a saved form that does not read
};

// "missing" … "unknown".
QString nameOf(SubmissionContentState state);
// "SubmissionContentState.missing".
QString toString(SubmissionContentState state);
std::optional<SubmissionContentState> submissionContentStateNamed(QStringView name);

class TeacherSubmissionContent {
public:
    // The bounds of one submission's content, for Moodle's answer and the saved form alike.
    static constexpr qsizetype kMaxTextBytes = 24576;
    static constexpr qsizetype kMaxFiles = 32;
    static constexpr qsizetype kMaxFileNameBytes = 512;
    static constexpr qsizetype kMaxFileUrlBytes = 4096;

    // A content with nothing in it in the given state.
    explicit TeacherSubmissionContent(SubmissionContentState state = SubmissionContentState::missing);

    // The "plugins" value of a Moodle submission (null when absent). Never fails.
    static TeacherSubmissionContent fromPlugins(const Json *plugins, const TeacherMoodleSite &site);
    // A saved form (toJson). Never fails.
    static TeacherSubmissionContent fromCache(const Json &value, const TeacherMoodleSite &site);

    // {"version": 1, "state": name, "text" (left out when empty), "files" (left out when none)}.
    Json toJson() const;

    SubmissionContentState state() const { return m_state; }
    const QString &text() const { return m_text; }
    const std::vector<TeacherCourseFile> &files() const { return m_files; }

private:
    TeacherSubmissionContent(SubmissionContentState state, QString text, std::vector<TeacherCourseFile> files);

    SubmissionContentState m_state;
    QString m_text;
    std::vector<TeacherCourseFile> m_files;
};

// The longest prefix of `text` whose UTF-8 length stays within `maxBytes`, cut between code
// points (a lone surrogate counts 3 bytes).
QString teacherTextWithinBytes(const QString &text, qsizetype maxBytes);

// One submitted file entry as kept: a file of the Moodle site (https on the site's port
// in a release build) under "/webservice/pluginfile.php/" or "/pluginfile.php/", its
// address without query and fragment ("…?#"), an untouched name of 1 to 512 bytes without
// control characters, size and time integers of 0 or more (0 when absent); nothing when
// the entry breaks a rule.
std::optional<TeacherCourseFile> teacherSubmittedFile(const Json &entry, const TeacherMoodleSite &site);

} // namespace kelmor::teacher
