#pragma once

// The saved courses page: every course the signed-in student keeps for work without a
// network, each opened from its saved copy or deleted, and the import of a course archive.

#include "core/async/deferred.h"
#include "core/auth/session_scope.h"
#include "core/platform/open_files_dialog.h"
#include "core/state/provider_container.h"
#include "features/course_archive/offline_course_import.h"
#include "features/offline_courses/offline_course_repository.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class SavedCourses;

// The archive's summary the import asks about.
struct ArchivePreviewFacts {
    QString fullname;
    qint64 savedFiles = 0;
    qint64 totalFiles = 0;
    qint64 unpackedBytes = 0;
    std::optional<QString> exportedAt; // as stored in the archive
    bool hasPersonalData = false;
};

// The import dialog's lines under the course's name, in order.
QStringList archivePreviewLines(const ArchivePreviewFacts &facts);
ArchivePreviewFacts archivePreviewFacts(const CourseArchivePreview &preview);

// The deletion dialog's text for a course of that full name.
QString savedCourseDeletionText(const QString &fullname);

class SavedCoursesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The saved courses page's controller comes with its page")
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // [{title, subtitle, imported, courseId}]
    Q_PROPERTY(QVariantList courses READ courses NOTIFY changed)
    Q_PROPERTY(bool importing READ importing NOTIFY changed)

public:
    struct Dependencies {
        // Removes one saved course with its files.
        std::function<QCoro::Task<Result<Unit, OfflineCourseFailure>>(qint64 courseId)> deleteCourse;
        // The platform's file-open dialog.
        std::shared_ptr<OpenFilesDialog> picker;
        // Opens the course from its saved copy; completes when the student has left it.
        std::function<QCoro::Task<>(Course course)> openCourse;
        // Reads and checks an archive; imports it once the student confirmed.
        std::function<QCoro::Task<CourseArchivePreviewResult>(QString file)> inspect;
        std::function<QCoro::Task<OfflineCourseImportResult>(QString file, CourseArchivePreview preview)> importArchive;
    };

    SavedCoursesController(state::ProviderContainer &container, bool startImport, Dependencies deps,
                           QObject *parent = nullptr);
    ~SavedCoursesController() override;

    // The dependencies of the running session.
    static Dependencies sessionDependencies(state::ProviderContainer &container);
    // Pushes the page; its route's end, or nothing when the navigator refused it.
    static QCoro::Task<> open(state::ProviderContainer &container, bool startImport = false);

    QString status() const;
    QVariantList courses() const;
    bool importing() const { return m_importing; }
    const QList<OfflineCourse> &rows() const;

    // The page has been placed in `window`: an import asked for starts after its next frame.
    Q_INVOKABLE void shown(QQuickWindow *window);
    // A tap on a row.
    Q_INVOKABLE void openCourse(int index);
    // The row's delete button: the dialog ("deleteDialog").
    Q_INVOKABLE void askDelete(int index);
    // The dialog's "Удалить".
    Q_INVOKABLE void confirmDelete();
    // The bar's import action.
    Q_INVOKABLE void startImport();
    // The import dialog's answer.
    Q_INVOKABLE void answerImport(bool yes);

    // Deletes the saved course after the dialog said yes; never fails outward.
    QCoro::Task<> deleteCourse(qint64 courseId);
    // The archive import; never fails outward.
    QCoro::Task<> importArchive();

Q_SIGNALS:
    void changed();
    // A dialog for the page ("deleteDialog", "importDialog") with its values.
    void opened(const QString &kind, const QVariantMap &values);

private:
    void snack(const QString &text);

    QPointer<state::ProviderContainer> m_container;
    Dependencies m_deps;
    std::shared_ptr<SessionScope> m_scope;
    state::ProviderSubscription m_subscription;
    std::shared_ptr<SavedCourses> m_saved;
    bool m_startImport = false;
    bool m_listFailed = false;
    bool m_importing = false;
    std::optional<qint64> m_deleting;
    std::optional<SessionSnapshot> m_deleteSession;
    // The open import dialog's answer.
    std::shared_ptr<async::Deferred<bool>> m_importAnswer;
};

} // namespace kelmor
