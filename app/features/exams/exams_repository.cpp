/*
 * Fetches a semester's exams from the API and maps each one to a stored row. The shared
 * refreshSemesterRows() is given the client, the store and the session scope, with toExamItem() as
 * the mapping step.
 */
#include "features/exams/exams_repository.h"

#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/exam_models.h"
#include "core/network/repository_support.h"
#include "features/exams/exams_schema.h"

namespace kelmor {


QCoro::Task<Result<Unit>> ExamsRepository::fetchAndSaveExams(qint64 semester)
{
    return repository_support::refreshSemesterRows<ApiExamItem, ExamItem>(
        m_client, m_store, m_scope, QStringLiteral("/api/Exams/"), semester, &ExamsRepository::toExamItem);
}

ExamItem ExamsRepository::toExamItem(const ApiExamItem &exam, OwnerId owner, qint64 semester)
{
    ExamItem row;
    row.ownerStudentId = owner;
    row.semesterNumber = semester;
    // Key, owner and semester together form the composite index in ExamItem::schema(), so all
    // three are set here.
    row.workPlanSubjectItemId = exam.storageKey();
    // A missing or blank name gets a fallback so the card has a title; the other texts are copied
    // as they came and trimmed only for display.
    const QString name = exam.subjectName.value_or(QString()).trimmed();
    row.subjectName = name.isEmpty() ? QStringLiteral("Неизвестный экзамен") : name;
    row.subjectKafedra = exam.subjectKafedra;
    row.examDate = exam.examDate;
    row.sessionBegin = exam.sessionBegin;
    row.sessionEnd = exam.sessionEnd;
    row.roomName = exam.roomName;
    row.buildingName = exam.buildingName;
    row.teacherFio = exam.fio;
    row.location = exam.location();
    return row;
}

const state::Provider<ExamsRepository> examsRepositoryProvider =
    universityRepositoryProvider<ExamsRepository>(QStringLiteral("examsRepositoryProvider"));

} // namespace kelmor
