#pragma once

#include <QString>
#include <QTemporaryDir>

namespace kelmor::testing {

// A fresh application directory for one test; removed with everything in it afterwards.
class TempAppDir {
public:
    TempAppDir();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }
    bool writeFile(const QString &relative, const QByteArray &content) const;
    QByteArray readFile(const QString &relative) const;

private:
    QTemporaryDir m_dir;
};

} // namespace kelmor::testing
