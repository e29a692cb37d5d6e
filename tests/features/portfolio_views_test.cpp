// The portfolio's texts and rules as tables, and the create-achievement form's file card
// loaded offscreen in every look.

#include "features/achievements/achievements_presentation.h"

#include "support/looks.h"
#include "support/qml_harness.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace kelmor;
using namespace kelmor::portfolio_presentation;
using namespace Qt::Literals::StringLiterals;
using kelmor::testing::kLooks;
using kelmor::testing::Look;

namespace {

// The rows sit on both sides of a limit, so a comparison that slips from "less" to "less or equal"
// fails here.
TEST(PortfolioTextsTest, FileSizesAndCardStatesAtTheirBoundaries)
{
    // The unit is chosen from the byte count before rounding: 1048575 / 1024 is 1023.999, which
    // prints as 1024,0 and still says КБ, while one byte more gives 1,0 МБ. A negative size reads
    // as zero.
    const struct {
        qint64 bytes;
        QString size;
    } sizes[] = {
        {-5, u"0 Б"_s},          {0, u"0 Б"_s},          {1023, u"1023 Б"_s}, {1024, u"1,0 КБ"_s},
        {1048575, u"1024,0 КБ"_s}, {1048576, u"1,0 МБ"_s}, {2621440, u"2,5 МБ"_s},
    };
    for (const auto &c : sizes)
        EXPECT_EQ(formatPortfolioFileSize(c.bytes), c.size) << c.bytes;

    // 2097152 is 2 × 1024 × 1024 and the last size that goes up as it is; one byte more announces
    // compression. While busy the notice is off even for 6291456 bytes, and the state is the given
    // label or, without one, the preparing text.
    const struct {
        qint64 bytes;
        bool busy;
        std::optional<QString> label;
        QString state;
        bool notice;
    } states[] = {
        {2097152, false, {}, u"Готов к загрузке"_s, false},
        {2097153, false, {}, u"Будет автоматически сжат перед загрузкой"_s, true},
        {6291456, true, {}, u"Подготовка PDF…"_s, false},
        {6291456, true, u"Загрузка файла…"_s, u"Загрузка файла…"_s, false},
    };
    for (const auto &c : states) {
        EXPECT_EQ(fileStateText(c.bytes, c.busy, c.label), c.state) << c.bytes;
        EXPECT_EQ(announcesCompression(c.bytes, c.busy), c.notice) << c.bytes;
    }
    EXPECT_EQ(progressText(0.5, u"Подготовка PDF…"_s), u"50% · Подготовка PDF…"_s);
    EXPECT_EQ(progressText(1.2, u"Загрузка"_s), u"120% · Загрузка"_s) << "the percentage is not clamped";
    // Without a fraction there is no percentage to show, so the label stands alone.
    EXPECT_EQ(progressText(std::nullopt, u"Загрузка"_s), u"Загрузка"_s);
}

TEST(PortfolioTextsTest, CoefficientRuleAndScorePreview)
{
    // Comma and dot both work as the decimal sign, and spaces around the number are ignored. The
    // two functions part at "100": the error speaks of the maximum, yet the value is still 100.0,
    // so a caller that needs the upper limit has to ask coefficientError too.
    const struct {
        QString typed;
        std::optional<QString> error;
        std::optional<double> value;
    } typed[] = {
        {u"1,0"_s, {}, 1.0},
        {u"2,5"_s, {}, 2.5},
        {u" 2.5 "_s, {}, 2.5},
        {u"99,9"_s, {}, 99.9},
        {u"  "_s, u"Введите коэффициент"_s, {}},
        {u"0"_s, u"Некорректное значение"_s, {}},
        {u"-1"_s, u"Некорректное значение"_s, {}},
        {u"два"_s, u"Некорректное значение"_s, {}},
        {u"1,2,3"_s, u"Некорректное значение"_s, {}},
        {u"100"_s, u"Максимум 99,9"_s, 100.0},
    };
    for (const auto &c : typed) {
        EXPECT_EQ(coefficientError(c.typed), c.error) << c.typed.toStdString();
        EXPECT_EQ(positiveCoefficient(c.typed), c.value) << c.typed.toStdString();
    }

    // The mark prints with a dot and without a trailing zero, the coefficient and the product with
    // a comma and one decimal. The product comes from the unrounded coefficient: 10 × 3.45 shows
    // 3,5 but gives 34,5, not 35,0.
    const struct {
        std::optional<double> mark;
        double coefficient;
        QString preview;
    } previews[] = {
        {5.0, 1.5, u"5 × 1,5 = 7,5 баллов"_s},
        {10.0, 1.0, u"10 × 1,0 = 10,0 баллов"_s},
        {2.5, 1.0, u"2.5 × 1,0 = 2,5 баллов"_s},
        {10.0, 3.45, u"10 × 3,5 = 34,5 баллов"_s},
        {std::nullopt, 2.0, u"Базовый балл не указан сервером. Коэффициент будет отправлен без локального расчёта."_s},
    };
    for (const auto &c : previews)
        EXPECT_EQ(scorePreview(c.mark, c.coefficient), c.preview) << c.coefficient;
}

TEST(PortfolioTextsTest, DatesOfTheFormAndTheCards)
{
    // The end is the same day a year later. 29 February has no such day in 2025 and falls back to
    // the 28th, while 28 February 2023 stays the 28th in the leap year 2024 and does not move to
    // the month's end.
    const struct {
        QDate date;
        QDate end;
    } ends[] = {
        {QDate(2024, 2, 29), QDate(2025, 2, 28)},
        {QDate(2024, 3, 15), QDate(2025, 3, 15)},
        {QDate(2023, 2, 28), QDate(2024, 2, 28)},
        {QDate(2024, 12, 31), QDate(2025, 12, 31)},
    };
    for (const auto &c : ends)
        EXPECT_EQ(calcDateEnd(c.date), c.end) << c.date.toString().toStdString();

    EXPECT_EQ(firstPickableDate(), QDate(2020, 1, 1));
    // The limit is 30 days ahead by the calendar: 21 days from 10 December reach the 31st, and 9
    // more reach 9 January. The next line crosses a leap February, and its 23:59 adds no day.
    EXPECT_EQ(lastPickableDate(DateTime::local(2024, 12, 10, 12, 0)), QDate(2025, 1, 9));
    EXPECT_EQ(lastPickableDate(DateTime::local(2024, 2, 1, 23, 59)), QDate(2024, 3, 2));

    const std::optional<DateTime> start = DateTime::local(2024, 9, 1, 10, 0);
    const std::optional<DateTime> end = DateTime::local(2025, 6, 30, 10, 0);
    EXPECT_EQ(formatDateRange(start, std::nullopt), u"с 01.09.2024"_s);
    EXPECT_EQ(formatDateRange(start, end), u"01.09.2024 – 30.06.2025"_s);
    // A range without a start is empty even when the end is known.
    EXPECT_EQ(formatDateRange(std::nullopt, end), QString());
}

TEST(PortfolioTextsTest, SubtitlesBadgesAndStatusTones)
{
    // The last digit picks the Russian plural form, except that 11 to 14 take the form of many. So
    // 21 reads like 1, but 111 leaves 11 after division by 100 and reads like 11.
    const struct {
        int count;
        QString subtitle;
    } counts[] = {
        {0, u"Нет достижений"_s},     {1, u"1 достижение"_s},    {2, u"2 достижения"_s},
        {5, u"5 достижений"_s},       {11, u"11 достижений"_s},  {12, u"12 достижений"_s},
        {14, u"14 достижений"_s},     {21, u"21 достижение"_s},  {22, u"22 достижения"_s},
        {111, u"111 достижений"_s},
    };
    for (const auto &c : counts)
        EXPECT_EQ(directionSubtitle(c.count), c.subtitle) << c.count;

    // The badge keeps at most one decimal, with a dot, and drops a zero after it: 4.44 becomes 4.4
    // and 3.0 becomes 3.
    EXPECT_EQ(scoreBadgeText(3.0), u"3 б."_s);
    EXPECT_EQ(scoreBadgeText(4.44), u"4.4 б."_s);
    EXPECT_EQ(scoreBadgeText(7.5), u"7.5 б."_s);
    EXPECT_EQ(scoreBadgeText(0.0), u"0 б."_s);

    // Statuses match exactly: a small first letter or a space at the end already gives the neutral
    // tone, as does an empty status.
    const struct {
        QString status;
        StatusTone tone;
    } statuses[] = {
        {u"Утверждено"_s, StatusTone::approved},    {u"утверждено"_s, StatusTone::other},
        {u"Отклонено"_s, StatusTone::rejected},      {u"На рассмотрении"_s, StatusTone::pending},
        {u"Отправлено"_s, StatusTone::pending},      {u"Добавлено"_s, StatusTone::pending},
        {u"Исправлено"_s, StatusTone::pending},      {u"Утверждено "_s, StatusTone::other},
        {QString(), StatusTone::other},
    };
    for (const auto &c : statuses)
        EXPECT_EQ(statusTone(c.status), c.tone) << c.status.toStdString();
}

// Drives the host page through properties of its root and reads the results back from named items
// and counters. A test calls show() first, because the other helpers use the harness without
// checking for null.
class PortfolioFileCardTest : public ::testing::Test {
protected:
    QQuickItem *show(const Look &look = kLooks[0])
    {
        // The old harness goes before the new one is built; assigning alone would construct the
        // second while the first is still alive.
        harness.reset();
        harness = std::make_unique<kelmor::testing::QmlHarness>(look.width, 360);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/PortfolioFileCardHost.qml")).toString(),
            {{u"dark"_s, look.dark}, {u"terminal"_s, look.terminal}});
        // An ASSERT cannot be used in a function that returns a value, so a page that fails to
        // load is reported here and the test runs on.
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        (void)harness->grab();
        return root;
    }
    // The name has to be one the root declares, since setProperty would otherwise add a dynamic
    // property that the page's bindings do not read. The grab afterwards draws a frame with the
    // new value.
    void set(const char *name, const QVariant &value)
    {
        harness->root()->setProperty(name, value);
        (void)harness->grab();
    }
    QQuickItem *item(const QString &name) { return harness->find(name); }
    // A missing item counts as unusable. Visibility and enabledness include those of the item's
    // parents, so a button inside a hidden card is unusable too.
    bool usable(const QString &name)
    {
        QQuickItem *found = item(name);
        return found && found->isVisible() && found->isEnabled();
    }
    // The placeholder turns an absent item into a readable mismatch instead of a null access.
    QString text(const QString &name) { return item(name) ? item(name)->property("text").toString() : u"<missing>"_s; }
    void press(const QString &name)
    {
        QQuickItem *found = item(name);
        ASSERT_NE(found, nullptr);
        // The key goes to the window, which hands it to the item with active focus, so the focus
        // has to move first.
        found->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness->window(), Qt::Key_Space);
        (void)harness->grab();
    }
    int count(const char *name) { return harness->root()->property(name).toInt(); }

    // Owns the window and the page; item pointers taken before another show() are no longer valid
    // after it.
    std::unique_ptr<kelmor::testing::QmlHarness> harness;
};

