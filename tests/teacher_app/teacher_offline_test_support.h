#pragma once

// What the offline teacher repository's tests share: a secure store whose writes can be
// refused per entry, and a scripted backend whose every call can be held at a gate or
// made to fail.

#include "core/attendance/attendance_api.h"
#include "support/gate.h"
#include "support/in_memory_secure_store.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelmor::teacher::test {

inline const QString kNotSaved =
    QStringLiteral("Эти данные ещё не сохранены на компьютере. Загрузите их при доступном интернете.");
inline const QString kRevoked = QStringLiteral("Доступ к сохранённым данным отозван. Обновите их при доступной связи.");
inline const QString kOtherMoodle =
    QStringLiteral("Moodle подтвердил другой аккаунт. Сохранённые данные прежнего преподавателя не изменены.");
inline const QString kDenialNotSaved = QStringLiteral(
    "Доступ заблокирован в этой сессии, но сохранить запрет не удалось. После перезапуска защита не "
    "гарантируется. Освободите память и повторите обновление.");

// A store whose writes of the named entries fail; reads and everything else pass to
// `inner` (an in-memory store unless given).
class RefusingStore final : public SecureStore {
public:
    explicit RefusingStore(std::shared_ptr<SecureStore> inner = std::make_shared<InMemorySecureStore>())
        : inner(std::move(inner))
    {
    }

    std::shared_ptr<SecureStore> inner;
    QSet<QString> refused;

    QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString key) override { return inner->read(key); }
    QCoro::Task<SecureStoreResult<>> write(QString key, QString value) override
    {
        if (refused.contains(key))
            return refuse();
        return inner->write(key, value);
    }
    QCoro::Task<SecureStoreResult<>> remove(QString key) override { return inner->remove(key); }
    QCoro::Task<SecureStoreResult<bool>> containsKey(QString key) override { return inner->containsKey(key); }
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAll() override { return inner->readAll(); }
    QCoro::Task<SecureStoreResult<>> removeAll() override { return inner->removeAll(); }

private:
    static QCoro::Task<SecureStoreResult<>> refuse()
    {
        co_return SecureStoreResult<>::fail(SecureStoreError{QStringLiteral("refused")});
    }
};

// What a scripted backend answers and what it was asked.
struct Script {
    kelmor::testing::Gate gate;                    // every read and write passes it
    std::map<QString, ApiFailure> failures;        // by member name, for every call
    std::map<QString, int> calls;                  // by member name
    QString courseName = QStringLiteral("Алгоритмы"); // the one course's name
    std::optional<TeacherGradeContext> context;    // gradingContext()'s answer
    bool moodle = true;                            // moodleConnected()
    int disposed = 0;
    bool demo = false;                             // isDemo()
    std::function<void(const TeacherGradeCommand &)> saved; // told of every saveGrade() call
    std::map<QString, Json> reads;                 // moodleRead()'s answers by function
    std::vector<std::pair<QString, MoodleParams>> asked; // moodleRead() and moodleWrite() calls, in order
    Json written = Json::object();                 // moodleWrite()'s answer
    QSet<QString> supported;                       // functions supports() adds
    std::vector<std::pair<qint64, QDate>> weeks;   // timetable() calls: person and week
    std::vector<std::pair<qint64, int>> examYears; // exams() calls: person and study year
    std::optional<std::vector<TeacherCourse>> courseList; // courses()' answer, else one course
    std::vector<TeachingAssignment> assignmentList;       // assignments()' answer
    // submissions() by assignment id: the answer (none: a failure) and its own gate; the
    // reads still waiting and the most ever waiting at once.
    struct SubmissionRead {
        std::optional<std::vector<TeachingSubmission>> answer = std::vector<TeachingSubmission>{};
        kelmor::testing::Gate gate;
    };
    std::map<qint64, SubmissionRead> submissionReads;
    std::vector<qint64> submissionCalls;
    int submissionsInFlight = 0;
    int mostSubmissionsInFlight = 0;
    // gradingDefinition()'s answers, one per call in order, each behind its own gate.
    std::deque<std::pair<kelmor::testing::Gate, TeacherResult<TeacherGradingDefinition>>> definitions;
};

