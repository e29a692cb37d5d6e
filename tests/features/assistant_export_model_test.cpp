// The assistant export's vocabulary, its protected store, the privacy filter and the
// document text.

#include "core/auth/session_scope.h"
#include "features/assistant_export/cabinet_export.h"
#include "features/assistant_export/export_model.h"
#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace kelmor;
using kelmor::testing::runTask;
using namespace Qt::StringLiterals;

namespace {

// Cuts at each newline and keeps empty pieces, so a blank separator line stays an empty string and
// a trailing newline would show up as an extra empty last element. The index arithmetic in the
// document tests rests on this.
QStringList lines(const QString &text)
{
    return text.split(u'\n');
}

// Builds section data with a fixed period, so the period line in the expected texts below is the
// same everywhere. Leaving out loadedAt stands for a load time that is not known.
SectionData section(SourceStatus status, QStringList rows = {}, QStringList notes = {},
                    std::optional<DateTime> loadedAt = std::nullopt)
{
    SectionData data;
    data.status = status;
    data.rows = std::move(rows);
    data.notes = std::move(notes);
    data.loadedAt = loadedAt;
    data.period = u"неделя"_s;
    return data;
}

// Just the opening words of the three head rules. They are matched with hasLineStarting, so the
// rest of a rule's wording can change without touching the tests, but its beginning cannot.
const QString kGradesRule = u"«Результат», «За семестр»"_s;
const QString kMoodleRule = u"Баллы Moodle и показатели кабинета ЛАРИ"_s;
const QString kDeadlineRule = u"Дедлайны охватывают только события"_s;

bool hasLineStarting(const QStringList &all, const QString &start)
{
    return std::any_of(all.cbegin(), all.cend(), [&](const QString &line) { return line.startsWith(start); });
}

} // namespace

