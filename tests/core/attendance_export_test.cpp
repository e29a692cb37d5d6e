// The two texts that leave the application around an attendance session: the invitation
// behind the projected QR code, and the spreadsheet export with its saving.

#include "core/attendance/attendance_csv.h"
#include "core/attendance/attendance_invitation.h"
#include "core/attendance/attendance_models.h"
#include "support/printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor {
namespace {

using testing::runTask;

// ---------------------------------------------------------------------------------------
// Invitation

TEST(AttendanceInvitationText, ParsesOnlyTheExactShape)
{
    const QString valid = QStringLiteral("KELMOR:ATTENDANCE:1:41:AB12CD34EF56");
    // Pads the 35 characters of the valid text to a given total, spaces before and line feeds
    // after. For 128 that is 46 and 47, for 129 it is 47 and 47. The written return type makes the
    // sum a real QString before its temporaries are gone, even where Qt's string builder is
    // switched on.
    const auto padded = [&valid](qsizetype total) -> QString {
        const qsizetype pad = total - valid.size();
        return QString(pad / 2, u' ') + valid + QString(pad - pad / 2, u'\n');
    };
    // A code is eight digits or twelve upper-case Latin letters and digits; a session is one to
    // ten digits without a leading zero. The limit of 128 characters counts the white space around
    // the text, so it applies before trimming. One row's code begins with the Cyrillic А, which
    // looks like the Latin letter but must not match.
    const struct {
        const char *name;
        QString text;
        std::optional<AttendanceInvitation> expected;
    } cases[] = {
        {"eight digits", QStringLiteral("KELMOR:ATTENDANCE:1:41:12345678"),
         AttendanceInvitation{41, QStringLiteral("12345678")}},
        {"twelve letters and digits", valid, AttendanceInvitation{41, QStringLiteral("AB12CD34EF56")}},
        {"largest session", QStringLiteral("KELMOR:ATTENDANCE:1:9999999999:12345678"),
         AttendanceInvitation{9999999999, QStringLiteral("12345678")}},
        {"white space around, 128 in all", padded(128), AttendanceInvitation{41, QStringLiteral("AB12CD34EF56")}},
        {"white space around, 129 in all", padded(129), std::nullopt},
        {"lower-case code", QStringLiteral("KELMOR:ATTENDANCE:1:41:ab12cd34ef56"), std::nullopt},
        {"one lower-case letter", QStringLiteral("KELMOR:ATTENDANCE:1:41:AB12CD34EF5x"), std::nullopt},
        {"Cyrillic letter in the code", QStringLiteral("KELMOR:ATTENDANCE:1:41:АB12CD34EF56"), std::nullopt},
        {"nine digits", QStringLiteral("KELMOR:ATTENDANCE:1:41:123456789"), std::nullopt},
        {"seven digits", QStringLiteral("KELMOR:ATTENDANCE:1:41:1234567"), std::nullopt},
        {"eleven letters", QStringLiteral("KELMOR:ATTENDANCE:1:41:AB12CD34EF5"), std::nullopt},
        {"session with a leading zero", QStringLiteral("KELMOR:ATTENDANCE:1:041:12345678"), std::nullopt},
        {"session 0", QStringLiteral("KELMOR:ATTENDANCE:1:0:12345678"), std::nullopt},
        {"session of 11 digits", QStringLiteral("KELMOR:ATTENDANCE:1:10000000000:12345678"), std::nullopt},
        {"another version", QStringLiteral("KELMOR:ATTENDANCE:2:41:12345678"), std::nullopt},
        {"lower-case prefix", QStringLiteral("kelmor:attendance:1:41:12345678"), std::nullopt},
        {"space inside", QStringLiteral("KELMOR:ATTENDANCE:1:41: 12345678"), std::nullopt},
        {"text after the code", QStringLiteral("KELMOR:ATTENDANCE:1:41:12345678:x"), std::nullopt},
        {"line after the code", QStringLiteral("KELMOR:ATTENDANCE:1:41:12345678\nKELMOR"), std::nullopt},
        {"bare code", QStringLiteral("12345678"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttendanceInvitation::tryParse(c.text), c.expected);
    }
}

TEST(AttendanceInvitationText, EncodesWithTheCodeUpperCasedAndReadsBack)
{
    // The first code goes in lower-case, which tryParse would refuse; it reads back because encode
    // raises it first. The second keeps its leading zeros, which would be lost if a code were ever
    // handled as a number.
    const struct {
        AttendanceInvitation invitation;
        const char *text;
    } cases[] = {
        {{41, QStringLiteral("ab12cd34ef56")}, "KELMOR:ATTENDANCE:1:41:AB12CD34EF56"},
        {{9999999999, QStringLiteral("00000001")}, "KELMOR:ATTENDANCE:1:9999999999:00000001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.invitation.encode(), QString::fromLatin1(c.text));
        const auto back = AttendanceInvitation::tryParse(c.invitation.encode());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->sessionId, c.invitation.sessionId);
        // Compared with the upper-cased original: the round trip keeps the session as it was but
        // not the case of the code.
        EXPECT_EQ(back->code, c.invitation.code.toUpper());
    }
}

// ---------------------------------------------------------------------------------------
// Spreadsheet text

TEST(AttendanceCsv, CellsAreQuotedAndFormulasDefused)
{
    // An apostrophe goes in when the text starts with a tab or carriage return, or when its first
    // character after white space is =, +, - or @. So "   =1" gets one while " x" and "a=b" do
    // not. Quotes inside are doubled, and separators and line breaks stay as they are because the
    // cell is always quoted.
    const struct {
        const char *text;
        const char *cell;
    } cases[] = {
        {"Соколова Анна", "\"Соколова Анна\""},
        {"", "\"\""},
        {"501", "\"501\""},
        {"=SUM(A1:A9)", "\"'=SUM(A1:A9)\""},
        {"+7 999 123", "\"'+7 999 123\""},
        {"-1", "\"'-1\""},
        {"@cmd", "\"'@cmd\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"   =1", "\"'   =1\""},
        {"\n+1", "\"'\n+1\""},
        {"a=b", "\"a=b\""},
        {" x", "\" x\""},
        {"Иванов \"Ваня\"", "\"Иванов \"\"Ваня\"\"\""},
        {"=\"x\"", "\"'=\"\"x\"\"\""},
        {"a;b", "\"a;b\""},
        {"строка\r\nещё", "\"строка\r\nещё\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(attendanceCsvCell(QString::fromUtf8(c.text)), QString::fromUtf8(c.cell));
    }
}

// The revision is fixed at 1 because the exported columns do not include it.
AttendanceEntry entry(qint64 userid, const char *fullname, AttendanceStatus status, const char *note)
{
    return AttendanceEntry{userid, QString::fromUtf8(fullname), status, 1, QString::fromUtf8(note)};
}

// The counts go by position, starting with unknown, so a changed order would move numbers into
// other columns without an error from the compiler.
AttendanceReportRow row(qint64 userid, const char *fullname, std::array<qint64, 6> counts)
{
    return AttendanceReportRow{userid, QString::fromUtf8(fullname), counts};
}

TEST(AttendanceCsv, SessionsAndReportsAsWholeTexts)
{
    // A session without entries exports its header alone, with no line break after it.
    AttendanceSession empty;
    AttendanceSession marked;
    marked.entries = {
        entry(501, "Соколова Анна", AttendanceStatus::present, ""),
        entry(502, "=HYPERLINK(\"x\")", AttendanceStatus::excused, "справка; до пятницы"),
        entry(503, "Ли Вэй", AttendanceStatus::unknown, "-"),
    };
    AttendanceReport noRows;
    noRows.sessions = 4;
    AttendanceReport counted;
    counted.sessions = 12; // not what the rows' totals show
    // unknown, present, partial, late, excused, absent
    counted.rows = {row(501, "Соколова Анна", {0, 3, 1, 1, 1, 2}), row(502, "Ли Вэй", {4, 0, 0, 0, 0, 0})};

    // Headers are unquoted while cells are quoted, numbers included. Each row brings its line
    // break in front of it, so the text does not end with one. The report's columns are not in the
    // order of the counts: unknown is first in the array but comes after absent here.
    const QString sessionHeader = QStringLiteral("ФИО;Статус;Комментарий;Moodle ID");
    const QString reportHeader = QStringLiteral(
        "ФИО;Присутствует;Часть пары;Опоздал;Уважительная причина;Отсутствует;Не отмечен;Всего занятий;Moodle ID");
    const struct {
        const char *name;
        QString csv;
        QString expected;
    } cases[] = {
        {"session without entries", empty.toCsv(), sessionHeader},
        {"session", marked.toCsv(),
         sessionHeader + QStringLiteral("\r\n\"Соколова Анна\";\"Присутствует\";\"\";\"501\""
                                        "\r\n\"'=HYPERLINK(\"\"x\"\")\";\"Уважительная причина\";"
                                        "\"справка; до пятницы\";\"502\""
                                        "\r\n\"Ли Вэй\";\"Не отмечен\";\"'-\";\"503\"")},
        {"report without rows", noRows.toCsv(), reportHeader},
        {"report", counted.toCsv(),
         reportHeader + QStringLiteral("\r\n\"Соколова Анна\";\"3\";\"1\";\"1\";\"1\";\"2\";\"0\";\"8\";\"501\""
                                       "\r\n\"Ли Вэй\";\"0\";\"0\";\"0\";\"0\";\"0\";\"4\";\"4\";\"502\"")},
    };
    // The report's total column comes from each row's own counts, 8 and 4, not from the 12
    // sessions set on the report.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.csv, c.expected);
    }
}

// ---------------------------------------------------------------------------------------
// Saving

using SaveOutcome = Result<std::optional<QString>, QString>;

// Stands in for the system dialog: it notes the request, lets the test act while the dialog counts
// as open, then gives the prepared answer. It does not suspend on anything itself, so no event has
// to arrive for it to finish.
class FakeSaveDialog : public FileSaveDialog {
public:
    std::vector<Request> requests;
    // Three answers fit in here: a path when saved, an empty optional when cancelled, and an error
    // text when writing failed. Cancelled is the default.
    SaveOutcome outcome = SaveOutcome::ok(std::nullopt);
    // Runs while the dialog is open, before it answers.
    std::function<void()> whileOpen;

    QCoro::Task<SaveOutcome> saveFile(Request request) override
    {
        // Recorded before whileOpen runs, so the request can still be checked when that callback
        // destroys the view's owner.
        requests.push_back(std::move(request));
        if (whileOpen)
            whileOpen();
        co_return outcome;
    }
};

struct ShownMessage {
    QString text;
    std::chrono::milliseconds duration;
    bool operator==(const ShownMessage &other) const = default;
};

TEST(AttendanceCsvSave, WritesTheMarkedTextAndReportsOnlyToAShownView)
{
    // Hidden means the owner still lives but reports itself as not shown; closedWhileOpen means it
    // is destroyed before the dialog answers. Both must end without a message, for different
    // reasons.
    enum class View { shown, hidden, closedWhileOpen };
    const ShownMessage saved{QStringLiteral("Файл CSV сохранён."), std::chrono::seconds(4)};
    const ShownMessage failed{QStringLiteral("Не удалось сохранить файл. Можно скопировать журнал в CSV."),
                              std::chrono::seconds(4)};
    const SaveOutcome chosen = SaveOutcome::ok(QStringLiteral("/home/anna/Документы/attendance-session-41.csv"));
    const SaveOutcome cancelled = SaveOutcome::ok(std::nullopt);
    // The system's own text is not part of the expected message; the user sees a fixed sentence
    // that offers copying instead.
    const SaveOutcome broken = SaveOutcome::fail(QStringLiteral("Permission denied"));
    const struct {
        const char *name;
        SaveOutcome outcome;
        View view;
        std::optional<ShownMessage> message;
    } cases[] = {
        {"saved", chosen, View::shown, saved},
        {"cancelled", cancelled, View::shown, std::nullopt},
        {"failed", broken, View::shown, failed},
        {"saved behind another page", chosen, View::hidden, std::nullopt},
        {"failed behind another page", broken, View::hidden, std::nullopt},
        {"saved after the view closed", chosen, View::closedWhileOpen, std::nullopt},
        {"failed after the view closed", broken, View::closedWhileOpen, std::nullopt},
    };

    AttendanceSession session;
    session.entries = {entry(501, "Соколова Анна", AttendanceStatus::late, "")};
    const QString csv = session.toCsv();

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Owned by the test so that it can be destroyed in the middle of the save. A new one is
        // needed for each row, as the closing rows leave it empty.
        auto owner = std::make_unique<QObject>();
        std::vector<ShownMessage> messages;
        // Stays true for closedWhileOpen. The silence expected there must then come from the owner
        // being gone, not from this answer.
        const bool shown = c.view != View::hidden;
        CallingView view{owner.get(), [shown] { return shown; },
                         [&messages](const QString &text, std::chrono::milliseconds duration) {
                             messages.push_back({text, duration});
                         }};
        auto dialog = std::make_shared<FakeSaveDialog>();
        dialog->outcome = c.outcome;
        // Has to be set before the save starts, because the dialog calls it during saveFile.
        // Resetting the pointer there makes the view disappear while saveAttendanceCsv is still
        // waiting for its answer.
        if (c.view == View::closedWhileOpen)
            dialog->whileOpen = [&owner] { owner.reset(); };

        runTask(saveAttendanceCsv(view, dialog, csv, attendanceSessionCsvFileName(41)));

        // The dialog is asked exactly once in each row, even for a hidden view: being hidden
        // suppresses the message, not the saving.
        ASSERT_EQ(dialog->requests.size(), 1u);
        const FileSaveDialog::Request &request = dialog->requests[0];
        EXPECT_EQ(request.title, QStringLiteral("Сохранить журнал"));
        EXPECT_EQ(request.suggestedFileName, QStringLiteral("attendance-session-41.csv"));
        EXPECT_EQ(request.extension, QStringLiteral("csv"));
        // The three bytes of the UTF-8 byte order mark are put in front at saving time; they let
        // spreadsheet programs recognise the encoding of the Cyrillic text. The string from toCsv
        // stays without them.
        EXPECT_EQ(request.bytes, QByteArray(QByteArray("\xEF\xBB\xBF") + csv.toUtf8()));
        // Compares the whole list, so a second message fails as well as a wrong text or duration.
        EXPECT_EQ(messages, c.message ? std::vector<ShownMessage>{*c.message} : std::vector<ShownMessage>{});
    }
    EXPECT_FALSE(csv.startsWith(QChar(0xFEFF))); // the clipboard's copy has no mark
}

} // namespace
} // namespace kelmor
