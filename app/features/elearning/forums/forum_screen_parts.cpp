/*
 * Turns Moodle timestamps into the short Russian dates of the forum pages, keeps the files picked
 * for a message and uploads such files into a single draft area. The date functions get the
 * current time from the caller and compare days in local time. PickedFiles::paths yields the kind
 * of list uploadIntoOneDraft takes, and the optional id that comes back has the type
 * MoodleForumApi accepts for attachments.
 */
#include "features/elearning/forums/forum_screen_parts.h"
#include "core/utils/kelmor_date_utils.h"


namespace kelmor {

namespace forum_texts {

namespace {

QString timeOf(const DateTime &at)
{
    return twoDigits(at.hour()) + u':' + twoDigits(at.minute());
}

QString dayOf(const DateTime &at)
{
    return twoDigits(at.day()) + u'.' + twoDigits(at.month()) + u'.' + QString::number(at.year());
}

bool sameDay(const DateTime &a, const DateTime &b)
{
    return a.year() == b.year() && a.month() == b.month() && a.day() == b.day();
}

DateTime localAt(qint64 seconds)
{
    return DateTime::fromMillisecondsSinceEpoch(seconds * 1000).toLocal();
}

} // namespace

QString discussionDate(qint64 seconds, const DateTime &now)
{
    if (seconds == 0)
        return {};
    const DateTime at = localAt(seconds);
    // Both sides are converted to local time first, since the same moment can fall on different
    // days in two time zones.
    if (sameDay(at, now.toLocal()))
        return QStringLiteral("Сегодня в ") + timeOf(at);
    return dayOf(at);
}

QString postDate(qint64 seconds, const DateTime &now)
{
    if (seconds == 0)
        return {};
    const DateTime at = localAt(seconds);
    const DateTime today = now.toLocal();
    if (sameDay(at, today))
        return QStringLiteral("Сегодня, ") + timeOf(at);
    // The day numbers are compared within one month: on 5 March a post of 4 March is "Вчера",
    // while on 1 March one of 28 February gets its full date.
    if (at.year() == today.year() && at.month() == today.month() && today.day() == at.day() + 1)
        return QStringLiteral("Вчера, ") + timeOf(at);
    return dayOf(at) + QStringLiteral(", ") + timeOf(at);
}

QString shownFileName(const QString &path)
{
    // Without a backslash lastIndexOf gives -1, so mid starts at 0 and the whole path is returned.
    return path.mid(path.lastIndexOf(u'\\') + 1);
}

} // namespace forum_texts

void PickedFiles::add(const QList<PickedFile> &picked)
{
    for (const PickedFile &file : picked) {
        // Compares with the files already added in this same call too, so a path repeated within
        // `picked` is also kept once.
        const bool known = std::any_of(m_files.cbegin(), m_files.cend(),
                                       [&file](const PickedFile &held) { return held.path == file.path; });
        if (!known)
            m_files.append(file);
    }
}

void PickedFiles::removeAt(int index)
{
    if (index >= 0 && index < m_files.size())
        m_files.removeAt(index);
}

QStringList PickedFiles::paths() const
{
    QStringList paths;
    for (const PickedFile &file : m_files)
        paths.append(file.path);
    return paths;
}

QVariantList PickedFiles::rows() const
{
    QVariantList rows;
    for (const PickedFile &file : m_files)
        rows.append(QVariantMap{{QStringLiteral("name"), file.name.isEmpty() ? forum_texts::shownFileName(file.path) : file.name}});
    return rows;
}

QCoro::Task<MoodleResult<std::optional<qint64>>> uploadIntoOneDraft(std::shared_ptr<ElearningApiClient> client,
                                                                    QStringList paths,
                                                                    std::function<void(double)> onProgress)
{
    using Draft = MoodleResult<std::optional<qint64>>;
    if (paths.isEmpty())
        co_return Draft::ok(std::nullopt);
    qint64 itemId = 0;
    const double count = static_cast<double>(paths.size());
    for (qsizetype index = 0; index < paths.size(); ++index) {
        // With four files, half of the second one gives (1 + 0.5) / 4 = 0.375. An unknown total of
        // 0 reports nothing, which avoids dividing by zero.
        const auto progress = [onProgress, index, count](qint64 sent, qint64 total) {
            if (total > 0 && onProgress)
                onProgress((static_cast<double>(index) + static_cast<double>(sent) / static_cast<double>(total)) / count);
        };
        QCoro::Task<MoodleResult<qint64>> uploading = client->uploadFileToDraft(paths.at(index), itemId, progress);
        const MoodleResult<qint64> uploaded = co_await std::move(uploading);
        // The first failure ends the run, so the remaining files are not sent and no draft id is
        // answered.
        if (uploaded.isError())
            co_return Draft::fail(uploaded.error());
        if (uploaded.value() < 1)
            co_return Draft::fail(MoodleFailure::plain(QStringLiteral("Exception"), forum_texts::kUploadNotConfirmed));
        // Passing this id to the next upload is what keeps all files in the same area.
        itemId = uploaded.value();
    }
    co_return Draft::ok(itemId);
}

} // namespace kelmor
