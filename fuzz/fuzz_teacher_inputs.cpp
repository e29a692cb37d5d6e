// The teacher side's readers of outside input that no other target covers; the first byte
// chooses the reader, the rest is its input ("0" … "3" in the seeds):
//   0  the Moodle sign-in callback the browser hands back (moodleSsoCallbackToken): a
//      token only for a callback of the attempt's scheme, site and passport;
//   1  a downloaded course document (teacherMaterialDocument): what it keeps holds nothing
//      that runs, loads or submits, and no attribute but a safe link, a source and a text;
//   2  the reminders' stored manifest (teacherReminderManifestPerson);
//   3  the attendance queue's readers of the site's answers and of the vault's document,
//      given the value as both: none throws, a journal is never written over, local ids
//      stay below zero.

#include "core/html/html.h"
#include "core/json/json.h"
#include "teacher_app/data/teacher_attendance_documents.h"
#include "teacher_app/data/teacher_material_html.h"
#include "teacher_app/data/teacher_moodle_sso_callback.h"
#include "teacher_app/domain/teacher_reminder_manifest.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QUrl>

#include <cstdlib>
#include <functional>

using namespace kelmor;
using namespace kelmor::teacher;

namespace {

const QString kScheme = QStringLiteral("ru.kelmor.mobile.moodle");
const QString kSite = QStringLiteral("https://moodle.kelmor.test");
// The seeds' callbacks carry the digest of this passport and site.
const QString kPassport = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

bool isHexToken(const QString &token)
{
    if (token.size() != 32)
        return false;
    for (const QChar c : token) {
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c))
            return false;
    }
    return true;
}

void readCallback(const QByteArray &bytes)
{
    const QString url = QString::fromUtf8(bytes);
    if (moodleSsoSiteAddress(QUrl(kSite + QStringLiteral("/moodle/?a=1#b"))) != kSite)
        std::abort();
    const std::optional<QString> token = moodleSsoCallbackToken(url, kScheme, kSite, kPassport);
    if (!token)
        return;
    if (url.size() > kMoodleSsoMaxCallbackLength || !isHexToken(*token))
        std::abort();
    // Never for another attempt, another site or another scheme.
    if (moodleSsoCallbackToken(url, kScheme, kSite, kPassport + u'0')
        || moodleSsoCallbackToken(url, kScheme, QStringLiteral("http://moodle.kelmor.test"), kPassport)
        || moodleSsoCallbackToken(url, kScheme + u'x', kSite, kPassport))
        std::abort();
}

void checkMaterialTree(const html::Node &node)
{
    static const QStringList removed{QStringLiteral("script"), QStringLiteral("style"),  QStringLiteral("iframe"),
                                     QStringLiteral("object"), QStringLiteral("embed"),  QStringLiteral("form"),
                                     QStringLiteral("input"),  QStringLiteral("button"), QStringLiteral("link"),
                                     QStringLiteral("meta"),   QStringLiteral("svg")};
    for (const auto &child : node.children()) {
        if (child->isElement()) {
            if (removed.contains(child->tagName().toLower()))
                std::abort();
            for (const html::Attribute &attribute : child->attributes()) {
                const QString name = attribute.name.toLower();
                if (name != u"href" && name != u"src" && name != u"alt")
                    std::abort();
                if (name == u"alt")
                    continue;
                const QString scheme = QUrl(attribute.value).scheme().toLower();
                if (!scheme.isEmpty() && scheme != u"http" && scheme != u"https")
                    std::abort();
            }
        }
        checkMaterialTree(*child);
    }
}

void readDocument(const QByteArray &bytes)
{
    const TeacherResult<QString> page = teacherMaterialDocument(bytes);
    if (page.isError()) {
        if (page.error().message().isEmpty())
            std::abort();
        return;
    }
    if (bytes.size() > kTeacherMaterialDocumentLimit)
        std::abort();
    checkMaterialTree(html::parseFragment(page.value())->root());
}

// The value itself and the objects and arrays inside it, breadth first, at most `limit`.
std::vector<const Json *> valuesOf(const Json &value, std::size_t limit)
{
    std::vector<const Json *> values{&value};
    for (std::size_t i = 0; i < values.size() && values.size() < limit; ++i) {
        if (!values[i]->is_structured())
            continue;
        for (const Json &inner : *values[i]) {
            if (inner.is_structured() && values.size() < limit)
                values.push_back(&inner);
        }
    }
    return values;
}