TEST(ExportVocabularyTest, DriveIdsKeysAndDigests)
{
    // The bounds sit on both sides of the limit: 1 and 200 characters pass, 0 and 201 do not.
    // ASCII letters, digits, underscore and hyphen are accepted, while a space, a dot, a newline
    // and Cyrillic letters are refused.
    const struct {
        QString id;
        bool valid;
    } ids[] = {
        {u"a"_s, true},
        {QString(200, u'x'), true},
        {u"Ab_9-z"_s, true},
        {QString(201, u'x'), false},
        {u""_s, false},
        {u"ab cd"_s, false},
        {u"ab.cd"_s, false},
        {u"ab\ncd"_s, false},
        {u"ключ"_s, false},
    };
    for (const auto &c : ids)
        EXPECT_EQ(validDriveId(c.id), c.valid) << c.id.toStdString();

    // FIPS 180-4 test vector, and UTF-8 bytes for other letters.
    EXPECT_EQ(digest(u"abc"_s), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
    EXPECT_EQ(digest(u"é"_s), u"4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"_s);

    // The owner key is the digest of a compact JSON array of the owner number and the account
    // text. The third constructor argument stays out of it: 1 and 9 give the same key, whereas
    // another account text under the same owner gives a different one. A change to this text form
    // would change the key of each existing owner.
    const SessionSnapshot first(kelmor::testing::ownerOf(5), u"student:5"_s, 1);
    EXPECT_EQ(ownerKey(first), digest(u"[5,\"student:5\"]"_s));
    EXPECT_EQ(ownerKey(first), ownerKey(SessionSnapshot(kelmor::testing::ownerOf(5), u"student:5"_s, 9)));
    EXPECT_NE(ownerKey(first), ownerKey(SessionSnapshot(kelmor::testing::ownerOf(5), u"student:6"_s, 1)));

    QSet<QString> keys;
    for (int i = 0; i < 500; ++i) {
        const QString key = randomKey();
        // 32 bytes are 256 bits, which take 43 base64 characters of 6 bits; the single padding
        // sign is dropped. The alphabet is the URL-safe one, so plus and slash must not appear.
        ASSERT_EQ(key.size(), 43);
        ASSERT_FALSE(key.contains(u'=') || key.contains(u'+') || key.contains(u'/')) << key.toStdString();
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 500);
    // Bytes that standard base64 writes with "+" and "/".
    const QString fixed = randomKey([](int count) { return QByteArray(count, char(0xfb)); });
    // Three bytes 0xfb split into the 6-bit values 62, 63, 47 and 59, written "-_v7". Ten such
    // groups use 30 bytes; the last two bytes give 62, 63 and 44, written "-_s". That makes 10 × 4
    // + 3 = 43 characters.
    EXPECT_EQ(fixed, u"-_v7"_s.repeated(10) + u"-_s"_s);

    EXPECT_EQ(exportSectionFromName(exportSectionName(ExportSection::moodleGrades)), ExportSection::moodleGrades);
    EXPECT_EQ(exportSectionFromName(u"Timetable"_s), std::nullopt);
    // The label prefers a usable e-mail address, then the name, then a text built from the id.
    // Here "nomail" does not count as an address, so the name is shown.
    EXPECT_EQ(DriveUser::make(u"p1"_s, u"nomail"_s, u"Имя"_s).label, u"Имя"_s);
    EXPECT_EQ(DriveUser::make(u"p1"_s, std::nullopt).label, u"Google • p1"_s);
    EXPECT_EQ(DriveUser::make(u"p1"_s, u"a@b.c"_s, u"Имя"_s).label, u"a@b.c"_s);
}

TEST(ExportVocabularyTest, ProtectedStoreAddressesRecordsByTheDigestOfTheirExactHint)
{
    // The test keeps its own pointer to the backing store, which lets it look at the raw keys and
    // inject failures underneath the export store.
    auto secure = std::make_shared<InMemorySecureStore>();
    ProtectedExportStore store(secure);
    ASSERT_TRUE(runTask(store.writeOwned(u"Owner"_s, u"week_Owner"_s, u"one"_s)).isOk());
    // One owned write leaves two records. Their keys carry a fixed prefix and the digest of the
    // hint, so neither the hint nor the owner can be read from a key.
    EXPECT_EQ(QSet<QString>(secure->values().keyBegin(), secure->values().keyEnd()),
              (QSet<QString>{u"assistant_v1_"_s + digest(u"week_Owner"_s), u"assistant_v1_"_s + digest(u"owned_Owner"_s)}))
        << "the record and the owner's list of records";
    EXPECT_EQ(runTask(store.read(u"week_Owner"_s)).value(), u"one"_s);
    // The hint is hashed exactly as given, so a different letter case leads to another key. A
    // record that does not exist is a successful read with an empty optional, not an error.
    EXPECT_EQ(runTask(store.read(u"week_owner"_s)).value(), std::nullopt);
    EXPECT_EQ(runTask(store.read(u"WEEK_OWNER"_s)).value(), std::nullopt);

    for (const auto operation : {InMemorySecureStore::Operation::read, InMemorySecureStore::Operation::write,
                                 InMemorySecureStore::Operation::remove}) {
        // Each kind of operation is made to fail in turn, and the backing store's message must
        // reach the caller unchanged. The failure is cleared at the end of each round so that it
        // does not leak into the next one.
        secure->failOperations(operation, u"keychain locked"_s);
        SecureStoreError error;
        if (operation == InMemorySecureStore::Operation::read)
            error = runTask(store.read(u"week_Owner"_s)).error();
        else if (operation == InMemorySecureStore::Operation::write)
            error = runTask(store.writeOwned(u"Owner"_s, u"week_Owner"_s, u"two"_s)).error();
        else
            error = runTask(store.remove(u"week_Owner"_s)).error();
        EXPECT_EQ(error.message, u"keychain locked"_s);
        secure->clearFailures();
    }
    // Neither the refused write of "two" nor the refused removal may have touched the earlier
    // value.
    EXPECT_EQ(runTask(store.read(u"week_Owner"_s)).value(), u"one"_s);
    ASSERT_TRUE(runTask(store.remove(u"week_Owner"_s)).isOk());
    // The owner's list is a record of its own under the "owned_" hint, so it is removed by that
    // hint before the store is expected to be empty.
    ASSERT_TRUE(runTask(store.remove(u"owned_Owner"_s)).isOk());
    EXPECT_TRUE(secure->values().isEmpty());
}

TEST(ExportVocabularyTest, AnOwnersDeletionTakesEveryRecordOfTheOwnerAndNoneOfAnothers)
{
    auto secure = std::make_shared<InMemorySecureStore>();
    ProtectedExportStore store(secure);
    const QString first = ownerKeyOf(kelmor::testing::ownerOf(48213));
    const QString second = ownerKeyOf(kelmor::testing::ownerOf(51764));
    // The connection with the account's address, its binding, and an earlier account's.
    for (const QString &owner : {first, second}) {
        // The stored connection names perm-2. The binding for perm-1, written below, is not
        // mentioned in it, so a deletion has to learn of that one from the owner's list.
        ASSERT_TRUE(runTask(store.writeOwned(owner, ProtectedExportStore::connectedHint(owner),
                                             u"{\"id\":\"perm-2\",\"email\":\"student@example.org\"}"_s))
                        .isOk());
        for (const QString &permission : {u"perm-1"_s, u"perm-2"_s})
            ASSERT_TRUE(
                runTask(store.writeOwned(owner, ProtectedExportStore::pairHint(owner, permission), u"{}"_s)).isOk());
        for (const QString &hint : QStringList{u"week_"_s + owner, u"grades_"_s + owner + u"_5"_s, u"exams_"_s + owner + u"_11"_s})
            ASSERT_TRUE(runTask(store.writeOwned(owner, hint, u"[]"_s)).isOk());
    }
    // One connection, two bindings, three data records and the list make 7 for an owner, and 7 × 2
    // = 14.
    ASSERT_EQ(secure->values().size(), 14) << "seven records of each owner, the list included";

    // Records written before the owner's list existed: the connection, its binding and the
    // timetable's time are found all the same.
    auto legacy = std::make_shared<InMemorySecureStore>();
    ProtectedExportStore old(legacy);
    // Values are put in directly, past writeOwned, so no list comes into being. The binding's key
    // depends on perm-9, which can be found in the id field of the connection record. The other
    // owner's timetable record is there to show that it survives.
    legacy->setValues({{ProtectedExportStore::keyFor(ProtectedExportStore::connectedHint(first)), u"{\"id\":\"perm-9\"}"_s},
                       {ProtectedExportStore::keyFor(ProtectedExportStore::pairHint(first, u"perm-9"_s)), u"{}"_s},
                       {ProtectedExportStore::keyFor(u"week_"_s + first), u"[]"_s},
                       {ProtectedExportStore::keyFor(u"week_"_s + second), u"[]"_s}});
    ASSERT_TRUE(runTask(old.eraseOwner(first)).isOk());
    EXPECT_EQ(legacy->values().keys(), QStringList{ProtectedExportStore::keyFor(u"week_"_s + second)});

    const QMap<QString, QString> before = secure->values();
    ASSERT_TRUE(runTask(store.eraseOwner(first)).isOk());
    QMap<QString, QString> expected;
    // Keys are digests and do not tell whose record they address. The expected remainder is
    // therefore found by recomputing the keys of the first owner's seven hints and leaving those
    // out: 14 − 7 = 7.
    for (auto it = before.begin(); it != before.end(); ++it) {
        bool hers = false;
        for (const QString &hint :
             QStringList{ProtectedExportStore::connectedHint(first), ProtectedExportStore::pairHint(first, u"perm-1"_s),
              ProtectedExportStore::pairHint(first, u"perm-2"_s), u"week_"_s + first, u"grades_"_s + first + u"_5"_s,
              u"exams_"_s + first + u"_11"_s, u"owned_"_s + first})
            hers = hers || it.key() == ProtectedExportStore::keyFor(hint);
        if (!hers)
            expected.insert(it.key(), it.value());
    }
    EXPECT_EQ(expected.size(), 7);
    // Whole maps are compared, so a changed value in the other owner's records fails the test as
    // well as a missing key.
    EXPECT_EQ(secure->values(), expected) << "hers are gone, his stay";

    // A refused removal is answered, and the next deletion finds what is left.
    ASSERT_TRUE(runTask(store.writeOwned(first, u"week_"_s + first, u"[]"_s)).isOk());
    // With removals refused, eraseOwner has to report the error instead of success. What it needs
    // to find the records must still be there afterwards, since the second call is expected to
    // finish the job and restore the expected map.
    secure->failOperations(InMemorySecureStore::Operation::remove, u"keychain locked"_s);
    EXPECT_EQ(runTask(store.eraseOwner(first)).error().message, u"keychain locked"_s);
    secure->clearFailures();
    ASSERT_TRUE(runTask(store.eraseOwner(first)).isOk());
    EXPECT_EQ(secure->values(), expected);
}

TEST(ExportLabelTest, FilterKeepsSafeTextsAndRefusesPersonalOnes)
{
    // Characters that look like a space or like nothing at all. Cleaning treats them as
    // whitespace: a run collapses to one ordinary space and the ends are trimmed. The bidi mark
    // inside a word therefore turns into a space and does not simply vanish.
    const QChar nbsp(0x00a0), zeroWidth(0x200b), bidi(0x202e), ideographic(0x3000);
    // Length is measured after cleaning, so 240 letters with spaces around them pass, while 241
    // are refused outright and not cut. A text with nothing left after cleaning gives no label.
    // Refused words depend on what surrounds them: the street abbreviation is refused with a space
    // after its dot but kept without one, and ".RU" counts as a domain ending in any case, but not
    // as the start of ".rus".
    const struct {
        QString text;
        bool allowNames;
        std::optional<QString> expected;
    } cases[] = {
        // Cleaning and the length bound.
        {u"  Базы\t\nданных  "_s, false, u"Базы данных"_s},
        {u"Базы"_s + nbsp + ideographic + u"данных"_s + zeroWidth, false, u"Базы данных"_s},
        {u"Ба"_s + bidi + u"зы"_s, false, u"Ба зы"_s},
        {QString(240, u'а'), false, QString(240, u'а')},
        {u"  "_s + QString(240, u'а') + nbsp, false, QString(240, u'а')},
        {QString(241, u'а'), false, std::nullopt},
        {QString(zeroWidth) + nbsp, false, std::nullopt},
        // Refused words in any case, links, marks.
        {u"ТЕЛЕФОН деканата"_s, true, std::nullopt},
        {u"Телефон"_s, true, std::nullopt},
        {u"ул. Ленина"_s, true, std::nullopt},
        {u"ул.Ленина"_s, true, u"ул.Ленина"_s},
        {u"Зачётная книжка"_s, true, u"Зачётная книжка"_s},
        {u"ЗАЧЁТНОЙ № 5"_s, true, std::nullopt},
        {u"Bearer abc"_s, true, std::nullopt},
        {u"see site.RU now"_s, true, std::nullopt},
        {u"site.rus"_s, true, u"site.rus"_s},
        {u"a<b"_s, true, std::nullopt},
        {u"me@host"_s, true, std::nullopt},
        {u"ftp://x"_s, true, std::nullopt},
        {u"Tab\x01"_s, true, std::nullopt},
        // Digit runs with separators.
        {u"123 456 789"_s, true, std::nullopt},
        {u"+7 (912) 345-67-8"_s, true, std::nullopt},
        {u"12345678"_s, true, u"12345678"_s},
        {u"Корпус 3"_s, false, u"Корпус 3"_s},
        // Every decimal digit counts, in any script, with full-width separators too.
        {u"тел ９９９９９９９９９"_s, true, std::nullopt},
        {u"٩٩٩ ٩٩٩ ٩٩٩"_s, true, std::nullopt},
        {u"९९९-९९९-९९९"_s, true, std::nullopt},
        {u"+7 (９１２) ٣٤٥-६७"_s, true, std::nullopt},
        {u"９９９－９９９（９９９）"_s, true, std::nullopt},
        {u"１２３４５６７８"_s, true, u"１２３４５６７８"_s},
        {u"Корпус ３"_s, false, u"Корпус ３"_s},
        // Long Latin tokens.
        {QString(30, u'a'), true, std::nullopt},
        {QString(29, u'a'), true, QString(29, u'a')},
        {QString(15, u'a') + u"-_"_s + QString(13, u'9'), true, std::nullopt},
        {QString(25, u'a') + u"٣٤٥٦٧"_s, true, std::nullopt},
        // Names, allowed and not.
        {u"Кузнецова О. П."_s, true, u"Кузнецова О. П."_s},
        {u"Кузнецова О. П."_s, false, std::nullopt},
        {u"Кузнецова О.П."_s, false, std::nullopt},
        {u"О. П. Кузнецова"_s, false, std::nullopt},
        {u"Кузнецова Ольга Петровна"_s, false, std::nullopt},
        {u"Кузнецова"_s + nbsp + u"Ольга Петровна"_s, false, std::nullopt},
        {u"Кузнецова Ольга Петровна"_s, true, u"Кузнецова Ольга Петровна"_s},
        {u"Основы Теории Цепей"_s, false, std::nullopt},
        {u"Основы теории цепей"_s, false, u"Основы теории цепей"_s},
    };
    // Digit runs are refused from nine digits on, with separators skipped: "123 456 789" has nine,
    // "12345678" has eight and stays. Scripts may be mixed, as in the phone-like case with 1 + 3 +
    // 3 + 2 = 9 digits. Latin tokens are refused from 30 characters, counting digits, hyphen and
    // underscore; 25 letters and 5 Arabic-Indic digits reach 30 although the digits alone would
    // pass.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // With names disallowed, a surname with initials on either side is refused, and so are
        // three capitalised words in a row, even when a no-break space joins two of them. The
        // second rule looks at shape alone, so a course title with three capitals is refused too,
        // while the same title in sentence case passes.
        EXPECT_EQ(CabinetExport::label(c.text, c.allowNames), c.expected);
    }
    EXPECT_EQ(CabinetExport::label(std::nullopt, true), std::nullopt);
    // The third argument replaces the default bound of 240: six letters against a limit of 5 give
    // no label.
    EXPECT_EQ(CabinetExport::label(u"abcdef"_s, true, 5), std::nullopt);
    // academicLabel has no flag for names and refuses them, as label does when names are
    // disallowed.
    EXPECT_EQ(CabinetExport::academicLabel(u"Кузнецова О. П."_s), std::nullopt);
}

