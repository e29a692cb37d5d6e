// The timetable section offscreen, made by the application's section table over a real
// store with a demo week.

#include "app_sections.h"
#include "core/navigation/section_registry.h"
#include "features/timetable/timetable_controller.h"

#include "timetable_session.h"

#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

using namespace kelmor;
using kelmor::testing::TimetableSession;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kStudent = TimetableSession::student;

TimetableLesson lesson(const QString &time, const QString &subject, const QString &type, const QString &room,
                       const QString &teacher)
{
    TimetableLesson l;
    l.time = time;
    l.subject = subject;
    l.type = type;
    l.room = room;
    l.teacherName = teacher;
    return l;
}

TimetableDay day(const QString &key, const QString &weekday, QList<TimetableLesson> lessons)
{
    TimetableDay d;
    d.ownerStudentId = kStudent;
    d.dateStr = key;
    d.weekday = weekday;
    d.lessons = std::move(lessons);
    return d;
}

struct Look {
    const char *name;
    bool dark;
    bool terminal;
    int width;
    int height;
};
const Look kLooks[] = {
    {"light-narrow", false, false, 480, 854},
    {"dark-narrow", true, false, 480, 854},
    {"terminal-narrow", true, true, 480, 854},
    {"light-wide", false, false, 1280, 800},
};

class TimetableScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zone = std::make_unique<test::ScopedTimeZone>("Europe/Moscow");
        session = std::make_unique<TimetableSession>(TimetableSession::Start::signedIn);
        session->put(day(u"14.10.2024"_s, u"понедельник"_s,
                         {lesson(u"08:30 - 10:00"_s, u"Математический анализ"_s, u"Лекция"_s, u"101, Корпус 1"_s,
                                 u"Иванов И. И."_s),
                          lesson(u"10:10 - 11:40"_s, u"Базы данных"_s, u"Практика"_s, u"305, Корпус 2"_s,
                                 u"Петрова А. С."_s)}));
        session->put(day(u"16.10.2024"_s, u"среда"_s,
                         {lesson(u"11:50 - 13:20"_s, u"Операционные системы"_s, u"Лабораторная работа"_s,
                                 u"212, Корпус 1"_s, u"Сидоров П. П."_s)}));
    }

    TimetableController *show(const Look &look)
    {
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, look.height);
        warnings.clear();
        QObject::connect(&harness->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                warnings << error.toString();
        });
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/SectionScreenHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors();
        QQuickItem *frame = harness->find(u"sectionFrame"_s);
        SectionRegistry sections;
        registerAppSections(sections);
        QQuickItem *page = frame ? sections.createPage(u"timetable"_s, *session->container, frame) : nullptr;
        EXPECT_NE(page, nullptr) << harness->errors();
        if (!page)
            return nullptr;
        page->setSize(frame->size());
        kelmor::testing::drainEvents();
        (void)harness->grab();
        return qobject_cast<TimetableController *>(page->property("controller").value<QObject *>());
    }

    void screenshot(const QString &prefix, const Look &look)
    {
        const QImage image = harness->grab();
        ASSERT_FALSE(image.isNull());
        const QString shots = qEnvironmentVariable("KELMOR_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            image.save(QDir(shots).filePath(prefix + u'-' + QLatin1String(look.name) + u".png"));
    }

    void TearDown() override
    {
        harness.reset();
        session.reset();
    }

    std::unique_ptr<test::ScopedTimeZone> zone;
    std::unique_ptr<TimetableSession> session;
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
    QStringList warnings;
};

TEST_F(TimetableScreenTest, ShowsTheStoredWeekInEveryLookWithoutQmlErrors)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        TimetableController *controller = show(look);
        ASSERT_NE(controller, nullptr);
        EXPECT_TRUE(controller->anyDays());
        controller->setDayView(false);
        (void)harness->grab();
        EXPECT_EQ(controller->weekOffset(), 0);
        screenshot(u"timetable-week"_s, look);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    }
}

} // namespace