TEST_F(PortfolioFileCardTest, PicksRemovesAndReplacesByKeyboardUntilBusy)
{
    show();
    EXPECT_TRUE(usable(u"pickPdfButton"_s));
    EXPECT_FALSE(item(u"pickedFileCard"_s)->isVisible());
    press(u"pickPdfButton"_s);
    EXPECT_EQ(count("picks"), 1);
    set("busy", true);
    EXPECT_FALSE(usable(u"pickPdfButton"_s)) << "busy disables the pick button even with an action";
    set("busy", false);
    set("actionsGiven", false);
    EXPECT_FALSE(usable(u"pickPdfButton"_s));
    set("actionsGiven", true);

    set("fileName", u"Диплом_олимпиады_по_программированию_и_математике_2024.pdf"_s);
    set("fileSize", 2097153);
    EXPECT_FALSE(item(u"pickPdfButton"_s)->isVisible());
    // 2097153 and 2097152 bytes both round to 2,0 МБ, so only the second half of the line shows
    // which side of the limit the file is on.
    EXPECT_EQ(text(u"pickedFileSizeLine"_s), u"2,0 МБ · Будет автоматически сжат перед загрузкой"_s);
    set("fileSize", 2097152);
    EXPECT_EQ(text(u"pickedFileSizeLine"_s), u"2,0 МБ · Готов к загрузке"_s);
    press(u"replaceFileButton"_s);
    press(u"removeFileButton"_s);
    // Replacing runs the same action as picking: one press on the pick button and one on the
    // replace button make two.
    EXPECT_EQ(count("picks"), 2);
    EXPECT_EQ(count("removals"), 1);
    EXPECT_FALSE(item(u"fileProgressBar"_s)->isVisible());

    set("busy", true);
    set("progress", 0.5);
    // No label has been given yet, so the preparing text stands in for it.
    EXPECT_EQ(text(u"fileProgressText"_s), u"50% · Подготовка PDF…"_s);
    EXPECT_DOUBLE_EQ(item(u"fileProgressBar"_s)->property("value").toDouble(), 0.5);
    EXPECT_FALSE(usable(u"removeFileButton"_s));
    EXPECT_FALSE(item(u"replaceFileButton"_s)->isVisible());
    set("progress", 1.4);
    set("progressLabel", u"Загрузка файла…"_s);
    EXPECT_EQ(text(u"fileProgressText"_s), u"140% · Загрузка файла…"_s);
    // The bar stops at its end while the text goes on to 140%.
    EXPECT_DOUBLE_EQ(item(u"fileProgressBar"_s)->property("value").toDouble(), 1.0);
    set("progress", QVariant());
    // An empty variant takes the fraction away: the text loses its percentage and the bar turns
    // indeterminate.
    EXPECT_EQ(text(u"fileProgressText"_s), u"Загрузка файла…"_s);
    EXPECT_TRUE(item(u"fileProgressBar"_s)->property("indeterminate").toBool());
}

// The body compares no pictures itself; it keeps three states of the card per look, and the check
// it makes is the one in show() that the page loads.
TEST_F(PortfolioFileCardTest, LooksRightInEveryLook)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        show(look);
        kelmor::testing::keepScreenshot(harness->grab(), u"portfolio-file-empty"_s, look);
        set("fileName", u"Сертификат участника всероссийской научно-практической конференции студентов.pdf"_s);
        set("fileSize", 6291456);
        kelmor::testing::keepScreenshot(harness->grab(), u"portfolio-file-chosen"_s, look);
        set("busy", true);
        set("progress", 0.42);
        set("progressLabel", u"Сжатие PDF: страница 3 из 7"_s);
        kelmor::testing::keepScreenshot(harness->grab(), u"portfolio-file-busy"_s, look);
        // Set directly, without the grab in set(), because no picture follows and the next look
        // starts with a fresh page.
        harness->root()->setProperty("progress", QVariant());
        harness->root()->setProperty("busy", false);
    }
}

} // namespace
