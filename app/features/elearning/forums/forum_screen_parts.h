#pragma once

#include "core/platform/open_files_dialog.h"
#include "core/time/date_time.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/forums/moodle_forum_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class FileOpener;
class HttpClient;
class SessionScope;
class SnackBars;

namespace forum_texts {

// A discussion card's date: empty for 0, "Сегодня в HH:mm" for today, else "dd.MM.yyyy".
QString discussionDate(qint64 seconds, const DateTime &now);
// A post's date: empty for 0, "Сегодня, HH:mm", "Вчера, HH:mm" (the day before in the same
// month), else "dd.MM.yyyy, HH:mm".
QString postDate(qint64 seconds, const DateTime &now);
// The last part of a path after a backslash.
QString shownFileName(const QString &path);

inline const QString kUploadNotConfirmed = QStringLiteral("Moodle не подтвердил загрузку вложения.");

} // namespace forum_texts

// A forum page's numbered loads: each load takes the next number, and only the latest
// one's answer is applied, so a slow older load never replaces newer data.
struct NumberedLoads {
    quint64 latest = 0;
    bool loading = true;
    QString error;

    // Starts a load: shows the progress, clears the error and answers the load's number.
    quint64 begin()
    {
        loading = true;
        error.clear();
        return ++latest;
    }
};

// The records of a saved list, in its order: its objects read with `T::fromJson`, other
// elements skipped; nothing when one object is no such record. Anything but a list reads
// as an empty one.
template <typename T>
std::optional<QList<T>> readSavedRecords(const Json &list)
{
    QList<T> read;
    if (!list.is_array())
        return read;
    for (const Json &element : list) {
        if (!element.is_object())
            continue;
        ModelResult<T> record = T::fromJson(element);
        if (record.isError())
            return std::nullopt;
        read.append(std::move(record).value());
    }
    return read;
}

// Files picked for one message: in the order picked, each path once.
class PickedFiles {
public:
    void add(const QList<PickedFile> &picked);
    void removeAt(int index);
    void clear() { m_files.clear(); }
    bool isEmpty() const { return m_files.isEmpty(); }
    QStringList paths() const;
    // The rows the pages show: {name}, the name the file was picked by (its path's last
    // part after a backslash when it has none).
    QVariantList rows() const;

private:
    QList<PickedFile> m_files;
};

// Uploads `paths` one after another into one new draft area (the first with item 0, every
// next one into the id the previous upload answered) and answers that area's id, or
// nothing without files. `onProgress` gets the overall fraction (index + sent / total) / n.
// An answer without an id above 0 fails with "Moodle не подтвердил загрузку вложения.".
QCoro::Task<MoodleResult<std::optional<qint64>>> uploadIntoOneDraft(std::shared_ptr<ElearningApiClient> client,
                                                                    QStringList paths,
                                                                    std::function<void(double)> onProgress);

// Opens a forum address the way the forum pages do: a file of the Moodle site is fetched
// into the owner's download cache with the token and opened locally through the guarded
// FileOpener, so that no token reaches a browser; any other http(s) address opens as
// written with `openWebUrl`. Answers the snack bar's text for a failure, empty when opened.
struct ForumLinkOpener {
    std::shared_ptr<ElearningApiClient> client;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<SessionScope> scope;
    std::shared_ptr<FileOpener> files;
    std::function<bool(const QUrl &)> openWebUrl;

    QCoro::Task<QString> open(QString url, QString fileName, qint64 expectedBytes) const;
};

} // namespace kelmor
