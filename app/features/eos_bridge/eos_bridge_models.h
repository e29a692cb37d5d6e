#pragma once

// The values of the course bridge: the cabinet's subjects, the course each one is linked
// to and why, the upcoming Moodle deadlines, and the bridge state that gathers them.

#include "core/json/json.h"
#include "core/network/models/model_error.h"
#include "core/time/date_time.h"
#include "features/elearning/calendar/calendar_event.h"
#include "features/elearning/courses/moodle_course_models.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace kelmor {

// One subject of the cabinet, as the stored grades, timetable and exams name it.
struct CabinetSubject {
    // The first trimmed form of the name met for the subject's key.
    QString name;
    // Every teacher named for the subject by any stored row, each once, in the order met.
    QStringList teachers;
    // The last value a grade row gave; nothing when no grade row said.
    std::optional<bool> inMoodle;

    bool operator==(const CabinetSubject &) const = default;
};

// One course scored for a subject, with the reasons of its score in the order they were
// found (shown in the course picker).
struct CourseCandidate {
    Course course;
    double score = 0.0;
    QStringList reasons;

    bool operator==(const CourseCandidate &) const = default;
};

// How a subject came to its course, or why it has none. The order is fixed.
enum class CourseLinkState {
    automatic,   // the matcher chose the course by itself ("auto")
    confirmed,   // the student stored this course for the subject
    none,        // the student chose to link no course to the subject
    unlinked,    // candidates exist, but none is certain enough
    notFound,    // no course scored as a candidate
    notInMoodle, // the cabinet says the subject has no Moodle course
};

// "auto", "confirmed", "none", "unlinked", "notFound", "notInMoodle".
QString courseLinkStateName(CourseLinkState state);

// The outcome for one subject. `course` is set for `automatic` and `confirmed` only;
// `candidates` is the matcher's ranked list for `automatic`, `unlinked` and `notFound`
// (empty for the last) and empty otherwise.
struct SubjectLink {
    CabinetSubject subject;
    CourseLinkState state = CourseLinkState::notFound;
    std::optional<Course> course;
    QList<CourseCandidate> candidates;

    bool operator==(const SubjectLink &) const = default;
};

// One upcoming Moodle deadline.
struct EosDeadline {
    qint64 courseId = 0;
    QString name;
    DateTime at; // local
    QString url;
    std::optional<QString> module; // "quiz", "assign" …
    std::optional<qint64> instance;

    bool isQuiz() const { return module == u"quiz"; }

    // The event's sort time (its start time when the sort time is 0) as a local time;
    // nothing for an event without a positive time or without a course.
    static std::optional<EosDeadline> fromEvent(const CalendarEvent &event);
    // Back from toJson's form. Nothing for a value that is no object or whose "at" or
    // "courseId" is no whole number; "name" and "url" take the text form of any value ("" for
    // none). A "module" that is no text or an "instance" that is no whole number fails the
    // read with a type error.
    static ModelResult<std::optional<EosDeadline>> fromJson(const Json &value);
    // {"courseId", "name", "at" (milliseconds since the epoch), "url", "module" (null when
    // none), "instance" (null when none)}.
    Json toJson() const;

    bool operator==(const EosDeadline &) const = default;
};

// The bridge state: built from what is stored on the device; only its deadline list is
// ever replaced on its own (copyWith).
struct EosBridgeData {
    // The student's current semester from the stored profile; nothing without one.
    std::optional<qint64> semester;
    // The score label of each linked course whose stored grade items give one.
    QMap<qint64, QString> courseTotals;
    // Unread messages over the student's stored conversations.
    qint64 unreadMessages = 0;
    // The stored course catalogue as read, hidden courses included, in stored order.
    QList<Course> courses;
    // Subject key → link, in the order the subjects were first met.
    QList<std::pair<QString, SubjectLink>> links;
    // Ascending by time.
    QList<EosDeadline> deadlines;

    // The same state with another deadline list.
    EosBridgeData copyWith(QList<EosDeadline> newDeadlines) const;
    // The deadlines strictly after `now` and strictly before `now` + 7 days, in list order.
    QList<EosDeadline> upcoming(const DateTime &now) const;
    // The first deadline of the course strictly after `now`, the soonest since the list is
    // ascending.
    std::optional<EosDeadline> nextDeadline(qint64 courseId, const DateTime &now) const;
    // How many links are `unlinked`.
    qsizetype unlinkedCount() const;
    // The link of a subject key, or nothing.
    const SubjectLink *link(const QString &key) const;
    // The link of a subject by its name (through its key), or nothing.
    const SubjectLink *linkFor(const QString &subjectName) const;
    // The first link in map order whose course has that id, or nothing.
    const SubjectLink *linkForCourse(qint64 courseId) const;

    bool operator==(const EosBridgeData &) const = default;
};

} // namespace kelmor
