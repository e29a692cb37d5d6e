#pragma once

// The limits a teacher set for the file answers of an assignment (the number of files, the
// size of one file, the accepted types) and the check of picked files against them.

#include "core/json/json.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelmor {

// A local file picked for upload.
struct AssignmentFileCandidate {
    // The file's name as picked, without directories.
    QString filename;
    // Its size in bytes.
    qint64 filesize = 0;

    // The name a local file is uploaded under: the last part of its path. Only on Windows is
    // "\" a separator; elsewhere it is a character of the name, so a name holding it is kept
    // whole and never read as a path to another file.
    static QString localFileName(const QString &path);
    // The candidate for the file at `path`: its name and its size on disk; nothing when no
    // regular file is there.
    static std::optional<AssignmentFileCandidate> fromLocalFile(const QString &path);

    bool operator==(const AssignmentFileCandidate &) const = default;
};

struct AssignmentFileValidation {
    bool ok = true;
    // The Russian message of the first broken rule; nothing when ok.
    std::optional<QString> message;

    bool operator==(const AssignmentFileValidation &) const = default;
};

class AssignmentFilePolicy {
public:
    // Read from the "configs" of one assignment record (an element of getAssignments): the
    // entries of plugin "file", subtype "assignsubmission". "maxfilesubmissions" and
    // "maxsubmissionsizebytes" count when they read as integers above 0 (a later valid one
    // wins); the last "filetypeslist" gives the accepted extensions (every ".xyz" in it,
    // lower-cased; group names without a dot add nothing).
    static AssignmentFilePolicy fromAssignment(const Json &assignment);

    // The first rule the candidates break, in this order: none picked; too many together
    // with `existingNames` (the answer files that stay beside them); then per candidate, in
    // order, a name already taken (compared trimmed and lower-cased), a size above the
    // limit, an extension (from the last dot) outside a non-empty accepted set.
    AssignmentFileValidation validate(const QList<AssignmentFileCandidate> &candidates,
                                      const QStringList &existingNames = {}) const;

    const std::optional<qint64> &maxFiles() const { return m_maxFiles; }
    const std::optional<qint64> &maxBytes() const { return m_maxBytes; }
    // Lower case, each a dot and letters or digits; empty accepts every type.
    const QSet<QString> &allowedExtensions() const { return m_allowedExtensions; }

private:
    std::optional<qint64> m_maxFiles;
    std::optional<qint64> m_maxBytes;
    QSet<QString> m_allowedExtensions;
};

} // namespace kelmor
