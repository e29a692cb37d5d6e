#pragma once

#include <QFile>
#include <QString>

namespace kelmor {

// The application's own files hold grades, messages and tokens: other users of the
// machine may not read them. On Linux and macOS every folder the application makes is
// owner-only (0700) and every file it makes owner-only (0600), whatever the process's
// umask; elsewhere these are the plain calls.

// Owner-only permissions for a file opened with QFile::open(mode, permissions).
inline constexpr QFileDevice::Permissions privateFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes `path` and its missing parents, each one made here owner-only. Folders that
// exist are left as they are. True when `path` is a directory afterwards.
bool makePrivatePath(const QString &path);

// Takes the group's and others' access away from an existing file or folder of ours
// (one made before files were private). True when it is owner-only afterwards (or
// where modes do not apply).
bool restrictToOwner(const QString &path);

// Opens `file` for writing, creating it owner-only when missing.
bool openPrivateFile(QFile &file, QIODevice::OpenMode mode);

} // namespace kelmor
