#pragma once

// The teacher's offline material files of one account: the account directory, the names
// and index keys of stored files, and the checks every stored file passes before it is
// handed out or deleted. Only regular files directly inside the account directory belong
// to the store; subdirectories and links are never listed, opened or deleted. The file
// system work runs on a worker.

#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_course_file.h"
#include "teacher_app/data/teacher_failure.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace kelmor::teacher {

class TeacherOfflineFiles {
public:
    // Fills the given file (a ".part" path) with the download.
    using Write = std::function<QCoro::Task<TeacherResult<std::monostate>>(QString target)>;

    // The account directory "<support>/teacher_offline_files/<ids>_moodle_<moodleId>", the
    // person ids ascending and joined by "_"; created with its parents on every call.
    static QCoro::Task<TeacherResult<QString>> root(std::vector<qint64> personIds, qint64 moodleId);
    // "<courseId>:<moduleId>:<fileurl>:<timemodified>:<filesize>".
    static QString identity(qint64 courseId, qint64 moduleId, const TeacherCourseFile &file);
    // The identity, preceded by the scope and ":" when there is a scope.
    static QString indexKey(qint64 courseId, qint64 moduleId, const TeacherCourseFile &file,
                            const std::optional<QString> &scope);
    // The path of the stored file `name` in `directory` when it passes every check: a plain
    // base name (not "." or "..", no "/" or "\"), inside the directory, a regular file that
    // is not a link, inside the directory once every link is resolved, at least one byte
    // and exactly expectedSize bytes unless that is 0. Nothing otherwise.
    static QCoro::Task<std::optional<QString>> valid(QString directory, QString name, qint64 expectedSize);
    static std::optional<QString> validNow(const QString &directory, const QString &name, qint64 expectedSize);
    // Downloads through `write` into "<name>.part", checks it against file.filesize
    // ("Не удалось проверить файл.") and moves it to "<courseId>_<moduleId>_0_<µs>_<safe
    // name>"; any failure removes the ".part" file. The path of the stored file.
    static QCoro::Task<TeacherResult<QString>> download(QString directory, qint64 courseId, qint64 moduleId,
                                                       TeacherCourseFile file, Write write,
                                                       std::shared_ptr<const Clock> clock);
    // The regular files directly inside the directory (links not followed), listing order.
    static QCoro::Task<TeacherResult<QStringList>> regularFiles(QString directory);
    // Deletes each distinct name that passes valid() with expected size 0; others are ignored.
    static QCoro::Task<TeacherResult<std::monostate>> deleteNamed(QString directory, QStringList names);
    // Deletes the listed regular files (their paths from regularFiles) one after the other; the
    // first failure stops the rest.
    static QCoro::Task<TeacherResult<std::monostate>> deletePaths(QStringList paths);
    // The extension is one of the 18 a teacher's stored copy may be opened with.
    static bool canOpen(const QString &fileName);
};

} // namespace kelmor::teacher
