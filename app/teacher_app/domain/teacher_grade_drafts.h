#pragma once

// The teacher's grade drafts of one account and their safe publication. A draft is stored
// `uncertain` with exactly what is about to be sent before the save is attempted, and
// turns `confirmed` only when a fresh read of Moodle shows exactly that grade, comment and
// scale; the save call's own answer decides nothing. Every stored change carries a
// revision that refuses a second editor window, and at most one publication step runs per
// attempt and vault.

#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_grade_draft.h"
#include "teacher_app/data/teacher_grading.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor::teacher {

class TeacherRepository;
class TeacherVault;

class TeacherGradeDrafts {
public:
    explicit TeacherGradeDrafts(std::shared_ptr<TeacherVault> vault);

    // The store over an offline repository's vault; for a demo repository one in-memory
    // store per repository object, kept while that object lives.
    static QCoro::Task<TeacherResult<std::shared_ptr<TeacherGradeDrafts>>>
    forRepository(std::shared_ptr<TeacherRepository> repository);

    const std::shared_ptr<TeacherVault> &vault() const { return m_vault; }

    TeacherResult<std::optional<TeacherGradeDraft>> get(const TeacherGradeTarget &target) const;
    QCoro::Task<TeacherResult<TeacherGradeDraft>> save(TeacherGradeTarget target, QString gradeInput, QString comment,
                                                       std::optional<TeacherGradeContext> context, qint64 revision);
    QCoro::Task<TeacherResult<TeacherGradeDraft>> publish(TeacherGradeTarget target,
                                                          std::shared_ptr<TeacherRepository> repository, qint64 revision);
    QCoro::Task<TeacherResult<TeacherGradeDraft>> reconcile(TeacherGradeTarget target,
                                                            std::shared_ptr<TeacherRepository> repository, qint64 revision);
    QCoro::Task<TeacherResult<TeacherGradeDraft>> startNew(TeacherGradeTarget target,
                                                           std::shared_ptr<TeacherRepository> repository, qint64 revision);
    QCoro::Task<TeacherResult<TeacherGradeDraft>> rebase(TeacherGradeTarget target, TeacherGradeContext context,
                                                         qint64 revision);

private:
    using Draft = TeacherResult<TeacherGradeDraft>;
    using Change = std::function<Draft(std::optional<TeacherGradeDraft>)>;
    using Action = std::function<QCoro::Task<Draft>()>;
    using Step = QCoro::Task<Draft> (TeacherGradeDrafts::*)(TeacherGradeTarget, std::shared_ptr<TeacherRepository>,
                                                            qint64);

    QCoro::Task<Draft> edit(TeacherGradeTarget target, Change change);
    QCoro::Task<Draft> withPublication(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository,
                                       Action action);
    // `step` run as one publication step of the target (one at a time per target and vault).
    QCoro::Task<Draft> publication(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository,
                                   qint64 revision, Step step);
    // The repository's fresh context of the target, refused unless fresh and of that target.
    static QCoro::Task<TeacherResult<TeacherGradeContext>> freshContext(TeacherGradeTarget target,
                                                                       std::shared_ptr<TeacherRepository> repository);
    QCoro::Task<Draft> runPublish(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository,
                                  qint64 revision);
    QCoro::Task<Draft> readBack(TeacherGradeDraft draft, std::shared_ptr<TeacherRepository> repository);
    QCoro::Task<Draft> runReconcile(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository,
                                    qint64 revision);
    QCoro::Task<Draft> runStartNew(TeacherGradeTarget target, std::shared_ptr<TeacherRepository> repository,
                                   qint64 revision);
    TeacherResult<std::monostate> checkIdle(const TeacherGradeTarget &target) const;
    Draft require(const TeacherGradeTarget &target, qint64 revision) const;
    // require(), and the draft must be in `state`, else `otherwise`.
    Draft requireState(const TeacherGradeTarget &target, qint64 revision, TeacherGradeDraftState state,
                       const QString &otherwise) const;

    std::shared_ptr<TeacherVault> m_vault;
};

} // namespace kelmor::teacher
