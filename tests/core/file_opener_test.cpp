// The guarded opener over the engine's UrlOpener, with real files in a temporary folder.

#include "core/platform/file_opener.h"
#include "support/recording_url_opener.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace kelmor;
using namespace Qt::Literals::StringLiterals;

TEST(FileOpenerTest, OnlyExistingLocalDocumentsReachTheDesktop)
{
    kelmor::testing::TempAppDir dir;
    for (const QString &name : {u"Справка.pdf"_s, u"run.exe"_s, u"start.desktop"_s, u"setup.sh"_s, u"page.HTML"_s,
                                u"marked.pdf"_s})
        ASSERT_TRUE(dir.writeFile(name, "x"));
    QFile marked(dir.filePath(u"marked.pdf"_s));
    ASSERT_TRUE(marked.setPermissions(marked.permissions() | QFile::ExeOwner));

    const QString notFound = u"Файл не найден."_s;
    const QString refused = u"Этот тип файла не открывается из приложения."_s;
    const struct {
        const char *name;
        QString path;
        std::optional<QString> error;
    } cases[] = {
        {"a document", dir.filePath(u"Справка.pdf"_s), std::nullopt},
        {"a program", dir.filePath(u"run.exe"_s), refused},
        {"a desktop entry", dir.filePath(u"start.desktop"_s), refused},
        {"a script", dir.filePath(u"setup.sh"_s), refused},
        {"a web page", dir.filePath(u"page.HTML"_s), refused},
        {"a file marked executable", dir.filePath(u"marked.pdf"_s), refused},
        {"a missing file", dir.filePath(u"gone.pdf"_s), notFound},
        {"a folder", dir.filePath(QString()), notFound},
        {"an address", u"https://example.org/a.pdf"_s, notFound},
        {"a file address", QUrl::fromLocalFile(dir.filePath(u"Справка.pdf"_s)).toString(), notFound},
        {"a relative path", u"Справка.pdf"_s, notFound},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = std::make_shared<kelmor::testing::RecordingUrlOpener>();
        const Result<Unit, QString> opened = FileOpener(desktop).open(c.path);
        if (c.error) {
            ASSERT_TRUE(opened.isError());
            EXPECT_EQ(opened.error(), *c.error);
            EXPECT_TRUE(desktop->opened.isEmpty());
        } else {
            EXPECT_TRUE(opened.isOk());
            EXPECT_EQ(desktop->opened, QList<QUrl>{QUrl::fromLocalFile(c.path)});
        }
    }

    // The desktop declining, and no opener at all.
    auto declining = std::make_shared<kelmor::testing::RecordingUrlOpener>();
    declining->answer = false;
    const Result<Unit, QString> declined = FileOpener(declining).open(dir.filePath(u"Справка.pdf"_s));
    ASSERT_TRUE(declined.isError());
    EXPECT_EQ(declined.error(), u"Система не открыла файл."_s);
    EXPECT_TRUE(FileOpener(nullptr).open(dir.filePath(u"Справка.pdf"_s)).isError());
}
