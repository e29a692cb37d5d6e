// The course archive reader against archives crafted byte by byte: every acceptance rule at
// its boundary and one past it, the hostile corpus kept in fuzz/corpus, the bounded
// decompression, and that nothing is ever written outside the staging folder.

#include "features/course_archive/course_archive_reader.h"
#include "features/course_archive/offline_course_archive.h"
#include "support/printers.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace kelmor;
using kelmor::testing::buildZip;
using kelmor::testing::ZipEntry;
using kelmor::testing::ZipOptions;

namespace {

namespace m = course_archive_messages;

// Named both by the manifest's archivePath and by the zip entry, so the two agree unless a test
// changes one of them.
const QByteArray kMaterialPath = "course/01_Week/01_Slides/files/a.pdf";
// These 15 bytes also give the manifest its filesize through size(), so the text can change
// without breaking the size rule.
const QByteArray kMaterial = "hello, material";

// The accepted starting point: a test changes one thing in its copy, so a refusal can be put down
// to that change. Module 11 carries a material and a second record, b.pdf, without an archivePath;
// module 12 is a forum whose file id-f is the one its fragment attaches. The activity repeats
// module 12's id, instance and kind, which have to match.
Json baseManifest()
{
    // Lists are spelled Json::array because nlohmann turns a braced list of string-led pairs into
    // an object; two fragment paths in bare braces have the shape of such a pair.
    return Json{
        {"format", "kelmor-offline-course"},
        {"formatVersion", 2},
        {"exportedAt", "2026-03-01T10:00:00"},
        {"capturedAt", "2026-02-28T09:00:00"},
        {"course", {{"id", 42}, {"fullname", "Базы данных"}, {"shortname", "БД"}, {"summary", ""}, {"contacts", Json::array()}}},
        {"sections",
         Json::array({Json{{"id", 100},
                           {"name", "Week"},
                           {"modules",
                            Json::array({Json{{"id", 11},
                                              {"name", "Slides"},
                                              {"modname", "resource"},
                                              {"instance", 111},
                                              {"files", Json::array({Json{{"fileIdentity", "id-a"},
                                                                          {"type", "file"},
                                                                          {"filename", "a.pdf"},
                                                                          {"filepath", "/"},
                                                                          {"filesize", kMaterial.size()},
                                                                          {"availableOffline", true},
                                                                          {"downloadable", true},
                                                                          {"archivePath", kMaterialPath.toStdString()}},
                                                                     Json{{"type", "file"},
                                                                          {"filename", "b.pdf"},
                                                                          {"availableOffline", false},
                                                                          {"downloadable", true}}})}},
                                         Json{{"id", 12},
                                              {"name", "Forum"},
                                              {"modname", "forum"},
                                              {"instance", 121},
                                              {"files", Json::array({Json{{"fileIdentity", "id-f"},
                                                                          {"type", "file"},
                                                                          {"filename", "f.txt"}}})}}})}}})},
        {"activities", Json::array({Json{{"moduleId", 12},
                                         {"instance", 121},
                                         {"kind", "forum"},
                                         {"state", "complete"},
                                         {"warning", nullptr},
                                         {"fragments", Json::array({"activities/12/0.json", "activities/12/1.json"})}}})},
        {"learningState", {{"grades", Json::array()}, {"assignments", Json::array()}}},
        {"privacy", {{"personalLearningStateIncluded", false}}},
    };
}

// The four header fields repeat those of the manifest's activity. A fragment that differs in one,
// such as instance 5 instead of 121, is refused as foreign, so callers vary only `data`.
Json fragment(Json data)
{
    return Json{{"moduleId", 12}, {"instance", 121}, {"kind", "forum"}, {"state", "complete"}, {"data", std::move(data)}};
}

// The two fragments fill different keys of `data`, intro here and discussions in the second, so a
// merged activity shows whether both arrived.
Json firstFragment() { return fragment(Json{{"intro", "Форум"}}); }
Json secondFragment()
{
    // The attachment names id-f, a file of module 12 itself. With id-a, which belongs to module
    // 11, the fragment would be refused as having a foreign attachment.
    return fragment(Json{{"discussions",
                          Json::array({Json{{"discussion", 1},
                                            {"name", "Тема"},
                                            {"posts", Json::array({Json{{"id", 1},
                                                                        {"attachments", Json::array({Json{{"fileIdentity", "id-f"}}})}}})}}})}});
}

// The archive of one module's material, a forum's two fragments and the manifest.
QList<ZipEntry> courseEntries(const Json &manifest, const Json &first = firstFragment(), const Json &second = secondFragment())
{
    // The order matters to the tests: they reach the material as entries[0], the first fragment as
    // entries[1] and the manifest as last(). Entries that a test adds go behind the manifest, so
    // last() has to be used before appending.
    return {ZipEntry{.name = kMaterialPath, .data = kMaterial},
            ZipEntry{.name = "activities/12/0.json", .data = json::dump(first)},
            ZipEntry{.name = "activities/12/1.json", .data = json::dump(second)},
            ZipEntry{.name = "course_manifest.json", .data = json::dumpIndented(manifest)}};
}

// `entries` with the first one's compressed size reaching over all the others.
QList<ZipEntry> overlappingEntries(QList<ZipEntry> entries)
{
    // The first entry's own packed data, then for each later entry the 30 fixed bytes of a ZIP
    // local header, its name and its packed data. The sum ends where the last entry's data ends,
    // still before the central directory, so the range stays within the file. It holds only for
    // entries that are deflated from `data`, without a payload of their own.
    qint64 span = kelmor::testing::rawDeflate(entries[0].data).size();
    for (qsizetype i = 1; i < entries.size(); ++i)
        span += 30 + entries[i].name.size() + kelmor::testing::rawDeflate(entries[i].data).size();
    // Only the recorded size changes; the data and the unpacked size stay true.
    entries[0].compressedSize = quint64(span);
    return entries;
}

// The pointer leads into the list itself and is good only until the list is next changed in size;
// nullptr when no entry has the name.
ZipEntry *entryNamed(QList<ZipEntry> &entries, const QByteArray &name)
{
    for (ZipEntry &entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// Every file and folder under `root` but `except`, as relative paths.
QStringList everythingUnder(const QString &root, const QString &except)
{
    QStringList found;
    // Hidden and System are asked for so that dot files and links with a missing target are listed
    // too; without them such a leftover would go unnoticed. Linked folders are listed but not
    // entered.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash keeps a sibling such as "stage2" in the list when `except` is "stage". An
        // empty `except` needs its own test, because "/" alone would match every absolute Unix
        // path and leave the list empty.
        if (except.isEmpty() || (!path.startsWith(except + u'/') && path != except))
            found << QDir(root).relativeFilePath(path);
    }
    // The iterator promises no order, and callers compare whole lists.
    found.sort();
    return found;
}

// Each test gets its own fixture and so its own temporary folder. The usual path is buildZip,
// writeArchive, then readInto, which leaves the stage in place so that a test can look at what was
// staged.
class CourseArchiveReaderTest : public ::testing::Test {
protected:
    // Writes the archive (a hole of `leading` bytes first, so large files stay sparse).
    QString writeArchive(const QByteArray &bytes, qint64 leading = 0, const QString &name = QStringLiteral("course.zip"))
    {
        // Under the default name each archive replaces the one before it, so a test that needs two
        // at once has to name the second.
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The hole reads as zeros. The offsets inside `bytes` must already count it, which is what
        // buildZip's leadingBytes is for.
        if (leading > 0)
            file.seek(leading);
        // The file is flushed and closed as it leaves scope, so the caller gets a path that is
        // ready to be read.
        file.write(bytes);
        return path;
    }

    // Reads `path` into a fresh staging folder; the message of the refusal, or "" when
    // accepted. Checks that nothing appeared outside the staging folder.
    QString readInto(const QString &path, CourseArchiveReadResult *out = nullptr,
                     std::optional<QString> fingerprint = std::nullopt)
    {
        // Emptied before every reading, so files staged by an earlier archive cannot pass for this
        // one's.
        const QString stage = dir.filePath(QStringLiteral("stage"));
        QDir(stage).removeRecursively();
        QDir().mkpath(stage);
        // Taken after the archive was written and before the reading, so the archive itself is in
        // both lists and any path that appears or vanishes beside the stage makes them differ.
        const QStringList before = everythingUnder(dir.path(), stage);
        CourseArchiveReadResult result = _readCourseArchive({path, stage, std::move(fingerprint)});
        EXPECT_EQ(everythingUnder(dir.path(), stage), before);
        QString message;
        if (!result) {
            // The error is a variant: a refusal of the archive's content carries a message, while
            // a storage error does not. For the latter "?" is returned, which matches neither a
            // message nor acceptance. The check is an EXPECT because gtest's ASSERT macros need a
            // function returning void.
            const auto *refusal = std::get_if<OfflineCourseStorageException>(&result.error());
            EXPECT_NE(refusal, nullptr) << "not a refusal";
            message = refusal ? refusal->message : QStringLiteral("?");
        }
        // Moved out last, since `refusal` points into `result` and the message had to be copied
        // first.
        if (out)
            *out = std::move(result);
        return message;
    }

    // Holds the archives and the "stage" folder side by side, and is deleted with the fixture.
    QTemporaryDir dir;
};

// One deviation from the sound archive. Rows are filled by position, so `{}` stands for a step
// that is left out, and an empty function is skipped. The message is compared whole, so a row
// fails as well when another rule refuses the archive first.
struct RuleRow {
    const char *name;
    std::function<void(Json &)> manifest = {};
    std::function<void(QList<ZipEntry> &)> entries = {};
    std::function<void(ZipOptions &)> options = {};
    const char16_t *message = nullptr; // nothing: accepted
};

// These helpers return references into the manifest passed in, so assigning through them edits it.
// A key that is absent, such as timemodified, is created by the assignment.
Json &firstModule(Json &manifest) { return manifest["sections"][0]["modules"][0]; }
Json &material(Json &manifest) { return firstModule(manifest)["files"][0]; }
Json &activity(Json &manifest) { return manifest["activities"][0]; }
// Swaps the content of an entry that is already in the list; the name must be one of those
// courseEntries produces or the row has added.
void replaceFragment(QList<ZipEntry> &entries, const QByteArray &name, const Json &value)
{
    entryNamed(entries, name)->data = json::dump(value);
}

// Every row is built from a new manifest and new entries, so rows do not affect each other and can
// be added or reordered freely.
TEST_F(CourseArchiveReaderTest, EveryRuleRefusesPastItsBoundaryWithItsMessage)
{
    // 1020 characters: with "abc/" in front the name has 1024 and is accepted, with "abcd/" it has
    // 1025 and is refused.
    const QByteArray longPiece(1024 - 4, 'n');
    // Many rows stand in pairs around a limit. A declared count of 20000 gets past the count rule
    // and fails only later as corrupt, as the archive really holds four entries, while 20001 fails
    // at the rule itself. The 65535 bytes of the longest comment are the most its 16-bit length
    // can state. An entry that no manifest record names, such as "big", may declare a size it does
    // not hold and still be accepted; its size is only counted.
    const QList<RuleRow> rows{
        {"a sound archive"},
        {"format version 1", [](Json &j) { j["formatVersion"] = 1; }},
        {"the longest comment", {}, {}, [](ZipOptions &o) { o.comment = QByteArray(65535, 'c'); }},
        {"a byte after the end record", {}, {}, [](ZipOptions &o) { o.trailing = "x"; }, m::noEndRecord},
        {"disk 1", {}, {}, [](ZipOptions &o) { o.disk = 1; }, m::multiDisk},
        {"directory on disk 1", {}, {}, [](ZipOptions &o) { o.directoryDisk = 1; }, m::multiDisk},
        {"ZIP64 records", {}, {}, [](ZipOptions &o) { o.zip64 = true; }},
        {"ZIP64 without locator", {}, {}, [](ZipOptions &o) { o.zip64 = true; o.omitLocator = true; }, m::badZip64},
        {"ZIP64 locator of two disks", {}, {}, [](ZipOptions &o) { o.zip64 = true; o.locatorDisks = 2; }, m::badZip64},
        {"ZIP64 record past the end", {}, {}, [](ZipOptions &o) { o.zip64 = true; o.zip64RecordOffset = 1u << 30; }, m::badZip64},
        {"ZIP64 record offset negative", {}, {}, [](ZipOptions &o) { o.zip64 = true; o.zip64RecordOffset = ~0ull; }, m::badZip64},
        {"ZIP64 record on disk 1", {}, {}, [](ZipOptions &o) { o.zip64 = true; o.zip64Disk = 1; }, m::multiDisk},
        {"20000 entries declared", {}, {}, [](ZipOptions &o) { o.zip64 = true; o.totalEntries = 20000; }, m::corrupt},
        {"20001 entries declared", {}, {}, [](ZipOptions &o) { o.zip64 = true; o.totalEntries = 20001; }, m::badDirectory},
        {"entries on disk differ", {}, {}, [](ZipOptions &o) { o.entriesOnDisk = 3; }, m::badDirectory},
        {"directory past the end record", {}, {}, [](ZipOptions &o) { o.directorySize = 1u << 20; }, m::badDirectory},
        {"directory above 16 MiB", {}, {}, [](ZipOptions &o) { o.zip64 = true; o.directorySize = 16777217; }, m::badDirectory},
        {"climbing path", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "course/../../evil.txt", .data = "x"}); }, {}, m::unsafePath},
        {"absolute path", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "/etc/evil", .data = "x"}); }, {}, m::unsafePath},
        {"backslash", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "course\\evil", .data = "x"}); }, {}, m::unsafePath},
        {"drive colon", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "C:/evil", .data = "x"}); }, {}, m::unsafePath},
        {"empty piece", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "a//b", .data = "x"}); }, {}, m::unsafePath},
        {"trailing dot", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "a/b.", .data = "x"}); }, {}, m::unsafePath},
        {"control character", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "a/\x01", .data = "x"}); }, {}, m::unsafePath},
        {"a directory entry", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "course/", .data = ""}); }},
        {"a bare slash", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "/", .data = ""}); }, {}, m::unsafePath},
        {"1024 characters", {}, [longPiece](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "abc/" + longPiece, .data = "x"}); }},
        {"1025 characters", {}, [longPiece](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "abcd/" + longPiece, .data = "x"}); }, {}, m::unsafePath},
        {"names equal but for case", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "A.txt", .data = "1"}); e.append(ZipEntry{.name = "a.txt", .data = "2"}); }, {}, m::duplicateOrLink},
        {"local name differs", {}, [](QList<ZipEntry> &e) { e[0].localName = "course/other.pdf"; }, {}, m::duplicateOrLink},
        {"a symbolic link", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "link", .data = "/etc/passwd", .externalAttributes = 0xA1FFu << 16}); }, {}, m::duplicateOrLink},
        {"an encrypted entry", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "secret", .data = "x", .flags = 0x0801}); }, {}, m::duplicateOrLink},
        {"an entry of 512 MiB", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "big", .data = "", .size = 536870912}); }},
        {"an entry above 512 MiB", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "big", .data = "", .size = 536870913}); }, {}, m::entryTooLarge},
        {"compressed above the file", {}, [](QList<ZipEntry> &e) { e.append(ZipEntry{.name = "big", .data = "", .compressedSize = 1u << 24}); }, {}, m::entryTooLarge},
        {"2 GiB unpacked", {}, [](QList<ZipEntry> &e) {
             // The four real entries count towards the total too, so their bytes are summed first.
             qint64 rest = 0;
             for (const ZipEntry &entry : e)
                 rest += entry.data.size();
             // big0 declares 536870912 less `rest` and the other three the full 536870912, so
             // everything together is exactly 2147483648 bytes. The next row leaves out the
             // subtraction and is over by `rest`.
             for (int i = 0; i < 4; ++i)
                 e.append(ZipEntry{.name = "big" + QByteArray::number(i), .data = "", .size = quint64(536870912 - (i == 0 ? rest : 0))});
         }},
        {"above 2 GiB unpacked", {}, [](QList<ZipEntry> &e) { for (int i = 0; i < 4; ++i) e.append(ZipEntry{.name = "big" + QByteArray::number(i), .data = "", .size = 536870912}); }, {}, m::unpackedTooLarge},
        {"no manifest", {}, [](QList<ZipEntry> &e) { e.removeLast(); }, {}, m::noManifest},
        {"manifest above 4 MiB", {}, [](QList<ZipEntry> &e) { e.last().size = 4194305; }, {}, m::noManifest},
        {"manifest not JSON", {}, [](QList<ZipEntry> &e) { e.last().data = "{not json"; }, {}, m::corrupt},
        {"manifest with a byte-order mark", {}, [](QList<ZipEntry> &e) { e.last().data.prepend("\xEF\xBB\xBF"); }, {}, m::corrupt},
        {"manifest not UTF-8", {}, [](QList<ZipEntry> &e) { e.last().data.replace("Week", "W\xFF\xFEk"); }, {}, m::corrupt},
        {"manifest with a bad CRC", {}, [](QList<ZipEntry> &e) { e.last().crc = 1; }, {}, m::checksum},
        {"unknown format", [](Json &j) { j["format"] = "other"; }, {}, {}, m::unknownFormat},
        {"unknown format version", [](Json &j) { j["formatVersion"] = 3; }, {}, {}, m::unknownFormat},
        {"blank course name", [](Json &j) { j["course"]["fullname"] = "  "; }, {}, {}, m::badCourse},
        {"course id not an integer", [](Json &j) { j["course"]["id"] = "42"; }, {}, {}, m::badCourse},
        {"1025 sections", [](Json &j) { for (int i = 0; i < 1024; ++i) j["sections"].push_back(Json{{"id", i}, {"modules", Json::array()}}); }, {}, {}, m::badCourse},
        {"section without modules", [](Json &j) { j["sections"].push_back(Json{{"id", 5}}); }, {}, {}, m::badSection},
        {"a repeated module id", [](Json &j) { j["sections"].push_back(Json{{"id", 5}, {"modules", Json::array({Json{{"id", 11}, {"instance", 1}, {"files", Json::array()}}})}}); }, {}, {}, m::badModule},
        {"file record not an object", [](Json &j) { firstModule(j)["files"].push_back(5); }, {}, {}, m::badFileRecord},
        {"negative file size", [](Json &j) { firstModule(j)["files"][1]["filesize"] = -1; }, {}, {}, m::badFileNumbers},
        {"a date as text", [](Json &j) { firstModule(j)["files"][1]["timemodified"] = "1"; }, {}, {}, m::badFileNumbers},
        {"a carried link", [](Json &j) { material(j)["type"] = "url"; }, {}, {}, m::badMaterialLink},
        {"two records of one entry", [](Json &j) { firstModule(j)["files"].push_back(material(j)); }, {}, {}, m::badMaterialLink},
        {"an unsafe material path", [](Json &j) { material(j)["archivePath"] = "../a.pdf"; }, {}, {}, m::unsafePath},
        {"a missing material", [](Json &j) { material(j)["archivePath"] = "course/none.pdf"; }, {}, {}, m::missingMaterial},
        {"a material of another size", [](Json &j) { material(j)["filesize"] = 3; }, {}, {}, m::missingMaterial},
        {"a material of size 0 takes any", [](Json &j) { material(j)["filesize"] = 0; }},
        {"a material with a bad CRC", {}, [](QList<ZipEntry> &e) { e[0].crc = 7; }, {}, m::checksum},
        {"activities not a list", [](Json &j) { j["activities"] = 5; }, {}, {}, m::badActivity},
        {"activity without a module id", [](Json &j) { activity(j).erase("moduleId"); }, {}, {}, m::badActivity},
        {"activity of an unknown module", [](Json &j) { activity(j)["moduleId"] = 99; }, {}, {}, m::foreignActivity},
        {"activity of another kind", [](Json &j) { activity(j)["kind"] = "quiz"; }, {}, {}, m::foreignActivity},
        {"a module's second activity", [](Json &j) { j["activities"].push_back(activity(j)); }, {}, {}, m::foreignActivity},
        {"an unknown state", [](Json &j) { activity(j)["state"] = "done"; }, {}, {}, m::unknownActivityState},
        {"no fragments", [](Json &j) { activity(j)["fragments"] = Json::array(); }, {}, {}, m::unknownActivityState},
        {"a fragment of another module", [](Json &j) { activity(j)["fragments"][0] = "activities/11/0.json"; }, {}, {}, m::badFragmentLink},
        {"a fragment named twice", [](Json &j) { activity(j)["fragments"][1] = "activities/12/0.json"; }, {}, {}, m::badFragmentLink},
        {"a fragment that is the material", [](Json &j) { material(j)["archivePath"] = "activities/12/0.json"; material(j)["filesize"] = 0; }, {}, {}, m::badFragmentLink},
        {"an unsafe fragment path", [](Json &j) { activity(j)["fragments"][0] = "activities/12/../0.json"; }, {}, {}, m::unsafePath},
        {"a missing fragment", [](Json &j) { activity(j)["fragments"][0] = "activities/12/7.json"; }, {}, {}, m::missingFragment},
        {"a fragment above 4 MiB", {}, [](QList<ZipEntry> &e) { e[1].size = 4194305; }, {}, m::missingFragment},
        {"fragments above 128 MiB", [](Json &j) { for (int i = 2; i < 34; ++i) activity(j)["fragments"].push_back("activities/12/" + std::to_string(i) + ".json"); },
         [](QList<ZipEntry> &e) {
             // Trailing spaces keep the JSON valid while bringing the text to exactly 4194304
             // bytes, the most one fragment may have, so no single fragment is refused for its own
             // size.
             QByteArray full = json::dump(firstFragment());
             full += QByteArray(4194304 - full.size(), ' ');
             // Packed once and handed over as a ready payload, so that the same 4 MiB need not be
             // compressed 32 times.
             const QByteArray packed = kelmor::testing::rawDeflate(full);
             // Entries 2 to 33 make 32 times 4 MiB, which is exactly 128 MiB; the two small
             // fragments already there carry the sum past the limit. The names must match those
             // the row's manifest step adds.
             for (int i = 2; i < 34; ++i)
                 e.append(ZipEntry{.name = "activities/12/" + QByteArray::number(i) + ".json", .data = full, .payload = packed});
         }, {}, m::activityTextTooLarge},
        {"a fragment not JSON", {}, [](QList<ZipEntry> &e) { e[1].data = "[1,"; }, {}, m::corrupt},
        {"a foreign fragment", {}, [](QList<ZipEntry> &e) { Json f = firstFragment(); f["instance"] = 5; replaceFragment(e, "activities/12/0.json", f); }, {}, m::foreignFragment},
        {"a fragment without data", {}, [](QList<ZipEntry> &e) { Json f = firstFragment(); f.erase("data"); replaceFragment(e, "activities/12/0.json", f); }, {}, m::foreignFragment},
        {"a discussion without posts", {}, [](QList<ZipEntry> &e) { replaceFragment(e, "activities/12/1.json", fragment(Json{{"discussions", Json::array({Json{{"discussion", 1}}})}})); }, {}, m::badDiscussion},
        {"a foreign attachment", {}, [](QList<ZipEntry> &e) { replaceFragment(e, "activities/12/1.json", fragment(Json{{"files", Json::array({Json{{"fileIdentity", "id-a"}}})}})); }, {}, m::foreignAttachment},
    };
    for (const RuleRow &row : rows) {
        // Names the row in the failures of this pass, including those reported inside readInto.
        SCOPED_TRACE(row.name);
        // The manifest is changed before it is written into its entry, the entries are changed
        // before the archive is built, and the options act on the build. An entry step may
        // therefore overwrite the finished manifest text, as "manifest not JSON" does.
        Json manifest = baseManifest();
        if (row.manifest)
            row.manifest(manifest);
        QList<ZipEntry> entries = courseEntries(manifest);
        if (row.entries)
            row.entries(entries);
        ZipOptions options;
        if (row.options)
            row.options(options);
        const QString message = readInto(writeArchive(buildZip(entries, options)));
        // An accepted archive gives an empty message, which Qt holds equal to the null QString
        // used for rows without one.
        EXPECT_EQ(message, row.message ? QString::fromUtf16(row.message) : QString());
    }
}