// Every local journal of `before` is still in `after`; with `unchanged`, as it was.
void checkJournalsKept(const Json &before, const Json &after, bool unchanged)
{
    const Json journals = attendanceField(before, "journals");
    if (!journals.is_object())
        return;
    const Json kept = attendanceField(after, "journals");
    for (const auto &[name, journal] : journals.items()) {
        if (!kept.is_object() || !kept.contains(name) || (unchanged && kept[name] != journal))
            std::abort();
    }
}

void readAttendance(const QByteArray &bytes)
{
    const std::optional<Json> parsed = json::parse(bytes);
    if (!parsed)
        return;
    const Json &value = *parsed;
    const Json document =
        value.is_object() ? value : Json{{"pending", value}, {"journals", value}, {"cache", value}, {"sequence", value}};
    const Json queue = attendanceField(document, "pending");
    const Json journals = attendanceField(document, "journals");

    const std::vector<const Json *> values = valuesOf(value, 64);
    std::vector<Json> items = values.size() > 1 ? std::vector<Json>{} : std::vector<Json>{value};
    for (const Json *inner : values)
        items.push_back(*inner);
    std::vector<QString> keys{QStringLiteral("k1")};
    for (const Json &item : items) {
        const QString key = attendanceText(attendanceField(item, "key"));
        if (!key.isEmpty() && keys.size() < 8)
            keys.push_back(key);
    }

    for (const Json *session : values) {
        for (const bool online : {true, false}) {
            const Json overlaid = overlayAttendanceSession(*session, queue, online);
            if (session->is_object() && !overlaid.value("pending", Json()).is_boolean())
                std::abort();
        }
        (void)attendanceRosterEntries(*session);
        (void)attendanceListWithJournals(*session, journals, QStringLiteral("5"));
        (void)attendanceListWithJournals(*session, *session, QStringLiteral("5"));
    }
    for (const Json &item : items) {
        (void)attendanceOpenParams(item);
        (void)attendanceImportParams(item);
        (void)attendanceTeacherDecision(item);
        for (const Json *session : values)
            (void)checkAttendanceMark(*session, item);
    }
    for (const QString &key : keys)
        (void)queuedAttendanceItem(queue, key);
    (void)untriedAttendanceItems(queue, {});
    (void)attendanceOpenQueued(queue, QStringLiteral("r1"));
    for (const qint64 id : {-1LL, -2LL, 0LL, 5LL})
        (void)attendanceJournal(journals, id);

    // The writers, each on a copy of the document.
    const auto write = [&](const std::function<void(Json &)> &change, bool journalsUnchanged = false) {
        Json copy = document;
        change(copy);
        if (!copy.is_object())
            std::abort();
        checkJournalsKept(document, copy, journalsUnchanged);
    };
    const LocalJournalRequest request{QStringLiteral("r1"), QStringLiteral("5"), QStringLiteral("7"),
                                      QStringLiteral("Группа"), QStringLiteral("Лекция"), Json::array(),
                                      1'700'000'000, QStringLiteral("import1")};
    write([&](Json &copy) {
        const TeacherResult<Json> journal = addLocalJournal(copy, request);
        if (journal.isOk() && attendanceInteger(attendanceField(journal.value(), "id")) >= 0)
            std::abort();
    }, true);
    for (const qint64 session : {-1LL, 5LL}) {
        const QueuedAttendanceMark mark{QStringLiteral("m1"), session, 7, 3, "late", "", "Лекция"};
        write([&](Json &copy) { (void)queueAttendanceMark(copy, mark); });
    }
    for (const QString &key : keys) {
        write([&](Json &copy) { confirmAttendanceItem(copy, key, value, true, -1, QStringLiteral("2025-01-01")); });
        for (const bool keepMine : {true, false})
            write([&](Json &copy) { (void)resolveAttendanceConflict(copy, key, keepMine); });
        write([&](Json &copy) {
            if (Json *item = attendanceItem(copy, key))
                (*item)["error"] = "x";
            removeAttendanceItem(copy, key);
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        switch (data[0] % 4) {
        case 0:
            readCallback(bytes);
            break;
        case 1:
            readDocument(bytes);
            break;
        case 2:
            (void)teacherReminderManifestPerson(QString::fromUtf8(bytes));
            break;
        default:
            readAttendance(bytes);
            break;
        }
    } catch (...) {
        // Every reader takes any input without throwing.
        std::abort();
    }
    return 0;
}
