// Opening a local file with the system's handler: only existing regular files, never a
// program, always as a file: URL of the resolved path, over a recording URL opener.

#include "core/platform/file_opener.h"

#include "support/recording_url_opener.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Every program type of Windows, also under a name Windows shortens before it runs it:
// trailing dots and blanks go, so "x.exe." and "x.exe " start "x.exe".
TEST_F(FileOpenerTest, RefusesEveryProgramTypeHoweverTheNameEnds)
{
    struct Case {
        const char *name;
        FileOpenOutcome outcome;
    };
    const Case cases[] = {
        {"console.msc", FileOpenOutcome::launchable},
        {"explorer.scf", FileOpenOutcome::launchable},
        {"setup.appref-ms", FileOpenOutcome::launchable},
        {"deploy.Application", FileOpenOutcome::launchable},
        {"task.ws", FileOpenOutcome::launchable},
        {"part.wsc", FileOpenOutcome::launchable},
        {"tool.pyw", FileOpenOutcome::launchable},
        {"macro.vb", FileOpenOutcome::launchable},
        {"panel.SettingContent-ms", FileOpenOutcome::launchable},
        {"setup.exe.", FileOpenOutcome::launchable},
        {"setup.exe ", FileOpenOutcome::launchable},
        {"setup.exe . .", FileOpenOutcome::launchable},
        {"run.bat...", FileOpenOutcome::launchable},
        // Harmless types, however like a program's the rest of the name is.
        {"exe.pdf", FileOpenOutcome::opened},
        {"notes.vbx", FileOpenOutcome::opened},
        {"report.exe.pdf", FileOpenOutcome::opened},
        {"report.pdf.", FileOpenOutcome::opened},
        {"README", FileOpenOutcome::opened},
    };
    QList<QUrl> opened;
    for (const Case &c : cases) {
        const QString path = write(QString::fromUtf8(c.name));
        EXPECT_EQ(opener.openFile(path), c.outcome) << c.name;
        if (c.outcome == FileOpenOutcome::opened)
            opened << QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath());
    }
    EXPECT_EQ(system->opened, opened);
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