TEST_F(CourseArchiveReaderTest, ArchiveOfExactly512MiBPassesTheSizeRuleAndOneByteMoreFails)
{
    // Built once only to learn its length. The offsets have fixed width in the ZIP records, so the
    // shifted build below is just as long.
    const QByteArray archive = buildZip(courseEntries(baseManifest()), ZipOptions{.leadingBytes = 0});
    for (const qint64 extra : {qint64(0), qint64(1)}) {
        // With an archive of 1500 bytes, for example, the hole is 536869412 bytes and the file
        // exactly 536870912; `extra` then adds the one byte too many.
        const qint64 leading = course_archive_limits::maxArchiveBytes - archive.size() + extra;
        // The same count goes to both calls: buildZip shifts the recorded offsets by it without
        // returning the hole, and writeArchive makes the hole in the file.
        const QByteArray shifted = buildZip(courseEntries(baseManifest()), ZipOptions{.leadingBytes = leading});
        const QString message = readInto(writeArchive(shifted, leading));
        EXPECT_EQ(message, extra ? QString::fromUtf16(m::archiveTooLarge) : QString()) << extra;
    }
}

TEST_F(CourseArchiveReaderTest, ReadingStagesOurOwnNamesAndMergesTheFragments)
{
    // Starts as a failure, so it cannot pass for a reading before readInto has filled it.
    CourseArchiveReadResult result = CourseArchiveReadResult::fail(OfflineCourseStorageException{});
    const QString path = writeArchive(buildZip(courseEntries(baseManifest())));
    // An ASSERT, because value() below is meaningful only for an accepted archive.
    ASSERT_EQ(readInto(path, &result), QString());
    const CourseArchiveReading &reading = result.value();
    EXPECT_EQ(reading.fingerprint, archiveFingerprint(path).value());
    EXPECT_EQ(reading.totalFiles, 2);
    // The staged name carries the section id 100, the module id 11 and the filename, and none of
    // the folders in the archive's own path.
    const QString localName = QStringLiteral("0_100_11_0_0_a.pdf");
    EXPECT_EQ(reading.files, (QList<CourseArchiveFile>{{QString::fromUtf8(kMaterialPath), localName}}));
    // The material and both fragments are counted; the manifest's own text is not.
    EXPECT_EQ(reading.unpackedBytes, kMaterial.size() + json::dump(firstFragment()).size() + json::dump(secondFragment()).size());
    const Json &files = reading.payload["sections"][0]["modules"][0]["files"];
    // The manifest gives b.pdf neither a size nor a creation time; the payload fills both in as 0,
    // so later users find the numbers present.
    EXPECT_EQ(files[1]["filesize"], 0);
    EXPECT_EQ(files[1]["timecreated"], 0);

    const QString stage = dir.filePath(QStringLiteral("stage"));
    // Both fragments end up in one file named by the module id. The expected list is in sorted
    // order, as everythingUnder returns it.
    EXPECT_EQ(everythingUnder(stage, QString()), (QStringList{localName, QStringLiteral("activities"), QStringLiteral("activities/12.json")}));
    QFile staged(stage + u'/' + localName);
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), kMaterial);
    QFile activityFile(stage + QStringLiteral("/activities/12.json"));
    ASSERT_TRUE(activityFile.open(QIODevice::ReadOnly));
    // Text that does not parse becomes a null value, so the comparison below fails with a readable
    // difference.
    const Json written = json::parse(activityFile.readAll()).value_or(Json());
    ASSERT_EQ(reading.activities.size(), 1);
    // The staged file and the activity returned in memory have to be the same merged document.
    EXPECT_EQ(written, reading.activities[0]);
    // The intro comes from the first fragment and the discussions from the second, so these two
    // checks show that neither replaced the other.
    EXPECT_EQ(written["data"]["intro"], "Форум");
    EXPECT_EQ(written["data"]["discussions"][0]["posts"].size(), 1u);

    // Without a stage nothing is decompressed but the JSON, so a bad material passes.
    QList<ZipEntry> entries = courseEntries(baseManifest());
    entries[0].crc = 7;
    const QString bad = writeArchive(buildZip(entries), 0, QStringLiteral("bad.zip"));
    EXPECT_TRUE(_readCourseArchive({bad, std::nullopt, std::nullopt}).isOk());
    // The same file is refused once there is a stage, as the material is then decompressed and its
    // checksum compared.
    EXPECT_EQ(readInto(bad), QString::fromUtf16(m::checksum));
}