TEST(ExportDocumentTest, HeadRulesFollowThePresentSections)
{
    const DateTime at = DateTime::utc(2024, 12, 31, 21, 30);
    // The flags say which rules the head must carry. The archive brings the grades rule just as
    // current grades do, and announcements add none of the three.
    const struct {
        QList<ExportSection> present;
        bool grades, moodle, deadlines;
    } cases[] = {
        {{ExportSection::timetable}, false, false, false},
        {{ExportSection::archive}, true, false, false},
        {{ExportSection::grades, ExportSection::moodleGrades}, true, true, false},
        {{ExportSection::deadlines, ExportSection::announcements}, false, false, true},
    };
    for (const auto &c : cases) {
        ExportSections sections;
        for (ExportSection s : c.present)
            sections.insert(s, section(SourceStatus::verified, {u"строка"_s}));
        const QStringList all = lines(renderDocument(sections, at));
        SCOPED_TRACE(all.join(u" | "_s).toStdString());
        // 21:30 UTC plus three hours is 00:30 on the next day, so the head must show the new year.
        EXPECT_EQ(all.mid(0, 2), (QStringList{u"Кельмор"_s, u"Выгрузка в Google Drive — 2025-01-01 00:30 МСК"_s}));
        EXPECT_EQ(hasLineStarting(all, kGradesRule), c.grades);
        EXPECT_EQ(hasLineStarting(all, kMoodleRule), c.moodle);
        EXPECT_EQ(hasLineStarting(all, kDeadlineRule), c.deadlines);
        // The head takes four lines, indexes 0 to 3, plus one for each rule that applies, and then
        // a blank line opens the first section. With grades and Moodle together the blank line is
        // at 4 + 1 + 1 + 0 = 6.
        EXPECT_EQ(all.at(4 + int(c.grades) + int(c.moodle) + int(c.deadlines)), QString());
    }
}