// A TeacherRepository that answers from its script.
class ScriptedTeacherRepository final : public TeacherRepository {
public:
    explicit ScriptedTeacherRepository(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }

    QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> login(QString, QString) override
    {
        return answer(QStringLiteral("login"), std::vector<TeacherProfile>{});
    }
    QString displayName() const override { return QStringLiteral("Ирина Соколова"); }
    bool isDemo() const override { return m_script->demo; }
    bool moodleConnected() const override { return m_script->moodle; }
    std::optional<QString> moodleNotice() const override { return std::nullopt; }
    bool supports(const QString &function) const override
    {
        return function == QLatin1String("core_enrol_get_users_courses")
               || function == QLatin1String("mod_assign_save_grade") || function == QLatin1String("not_a_known_one")
               || m_script->supported.contains(function);
    }
    // Attendance is tested over loopback against the fake site (teacher_offline_attendance_test.cpp).
    AttendanceApi &attendance() override { throw std::logic_error("the scripted backend takes no attendance"); }
    void dispose() override { ++m_script->disposed; }

    QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> courses() override
    {
        if (m_script->courseList)
            return answer(QStringLiteral("courses"), *m_script->courseList);
        return answer(QStringLiteral("courses"), std::vector<TeacherCourse>{{12, m_script->courseName, QStringLiteral("ALG")}});
    }
    QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> contents(qint64) override
    {
        return answer(QStringLiteral("contents"), std::vector<TeacherCourseSection>{});
    }
    QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> participants(qint64, qint64) override
    {
        return answer(QStringLiteral("participants"), std::vector<CourseParticipant>{{5, QStringLiteral("Анна Белова")}});
    }
    QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> assignments(qint64) override
    {
        return answer(QStringLiteral("assignments"), m_script->assignmentList);
    }
    QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> submissions(qint64 assignment) override
    {
        return submissionsOf(m_script, assignment);
    }
    QCoro::Task<TeacherResult<TeacherGradingDefinition>> gradingDefinition(TeachingAssignment) override
    {
        return definitionOf(m_script);
    }
    QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> quizzes(qint64) override
    {
        return answer(QStringLiteral("quizzes"), std::vector<TeacherQuiz>{});
    }
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> timetable(qint64 personId, QDate weekStart) override
    {
        m_script->weeks.emplace_back(personId, weekStart);
        TeacherLesson lesson;
        lesson.title = QStringLiteral("Лекция");
        lesson.date = DateTime::local(weekStart.year(), weekStart.month(), weekStart.day(), 8, 30);
        lesson.time = QStringLiteral("08:30 - 10:00");
        lesson.room = QStringLiteral("101");
        lesson.kind = QStringLiteral("Лекция");
        return answer(QStringLiteral("timetable"), std::vector<TeacherLesson>{lesson});
    }
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> exams(qint64 personId, int studyYear) override
    {
        m_script->examYears.emplace_back(personId, studyYear);
        return answer(QStringLiteral("exams"), std::vector<TeacherLesson>{});
    }
    QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>> calendarEvents(std::vector<qint64>, DateTime,
                                                                                 DateTime) override
    {
        return answer(QStringLiteral("calendarEvents"), std::vector<TeacherCalendarEvent>{});
    }
    QCoro::Task<TeacherResult<TeacherGradeContext>> gradingContext(TeacherGradeTarget, bool) override
    {
        if (m_script->context)
            return answer(QStringLiteral("gradingContext"), *m_script->context);
        return failing<TeacherGradeContext>(QStringLiteral("gradingContext"));
    }
    QCoro::Task<TeacherResult<Json>> moodleRead(QString function, MoodleParams params) override
    {
        m_script->asked.emplace_back(function, params);
        if (const auto read = m_script->reads.find(function); read != m_script->reads.end())
            return answer(QStringLiteral("moodleRead"), read->second);
        return failing<Json>(QStringLiteral("moodleRead"));
    }
    QCoro::Task<TeacherResult<Json>> moodleWrite(QString function, MoodleParams params) override
    {
        m_script->asked.emplace_back(function, params);
        return answer(QStringLiteral("moodleWrite"), m_script->written);
    }
    QCoro::Task<TeacherResult<std::monostate>> saveGrade(TeacherGradeCommand command) override
    {
        if (m_script->saved)
            m_script->saved(command);
        return answer(QStringLiteral("saveGrade"), std::monostate{});
    }

private:
    template <typename T>
    QCoro::Task<TeacherResult<T>> answer(QString member, T value)
    {
        return answerOf(m_script, std::move(member), std::move(value));
    }
    // A member without a scripted answer: its failure, else not found.
    template <typename T>
    QCoro::Task<TeacherResult<T>> failing(QString member)
    {
        return failureOf<T>(m_script, std::move(member));
    }
    template <typename T>
    static QCoro::Task<TeacherResult<T>> failureOf(std::shared_ptr<Script> script, QString member)
    {
        ++script->calls[member];
        QCoro::Task<> passing = script->gate.pass();
        co_await std::move(passing);
        if (const auto failure = script->failures.find(member); failure != script->failures.end())
            co_return TeacherResult<T>::fail(failure->second);
        co_return TeacherResult<T>::fail(ApiFailure(ApiFailureKind::notFound, QStringLiteral("not scripted")));
    }
    static QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> submissionsOf(std::shared_ptr<Script> script,
                                                                                    qint64 assignment)
    {
        ++script->calls[QStringLiteral("submissions")];
        script->submissionCalls.push_back(assignment);
        Script::SubmissionRead &read = script->submissionReads[assignment];
        const kelmor::testing::Gate gate = read.gate;
        script->mostSubmissionsInFlight = std::max(script->mostSubmissionsInFlight, ++script->submissionsInFlight);
        QCoro::Task<> passing = gate.pass();
        co_await std::move(passing);
        --script->submissionsInFlight;
        if (const auto failure = script->failures.find(QStringLiteral("submissions")); failure != script->failures.end())
            co_return TeacherResult<std::vector<TeachingSubmission>>::fail(failure->second);
        const auto &answer = script->submissionReads[assignment].answer;
        if (!answer)
            co_return TeacherResult<std::vector<TeachingSubmission>>::fail(
                ApiFailure(ApiFailureKind::server, QStringLiteral("submissions refused")));
        co_return TeacherResult<std::vector<TeachingSubmission>>::ok(*answer);
    }
    static QCoro::Task<TeacherResult<TeacherGradingDefinition>> definitionOf(std::shared_ptr<Script> script)
    {
        ++script->calls[QStringLiteral("gradingDefinition")];
        if (script->definitions.empty())
            co_return TeacherResult<TeacherGradingDefinition>::fail(
                ApiFailure(ApiFailureKind::notFound, QStringLiteral("not scripted")));
        auto [gate, answer] = script->definitions.front();
        script->definitions.pop_front();
        QCoro::Task<> passing = gate.pass();
        co_await std::move(passing);
        co_return answer;
    }
    template <typename T>
    static QCoro::Task<TeacherResult<T>> answerOf(std::shared_ptr<Script> script, QString member, T value)
    {
        ++script->calls[member];
        QCoro::Task<> passing = script->gate.pass();
        co_await std::move(passing);
        if (const auto failure = script->failures.find(member); failure != script->failures.end())
            co_return TeacherResult<T>::fail(failure->second);
        co_return TeacherResult<T>::ok(std::move(value));
    }

    std::shared_ptr<Script> m_script;
};

} // namespace kelmor::teacher::test