TEST_F(CourseArchiveReaderTest, ChangedFileAndUnreadableFileAreToldApart)
{
    const QString path = writeArchive(buildZip(courseEntries(baseManifest())));
    // The archive itself is sound; it is refused only because its fingerprint is not the one the
    // caller expects.
    EXPECT_EQ(readInto(path, nullptr, QStringLiteral("0000")), QString::fromUtf16(m::changed));
    // Called directly, since readInto counts any error other than a refusal as a test failure. A
    // file that cannot be opened has to arrive as a storage error.
    const CourseArchiveReadResult missing = _readCourseArchive({dir.filePath(QStringLiteral("none.zip")), {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<storage::StoreError>(missing.error()));
    EXPECT_EQ(readInto(writeArchive(QByteArray(3000, 'g'), 0, QStringLiteral("garbage.zip"))), QString::fromUtf16(m::noEndRecord));
    // An empty file can be read but is shorter than the 22 bytes of the smallest end record, so it
    // counts as a bad archive and not as a storage error.
    EXPECT_EQ(readInto(writeArchive(QByteArray(), 0, QStringLiteral("empty.zip"))), QString::fromUtf16(m::noEndRecord));
}

TEST_F(CourseArchiveReaderTest, DecompressionStopsAtItsLimitAndBombsAreRefused)
{
    // A stream that inflates to 1 MiB although the entry declares 100 bytes: the staged
    // file holds no more than the 100.
    QList<ZipEntry> runOver = courseEntries([] {
        // The record's filesize follows the entry's declared 100 bytes; otherwise the archive
        // would be refused for the difference in size before anything was inflated.
        Json j = baseManifest();
        material(j)["filesize"] = 100;
        return j;
    }());
    // The payload takes the place of the packed data, so the stream yields 1048576 bytes whatever
    // the entry declares.
    runOver[0].payload = kelmor::testing::rawDeflate(QByteArray(1 << 20, 'z'));
    runOver[0].size = 100;
    EXPECT_EQ(readInto(writeArchive(buildZip(runOver))), QString::fromUtf16(m::overLimit));
    // Holds both when the cut-off file is left behind and when it is gone, since QFileInfo gives 0
    // for a missing file.
    EXPECT_LE(QFileInfo(dir.filePath(QStringLiteral("stage/0_100_11_0_0_a.pdf"))).size(), 100);

    // A declared size beyond what Deflate can make of the bytes stored.
    QList<ZipEntry> ratio = courseEntries([] {
        Json j = baseManifest();
        // A filesize of 0 accepts any entry size, which leaves the declared size below as the only
        // thing wrong.
        material(j)["filesize"] = 0;
        return j;
    }());
    // Deflate expands by at most about 1032 to 1, so 412800 bytes would need some 400 packed ones.
    // A run of 1000 equal bytes packs into far fewer.
    ratio[0].size = 400 * 1032;
    ratio[0].payload = kelmor::testing::rawDeflate(QByteArray(1000, 'z'));
    EXPECT_EQ(readInto(writeArchive(buildZip(ratio))), QString::fromUtf16(m::corrupt));

    // A stored entry whose two sizes differ.
    QList<ZipEntry> stored = courseEntries(baseManifest());
    // Stored data is not compressed, so both sizes must be equal; here they are 15 and 3.
    stored[0].deflate = false;
    stored[0].compressedSize = 3;
    EXPECT_EQ(readInto(writeArchive(buildZip(stored))), QString::fromUtf16(m::corrupt));

    // The material's recorded data runs over every later entry: each is readable alone,
    // but their bytes are shared.
    EXPECT_EQ(readInto(writeArchive(buildZip(overlappingEntries(courseEntries(baseManifest()))))),
              QString::fromUtf16(m::corrupt));
}

TEST_F(CourseArchiveReaderTest, DeeplyNestedAndWideJsonIsRefusedWithoutACrash)
{
    // Both texts are well-formed JSON, so it is their shape that gets them refused: 100000 nested
    // arrays in the first, and 10001 members in one object, k0 to k10000, in the second.
    const QList<QByteArray> fragments{
        QByteArray(100000, '[') + QByteArray(100000, ']'),
        [] {
            QByteArray wide = "{\"moduleId\":12,\"instance\":121,\"kind\":\"forum\",\"data\":{";
            for (int i = 0; i < 10001; ++i)
                wide.append("\"k").append(QByteArray::number(i)).append("\":0,");
            // Drops the comma after the last member; with it the text would be refused for its
            // syntax and the test would prove nothing about width.
            wide.chop(1);
            return wide.append("}}");
        }(),
    };
    for (const QByteArray &text : fragments) {
        QList<ZipEntry> entries = courseEntries(baseManifest());
        // Takes the place of the first fragment, which the sound manifest links, so the reader has
        // to parse it.
        entries[1].data = text;
        EXPECT_EQ(readInto(writeArchive(buildZip(entries))), QString::fromUtf16(m::corrupt));
    }
}

TEST_F(CourseArchiveReaderTest, CheckedOutputRefusesAWriteThatPassesItsLimitBeforeWritingIt)
{
    QByteArray buffer;
    // With a limit of 5, "abc" fits. "def" would make 6, so it is refused whole and not cut to the
    // two bytes that still had room.
    _CheckedOutput sink(&buffer, 5);
    EXPECT_TRUE(sink.writeBytes("abc", 3));
    EXPECT_FALSE(sink.writeBytes("def", 3));
    EXPECT_EQ(sink.refusal(), QString::fromUtf16(m::overLimit));
    EXPECT_EQ(buffer, "abc");
    // A refusal does not close the sink: the count is still 3, so one more byte fits.
    EXPECT_TRUE(sink.writeByte('d'));
    EXPECT_EQ(sink.count(), 4);
    // The checksum covers just the bytes that were accepted, "abcd", with nothing of the refused
    // "def" mixed in.
    EXPECT_EQ(sink.crc(), quint32(crc32(0, reinterpret_cast<const Bytef *>("abcd"), 4)));
}

// The hostile corpus kept in the tree beside the fuzz seeds: each file's first line in
// expected.txt names it and the message it is refused with.
TEST_F(CourseArchiveReaderTest, HostileCorpusIsRefusedWithItsMessages)
{
    // The variable has to name the source tree; the ASSERT below prints the resulting path when
    // the index cannot be opened there.
    const QString root = QString::fromLocal8Bit(qgetenv("KELMOR_SOURCE_DIR")) + QStringLiteral("/fuzz/corpus/course_archive");
    QFile expected(root + QStringLiteral("/expected.txt"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly)) << root.toStdString();
    int checked = 0;
    for (const QByteArray &line : expected.readAll().split('\n')) {
        // Name and message are divided by the first tab. Lines without one are skipped, among them
        // the empty piece after the last newline.
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0)
            continue;
        const QString name = QString::fromUtf8(line.left(tab));
        SCOPED_TRACE(name.toStdString());
        // An empty message after the tab means the archive must be accepted, as for
        // sound-course.zip. The archives are read where they lie, and only the stage is in the
        // temporary folder.
        EXPECT_EQ(readInto(root + u'/' + name), QString::fromUtf8(line.mid(tab + 1)));
        ++checked;
    }
    // Keeps an empty or cut-off index from passing without anything having been read.
    EXPECT_GE(checked, 10);
}

// Writes the hostile corpus; run by hand after a change of the format:
//   feature_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteHostileCorpus:*WriteExportedSeed'
TEST_F(CourseArchiveReaderTest, DISABLED_WriteHostileCorpus)
{
    const QString root = QString::fromLocal8Bit(qgetenv("KELMOR_SOURCE_DIR")) + QStringLiteral("/fuzz/corpus/course_archive");
    QDir().mkpath(root);
    QByteArray index;
    // Writes one archive and adds its line to the index; a null message leaves the text after the
    // tab empty, which stands for accepted. The ASSERT leaves only the lambda, so a file that
    // cannot be opened fails the test and gets no line, while the rest are still written.
    const auto keep = [&](const char *name, const QByteArray &bytes, const char16_t *message) {
        QFile file(root + u'/' + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        index += QByteArray(name) + '\t' + (message ? QString::fromUtf16(message).toUtf8() : QByteArray()) + '\n';
    };
    const Json manifest = baseManifest();
    const QByteArray sound = buildZip(courseEntries(manifest));
    keep("sound-course.zip", sound, nullptr);
    for (const auto &[name, path] : std::initializer_list<std::pair<const char *, QByteArray>>{
             {"zip-slip.zip", "../../../../tmp/evil.sh"},
             {"absolute-path.zip", "/tmp/evil.sh"},
             {"backslash-path.zip", "..\\..\\evil.sh"},
             {"drive-path.zip", "C:/Windows/evil.dll"}}) {
        QList<ZipEntry> entries = courseEntries(manifest);
        // Put in front, so the entry with the bad path is the first in the archive.
        entries.prepend(ZipEntry{.name = path, .data = "#!/bin/sh\n"});
        keep(name, buildZip(entries), m::unsafePath);
    }
    {
        Json slipped = manifest;
        // Here the zip entries are all in order and only the path in the manifest climbs, so the
        // rule is tested on the manifest as well.
        material(slipped)["archivePath"] = "../course/a.pdf";
        keep("zip-slip-manifest.zip", buildZip(courseEntries(slipped)), m::unsafePath);
    }
    {
        QList<ZipEntry> entries = courseEntries(manifest);
        // The two names differ from each other only in case and would be one file on a file system
        // that ignores it.
        entries.append(ZipEntry{.name = "COURSE.md", .data = "1"});
        entries.append(ZipEntry{.name = "course.MD", .data = "2"});
        keep("duplicate-names.zip", buildZip(entries), m::duplicateOrLink);
    }
    {
        QList<ZipEntry> entries = courseEntries(manifest);
        // The upper half of the external attributes holds the Unix mode, here that of a symbolic
        // link; a link's data is its target.
        entries.append(ZipEntry{.name = "README.txt", .data = "/etc/passwd", .externalAttributes = 0xA1FFu << 16});
        keep("symlink.zip", buildZip(entries), m::duplicateOrLink);
    }
    {
        QList<ZipEntry> entries = courseEntries(manifest);
        // Bit 0 of the ZIP flags marks the entry as encrypted. The data itself is left as it was,
        // so the flag alone has to be enough for the refusal.
        entries[0].flags = 0x0801;
        keep("encrypted.zip", buildZip(entries), m::duplicateOrLink);
    }
    keep("multi-disk.zip", buildZip(courseEntries(manifest), ZipOptions{.disk = 1, .directoryDisk = 1}), m::multiDisk);
    {
        Json bomb = manifest;
        // With 0 the record accepts any size, so the archive is not refused earlier for a material
        // of another size.
        material(bomb)["filesize"] = 0;
        QList<ZipEntry> entries = courseEntries(bomb);
        // Exactly the most one entry may declare, so the size rule lets it through and the refusal
        // comes from the ratio: 65536 equal bytes pack into far too little to yield 512 MiB.
        entries[0].size = 512 * 1024 * 1024;
        entries[0].payload = kelmor::testing::rawDeflate(QByteArray(1 << 16, '\0'));
        keep("bomb-ratio.zip", buildZip(entries), m::corrupt);
    }
    keep("bomb-overlap.zip", buildZip(overlappingEntries(courseEntries(manifest))), m::corrupt);
    {
        QList<ZipEntry> entries = courseEntries(manifest);
        // The entry and the manifest still say 15 bytes while the stream holds 1 MiB, so the
        // excess shows only during decompression.
        entries[0].payload = kelmor::testing::rawDeflate(QByteArray(1 << 20, 'z'));
        keep("runs-past-size.zip", buildZip(entries), m::overLimit);
    }
    // The end record is the last thing in the file, so losing even one byte spoils it. The name
    // carries the length kept, so if the sound archive changes in length, three of the names
    // change too and the earlier files stay in the folder without a line in the index.
    for (const qsizetype cut : {qsizetype(10), sound.size() / 2, sound.size() - 30, sound.size() - 1}) {
        const QByteArray name = "truncated-" + QByteArray::number(cut) + ".zip";
        keep(name.constData(), sound.left(cut), m::noEndRecord);
    }
    // The exported seed, written by the import's tests, is accepted.
    if (QFile::exists(root + QStringLiteral("/exported-course.zip")))
        index += "exported-course.zip\t\n";
    // Written last and from scratch, so the index lists what this run produced, plus the exported
    // seed if it is there.
    QFile list(root + QStringLiteral("/expected.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write(index);
}

} // namespace

namespace {

// The import reading of the archive named by KELMOR_ARCHIVE_READ_PATH into a fresh staging
// folder, its time printed; run by hand beside `unzip` of the same archive:
//   feature_tests --gtest_also_run_disabled_tests --gtest_filter='*ReadingSpeed'
TEST(CourseArchiveReadingSpeed, DISABLED_ReadingSpeed)
{
    const QString path = QString::fromLocal8Bit(qgetenv("KELMOR_ARCHIVE_READ_PATH"));
    // Qt replaces the XXXXXX with a unique ending. The folder comes from a variable so that the
    // disk being measured can be chosen.
    QTemporaryDir dir(QString::fromLocal8Bit(qgetenv("KELMOR_ARCHIVE_READ_DIR")) + QStringLiteral("/read-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QElapsedTimer timer;
    timer.start();
    // Without a stage the materials are not decompressed, so this time covers the checks and the
    // JSON alone.
    const CourseArchiveReadResult inspected = _readCourseArchive({path, std::nullopt, std::nullopt});
    // restart() returns the time so far and starts again from zero, so the second figure does not
    // contain the first.
    const qint64 inspectMs = timer.restart();
    const CourseArchiveReadResult read = _readCourseArchive({path, dir.path(), std::nullopt});
    const qint64 readMs = timer.elapsed();
    // Checked only after both times are taken, and before value() is used for the report.
    ASSERT_TRUE(inspected.isOk() && read.isOk());
    std::printf("inspect %lld ms, import reading %lld ms, %lld bytes unpacked\n", static_cast<long long>(inspectMs),
                static_cast<long long>(readMs), static_cast<long long>(read.value().unpackedBytes));
}

} // namespace