TEST(ExportDocumentTest, SectionsComeInTheFixedOrderAndAnEmptyMapSaysSo)
{
    const DateTime at = DateTime::utc(2024, 10, 16, 9, 0);
    const QString empty = renderDocument({}, at);
    EXPECT_FALSE(empty.endsWith(u'\n'));
    // The same four head lines and the message, with no blank line between them. A trailing
    // newline would make it six.
    EXPECT_EQ(lines(empty).size(), 5);
    EXPECT_EQ(lines(empty).last(), u"Все разделы отключены."_s);

    // Inserted out of order on purpose: the document must follow exportSections(), not the order
    // of insertion.
    ExportSections sections;
    for (ExportSection s : {ExportSection::announcements, ExportSection::timetable, ExportSection::deadlines,
                            ExportSection::archive, ExportSection::moodleGrades, ExportSection::grades})
        sections.insert(s, section(SourceStatus::verified));
    const QStringList all = lines(renderDocument(sections, at));
    QStringList titles;
    for (ExportSection s : exportSections()) {
        const qsizetype index = all.indexOf(exportSectionTitle(s));
        // indexOf gives -1 for a missing title, so this assertion also guards the index - 1 access
        // below.
        ASSERT_GT(index, 0);
        EXPECT_EQ(all.at(index - 1), QString());
        titles << all.at(index);
    }
    QStringList seen;
    for (const QString &line : all) {
        if (titles.contains(line))
            seen << line;
    }
    // seen holds the titles in document order. Equality proves the order and also that no title is
    // printed twice, since a repeat would make the list longer.
    EXPECT_EQ(seen, titles);
    EXPECT_FALSE(all.contains(u"Все разделы отключены."_s));
    EXPECT_FALSE(all.last().isEmpty());
}

