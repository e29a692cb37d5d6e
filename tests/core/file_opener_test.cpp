// Opening a local file with the system's handler: only existing regular files, never a
// program, always as a file: URL of the resolved path, over a recording URL opener.

#include "core/platform/file_opener.h"

#include "support/recording_url_opener.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kelmor;
using kelmor::testing::RecordingUrlOpener;

namespace {

class FileOpenerTest : public ::testing::Test {
protected:
    QString write(const QString &name)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
        return path;
    }

    QTemporaryDir folder;
    std::shared_ptr<RecordingUrlOpener> system = std::make_shared<RecordingUrlOpener>();
    FileOpener opener{system};
};

TEST_F(FileOpenerTest, HandsOverOnlyExistingRegularFilesOfHarmlessTypes)
{
    const QString pdf = write(QStringLiteral("Достижение_7.pdf"));
    write(QStringLiteral("setup.exe"));
    write(QStringLiteral("run.SH"));
    write(QStringLiteral("menu.desktop"));
    QDir(folder.path()).mkdir(QStringLiteral("folder.pdf"));
    // A harmless-looking link to a program is refused by what it leads to.
    const QString link = folder.filePath(QStringLiteral("scan.pdf"));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("setup.exe")), link));

    struct Case {
        QString path;
        FileOpenOutcome outcome;
    };
    const Case cases[] = {
        {pdf, FileOpenOutcome::opened},
        {folder.filePath(QStringLiteral("missing.pdf")), FileOpenOutcome::notAFile},
        {folder.filePath(QStringLiteral("folder.pdf")), FileOpenOutcome::notAFile},
        {QStringLiteral("Достижение_7.pdf"), FileOpenOutcome::notAFile},
        {QString(), FileOpenOutcome::notAFile},
        {folder.filePath(QStringLiteral("setup.exe")), FileOpenOutcome::launchable},
        {folder.filePath(QStringLiteral("run.SH")), FileOpenOutcome::launchable},
        {folder.filePath(QStringLiteral("menu.desktop")), FileOpenOutcome::launchable},
        {link, FileOpenOutcome::launchable},
    };
    for (const Case &c : cases)
        EXPECT_EQ(opener.openFile(c.path), c.outcome) << c.path.toStdString();
    EXPECT_EQ(system->opened, QList<QUrl>{QUrl::fromLocalFile(pdf)});
}

TEST_F(FileOpenerTest, ReportsAMissingOrFailingSystemHandler)
{
    const QString pdf = write(QStringLiteral("anketa_pgas_dir3.pdf"));
    system->succeeds = false;
    EXPECT_EQ(opener.openFile(pdf), FileOpenOutcome::handlerFailed);
    EXPECT_EQ(FileOpener(nullptr).openFile(pdf), FileOpenOutcome::unavailable);
    EXPECT_EQ(system->opened.size(), 1);
}

} // namespace
