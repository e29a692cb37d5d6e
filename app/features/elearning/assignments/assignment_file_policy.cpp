/*
 * Turns an assignment's config entries into limits for file answers and tests picked files against
 * them. fromAssignment() scans the entries once; a limit that is absent or unusable stays unset,
 * and validate() then skips that rule. fromLocalFile() builds the candidates from disk, and
 * validate() stops at the first broken rule with its message.
 */
#include "features/elearning/assignments/assignment_file_policy.h"

#include "features/elearning/client/activity_replies.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace kelmor {

namespace {

using activity_replies::member;

// A count or size limit: an integer above 0, else nothing.
std::optional<qint64> positiveLimit(const Json &value)
{
    // A null is parsed as an empty string, so the two give the same outcome.
    const std::optional<qint64> parsed = moodle_values::parsedInteger(value.is_null() ? Json("") : value);
    if (parsed && *parsed > 0)
        return parsed;
    return std::nullopt;
}

QString normalizedName(const QString &name)
{
    // Both sides of the duplicate check pass through here, so " Report.PDF" and "report.pdf"
    // collide. Messages still show the name as picked.
    return name.trimmed().toLower();
}

AssignmentFileValidation refused(QString message)
{
    return AssignmentFileValidation{false, std::move(message)};
}

} // namespace

QString AssignmentFileCandidate::localFileName(const QString &path)
{
#ifdef Q_OS_WIN
    // QFileInfo splits on "/", so the native separators are converted first: "C:\docs\a.pdf" gives
    // "a.pdf".
    return QFileInfo(QDir::fromNativeSeparators(path)).fileName();
#else
    return QFileInfo(path).fileName();
#endif
}

std::optional<AssignmentFileCandidate> AssignmentFileCandidate::fromLocalFile(const QString &path)
{
    const QFileInfo info(path);
    // A directory or a missing path ends here, so the size is read only for an existing file.
    if (!info.isFile())
        return std::nullopt;
    return AssignmentFileCandidate{localFileName(path), info.size()};
}

AssignmentFilePolicy AssignmentFilePolicy::fromAssignment(const Json &assignment)
{
    AssignmentFilePolicy policy;
    const Json &configs = member(assignment, "configs");
    // Without a config array the policy has no limits, but validate() still refuses an empty pick
    // and repeated names.
    if (!configs.is_array())
        return policy;
    QString extensions;
    for (const Json &entry : configs) {
        // The object test comes first, so member() is asked only about objects. Comparing a Json
        // value of another type with a string is simply unequal.
        if (!entry.is_object() || member(entry, "subtype") != "assignsubmission" || member(entry, "plugin") != "file")
            continue;
        const QString name = activity_replies::text(member(entry, "name"));
        const Json &value = member(entry, "value");
        if (name == u"maxfilesubmissions") {
            // An unusable value leaves an earlier limit in place: "10" followed by "0" keeps 10.
            if (const std::optional<qint64> limit = positiveLimit(value))
                policy.m_maxFiles = limit;
        } else if (name == u"maxsubmissionsizebytes") {
            if (const std::optional<qint64> limit = positiveLimit(value))
                policy.m_maxBytes = limit;
        } else if (name == u"filetypeslist") {
            // Assigned outright, unlike the limits, so a later entry replaces the earlier list
            // instead of adding to it.
            extensions = activity_replies::text(value);
        }
    }
    // Matching the extensions themselves makes the separators irrelevant: ".PDF, .docx;image"
    // gives ".pdf" and ".docx". A list of group names alone leaves the set empty, which accepts
    // every type.
    static const QRegularExpression extension(QStringLiteral("\\.[a-zA-Z0-9]+"));
    for (QRegularExpressionMatchIterator it = extension.globalMatch(extensions); it.hasNext();)
        policy.m_allowedExtensions.insert(it.next().captured().toLower());
    return policy;
}

AssignmentFileValidation AssignmentFilePolicy::validate(const QList<AssignmentFileCandidate> &candidates,
                                                        const QStringList &existingNames) const
{
    if (candidates.isEmpty())
        return refused(QStringLiteral("Не удалось получить выбранные файлы."));
    // Reaching the limit is allowed: with a limit of 3 and 2 existing files, one more passes and
    // two are refused.
    if (m_maxFiles && candidates.size() + existingNames.size() > *m_maxFiles)
        return refused(QStringLiteral("Можно прикрепить не более %1 файлов.").arg(*m_maxFiles));

    QSet<QString> taken;
    for (const QString &name : existingNames)
        taken.insert(normalizedName(name));
    for (const AssignmentFileCandidate &candidate : candidates) {
        const QString name = normalizedName(candidate.filename);
        if (taken.contains(name))
            return refused(QStringLiteral("Файл «%1» уже есть в ответе или среди выбранных файлов. "
                                          "Переименуйте его перед добавлением.")
                               .arg(candidate.filename));
        // Adding each candidate as it passes also catches two picked files with the same name.
        taken.insert(name);
        if (m_maxBytes && candidate.filesize > *m_maxBytes)
            return refused(QStringLiteral("Файл «%1» превышает допустимый размер.").arg(candidate.filename));
        if (!m_allowedExtensions.isEmpty()) {
            const qsizetype dot = candidate.filename.lastIndexOf(u'.');
            // A name without a dot gives an empty extension, which is never in the set because
            // each entry starts with a dot. For "archive.tar.gz" only ".gz" is compared.
            const QString extension = dot < 0 ? QString() : candidate.filename.mid(dot).toLower();
            if (!m_allowedExtensions.contains(extension))
                return refused(QStringLiteral("Тип файла «%1» не разрешён заданием.").arg(candidate.filename));
        }
    }
    return AssignmentFileValidation{true, std::nullopt};
}

} // namespace kelmor