TEST(ExportDocumentTest, StatusLinesLoadTimesAndRowsFollowTheStatus)
{
    const DateTime loaded = DateTime::utc(2024, 10, 16, 9, 5);
    const QString time = u"Последняя успешная загрузка данных — 2024-10-16 12:05 МСК"_s;
    const QString unknown = u"Последняя успешная загрузка данных — время неизвестно"_s;
    // Notes come before rows, and an empty row keeps its own line. Notes make a verified section
    // incomplete, and with notes but no rows the text must not claim that there are no records.
    // Cached data still shows its rows and a load time, even an unknown one. A failed section
    // drops both rows and load time but keeps its notes; the disconnected case drops its row and
    // time as well.
    const struct {
        SectionData data;
        QStringList expected; // after the empty line and the title
    } cases[] = {
        {section(SourceStatus::verified, {u"r1"_s, u""_s}, {u"n1"_s}, loaded),
         {u"Период — неделя"_s, time, u"Источник проверен. Выгрузка неполная."_s, u"n1"_s, u"r1"_s, u""_s}},
        {section(SourceStatus::verified, {}, {u"n1"_s}, loaded),
         {u"Период — неделя"_s, time, u"Источник проверен. Выгрузка неполная."_s, u"n1"_s}},
        {section(SourceStatus::verified, {}, {}, loaded),
         {u"Период — неделя"_s, time,
          u"Источник проверен. В пределах указанного периода и доступной выборки записей нет."_s}},
        {section(SourceStatus::verified, {u"r1"_s}, {}, loaded),
         {u"Период — неделя"_s, time, u"Источник проверен."_s, u"r1"_s}},
        {section(SourceStatus::cached, {u"r1"_s}),
         {u"Период — неделя"_s, unknown,
          u"Кэш. Обновление не удалось, сведения могут быть устаревшими или неполными."_s, u"r1"_s}},
        {section(SourceStatus::failed, {u"r1"_s}, {u"n1"_s}, loaded),
         {u"Период — неделя"_s, u"Не удалось загрузить данные. Подходящего кэша нет, источник не проверен."_s,
          u"n1"_s}},
        {section(SourceStatus::disconnected, {u"r1"_s}, {}, loaded),
         {u"Период — неделя"_s, u"ЭОС не подключена. Источник не проверен."_s}},
        {section(SourceStatus::unsupported),
         {u"Период — неделя"_s, u"ЭОС не предоставила доступ к разделу. Источник не проверен."_s}},
        {section(SourceStatus::unknownSemester),
         {u"Период — неделя"_s, u"ЛАРИ не подтвердил текущий семестр. Данные не проверены."_s}},
        {section(SourceStatus::noArchive),
         {u"Период — неделя"_s, u"Прошлый семестр не выбран. Архив не запрашивался."_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(sourceStatusName(c.data.status).toStdString());
        // describe starts with the blank separator and the title, which are added here once
        // instead of in each expected list.
        EXPECT_EQ(c.data.describe(u"Т"_s), QStringList({QString(), u"Т"_s}) + c.expected);
    }
}

TEST(ExportDocumentTest, SubSectionsFollowTheirSectionAndMakeItIncomplete)
{
    SectionData grades = section(SourceStatus::verified, {u"оценка"_s});
    EXPECT_FALSE(grades.incomplete());
    // The parent is verified, with a row and no notes, so it counts as complete until a failed
    // sub-section is attached.
    grades.exams = std::make_shared<SectionData>(section(SourceStatus::failed));
    grades.controls = std::make_shared<SectionData>(section(SourceStatus::verified, {u"зачёт"_s}));
    EXPECT_TRUE(grades.incomplete());
    const QStringList described = grades.describe(u"Оценки"_s);
    const qsizetype exams = described.indexOf(u"Даты экзаменов"_s);
    const qsizetype controls = described.indexOf(u"Зачёты и БРК по расписанию и учебному плану"_s);
    // The section's own rows come first, then the exams, then the controls.
    ASSERT_GT(exams, described.indexOf(u"оценка"_s));
    ASSERT_GT(controls, exams);
    EXPECT_EQ(described.at(exams - 1), QString());
    // A sub-section is laid out like a section: title, period at +1, then status at +2, because a
    // failed one prints no load time.
    EXPECT_EQ(described.at(exams + 2), u"Не удалось загрузить данные. Подходящего кэша нет, источник не проверен."_s);
    EXPECT_EQ(described.last(), u"зачёт"_s);

    // The parent has no notes here, so the incompleteness can come from nowhere but the note
    // inside its controls.
    SectionData withControlsNote = section(SourceStatus::verified);
    SectionData note = section(SourceStatus::verified, {}, {u"лимит"_s});
    withControlsNote.controls = std::make_shared<SectionData>(note);
    EXPECT_TRUE(withControlsNote.incomplete());
    // A cached section is incomplete even without notes, while a verified one becomes so through a
    // note.
    EXPECT_TRUE(section(SourceStatus::cached, {u"r"_s}).incomplete());
    EXPECT_TRUE(section(SourceStatus::verified, {}, {u"n"_s}).incomplete());
}

TEST(ExportDocumentTest, MoscowTimeCrossesTheYearBoundary)
{
    const DateTime at = DateTime::utc(2024, 12, 31, 21, 30);
    EXPECT_EQ(moscowTime(at), u"2025-01-01 00:30 МСК"_s);
    // The same instant expressed in the machine's own zone must give the same text, so the result
    // does not depend on where the test runs.
    EXPECT_EQ(moscowTime(at.toLocal()), u"2025-01-01 00:30 МСК"_s);
    // dateOnly reads the date in the zone the value already carries and converts nothing. One
    // instant thus gives 1 January after inMoscow and 31 December in UTC, so callers who want the
    // Moscow date must convert first.
    EXPECT_EQ(dateOnly(inMoscow(at)), u"2025-01-01"_s);
    EXPECT_EQ(dateOnly(at), u"2024-12-31"_s);
    // The last minute before the Moscow date changes: 20:59 plus three hours is 23:59 on the same
    // day. The offset in June is the same as in December.
    EXPECT_EQ(moscowTime(DateTime::utc(2024, 6, 30, 20, 59)), u"2024-06-30 23:59 МСК"_s);
}
