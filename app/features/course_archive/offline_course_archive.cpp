/*
 * Turns outside text into entry names, cuts an activity's record into JSON fragments, writes the
 * two readable texts and hashes an archive into its fingerprint and local id. In an export, names
 * pass through _archiveSegment or _archiveFilePath, then through an ArchivePathSet, and the
 * resulting paths stand in the manifest that _courseIndex reads. The JSON helpers answer a missing
 * key with a shared null or empty array, so the builders can walk incomplete records without a
 * test at each level. Apart from the names an ArchivePathSet has taken, a call leaves no state
 * behind for the next one.
 */
#include "features/course_archive/offline_course_archive.h"

#include "core/html/html.h"
#include "features/elearning/client/course_export_sanitizer.h"
#include "features/offline_courses/offline_course_manifest.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace kelmor {

namespace {

constexpr qsizetype kMaxSegment = 90;

// Both separators are in the set, so one outside name cannot open a further level in the entry
// path.
bool isForbiddenNameChar(QChar c)
{
    return c.unicode() < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'\\' ||
           c == u'|' || c == u'?' || c == u'*';
}

// The result may be empty: "a. ." gives "a", but "..." gives nothing, so callers test for empty
// afterwards.
QString withoutTrailingDotsAndSpaces(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == u'.' || text.at(end - 1) == u' '))
        --end;
    text.truncate(end);
    return text;
}

// The name is compared up to its first dot or the end: "con" and "Con.txt" match, "console" and
// "COM10" do not.
bool isReservedDeviceName(const QString &value)
{
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\.|$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(value).hasMatch();
}

// The first `count` UTF-16 units, one fewer when the cut would split a surrogate pair.
QString leading(const QString &text, qsizetype count)
{
    // Unit `count` − 1 is the last one kept; when it is a high surrogate, its partner lies just
    // past the cut, so both are left out. The two range tests before it keep at() inside the text.
    if (count > 0 && count < text.size() && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

QString archivePlain(const Json &manifestValue)
{
    if (manifestValue.is_null())
        return {};
    return html::toPlainText(offlineJsonText(manifestValue)).trimmed();
}

// The result refers into `object` or to the shared null, so it is valid only while `object` lives
// unchanged. A non-object, a missing key and a stored null look alike, which lets lookups be
// chained.
const Json &archiveMember(const Json &object, const char *key)
{
    static const Json null;
    if (!object.is_object())
        return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

QString archiveText(const Json &object, const char *key)
{
    const Json &value = archiveMember(object, key);
    return value.is_null() ? QString() : offlineJsonText(value);
}

// Anything but an array reads as an empty list, so the loops below do not run for it. The lifetime
// rule of archiveMember holds here too.
const Json &archiveList(const Json &object, const char *key)
{
    static const Json empty = Json::array();
    const Json &value = archiveMember(object, key);
    return value.is_array() ? value : empty;
}

// Both the sizes measured in activityFragments and the bytes it stores come from here, so a change
// of format moves both together.
QByteArray compactJson(const Json &value) { return json::dump(value); }

} // namespace

QString _number(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// The order of the steps matters. Forbidden characters are replaced before white space is
// collapsed, so a tab becomes "_" and not a space, and the device name test runs on trimmed text,
// because trimming can uncover one: "NUL. " becomes "NUL".
QString _archiveSegment(const QString &value, const QString &fallback)
{
    QString cleaned = value;
    for (QChar &c : cleaned) {
        if (isForbiddenNameChar(c))
            c = u'_';
    }
    cleaned = withoutTrailingDotsAndSpaces(cleaned.simplified());
    if (cleaned.isEmpty() || cleaned == u"." || cleaned == u"..")
        return fallback;
    // Done before the length is measured, so the added "_" counts towards the 90 units.
    if (isReservedDeviceName(cleaned))
        cleaned.prepend(u'_');
    if (cleaned.size() <= kMaxSegment)
        return cleaned;
    // With its dot the extension has at most 13 units, so the stem keeps room for 77 or more. A
    // 100-unit name ending in ".pdf" becomes its first 86 units and the 4 of the extension;
    // without a match `extension` is empty and the stem may take all 90.
    static const QRegularExpression extensionPattern(QStringLiteral("\\.[A-Za-z0-9]{1,12}$"));
    const QString extension = extensionPattern.match(cleaned).captured(0);
    const QString stem = leading(cleaned, kMaxSegment - extension.size()).trimmed();
    // Only this case needs the second clean-up: the cut may fall just after a dot or a space,
    // while a piece with an extension ends in a letter or digit.
    if (extension.isEmpty()) {
        const QString cut = withoutTrailingDotsAndSpaces(stem);
        return cut.isEmpty() ? fallback : cut;
    }
    return stem + extension;
}

// ".." is dropped, not resolved, so the path cannot climb out of the module's folder:
// "/docs/../week 1/" with "notes.pdf" gives "docs/week 1/notes.pdf".
QString _archiveFilePath(const QString &filepath, const QString &filename)
{
    QStringList pieces;
    QString path = filepath;
    path.replace(u'\\', u'/');
    for (const QString &piece : path.split(u'/')) {
        if (piece.isEmpty() || piece == u"." || piece == u"..")
            continue;
        pieces.append(_archiveSegment(piece, QStringLiteral("item")));
    }
    pieces.append(_archiveSegment(filename, QStringLiteral("file")));
    return pieces.join(u'/');
}

// The lower-case comparison keeps "A.pdf" and "a.pdf" from overwriting each other when unpacked on
// a file system that ignores case; the entry itself keeps the caller's spelling.
QString ArchivePathSet::_uniqueArchivePath(const QString &name)
{
    if (!m_used.contains(name.toLower())) {
        m_used.insert(name.toLower());
        return name;
    }
    // Without a "/" lastIndexOf gives −1 and pieceStart is 0. The dot is searched in the whole
    // path: one in a folder name lies before pieceStart and fails the test, as does the dot that
    // opens ".profile", which becomes ".profile (2)".
    const qsizetype pieceStart = name.lastIndexOf(u'/') + 1;
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype split = dot > pieceStart ? dot : name.size();
    const QString stem = name.left(split);
    const QString extension = name.mid(split);
    // The set is finite, so a free number is found. The candidate is recorded as well, so a later
    // file really called "a (2).pdf" becomes "a (2) (2).pdf".
    for (qint64 k = 2;; ++k) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(k) + extension;
        if (!m_used.contains(candidate.toLower())) {
            m_used.insert(candidate.toLower());
            return candidate;
        }
    }
}

// `add` and `flush` share the list and the `tooLarge` flag. A fragment's number is the length of
// the list when it is added, so the numbers run without gaps in the order the merge needs.
Result<QList<ArchiveFragment>, OfflineCourseStorageException> activityFragments(const Json &activity)
{
    using FragmentsResult = Result<QList<ArchiveFragment>, OfflineCourseStorageException>;
    const QString prefix = QStringLiteral("activities/%1/").arg(archiveText(activity, "moduleId"));
    const Json &data = archiveMember(activity, "data");
    QList<ArchiveFragment> fragments;
    bool tooLarge = false;
    // The limit is tested on the whole serialised record, with the fields repeated in each
    // fragment. A fragment above it is still appended; the flag stops the loop and fails the
    // result at the end.
    const auto add = [&](Json fragmentData) {
        Json fragment = activity;
        fragment["data"] = std::move(fragmentData);
        QByteArray bytes = compactJson(fragment);
        if (bytes.size() > offline_course_archive::maxFragmentBytes)
            tooLarge = true;
        fragments.append({prefix + QString::number(fragments.size()) + QStringLiteral(".json"), std::move(bytes)});
    };

    // Data that is not an object counts as empty, so fragment 0 exists even for an activity
    // without usable data.
    Json first = data.is_object() ? data : Json::object();
    first.erase("discussions");
    add(std::move(first));

    for (const Json &discussion : archiveList(data, "discussions")) {
        if (tooLarge)
            break;
        // The merge joins the slices of a discussion by this integer, so an item without it could
        // not be put together again.
        if (!discussion.is_object() || !archiveMember(discussion, "discussion").is_number_integer())
            continue;
        // The discussion's own fields are repeated with each slice, so their size counts against
        // each one.
        Json bare = discussion;
        bare.erase("posts");
        const qint64 bareBytes = compactJson(bare).size();
        const auto flush = [&](Json slice) {
            Json item = discussion;
            item["posts"] = std::move(slice);
            add(Json{{"discussions", Json::array({std::move(item)})}});
        };
        Json slice = Json::array();
        qint64 sliceBytes = 0;
        for (const Json &post : archiveList(discussion, "posts")) {
            const qint64 postBytes = compactJson(post).size();
            // A discussion of 1000 bytes without posts and posts of 1500000 and 700000 bytes add
            // up to 2201000, above 2097152, so the second post opens a new fragment. An empty
            // slice takes its post at any size. The sum leaves out commas and the record's other
            // fields; `add` measures the real text.
            if (!slice.empty() && bareBytes + sliceBytes + postBytes > offline_course_archive::fragmentSliceBytes) {
                flush(std::exchange(slice, Json::array()));
                sliceBytes = 0;
            }
            slice.push_back(post);
            sliceBytes += postBytes;
        }
        // Also runs for a discussion without posts, which gets one fragment with an empty list and
        // so is not lost.
        flush(std::move(slice));
    }
    if (tooLarge)
        return FragmentsResult::fail({QString::fromUtf16(offline_course_archive::fragmentTooLarge)});
    return FragmentsResult::ok(std::move(fragments));
}

// The course names come from outside, so the sanitiser runs over the joined text and not over the
// names' source.
QString _readme(const QString &fullname, const QString &shortname, qint64 savedFiles, qint64 totalFiles)
{
    const QStringList lines{
        QStringLiteral("Кельмор — экспорт офлайн-курса"),
        QString(),
        QStringLiteral("Курс: ") + fullname,
        QStringLiteral("Код: ") + shortname,
        QStringLiteral("В архиве: %1 из %2 файлов сохранённого снимка.").arg(savedFiles).arg(totalFiles),
        QString(),
        QStringLiteral("course_manifest.json содержит структуру разделов и модулей, подписи,"),
        QStringLiteral("файлы, а также снимок оценок и статусов заданий на момент экспорта."),
        QStringLiteral("COURSE.md содержит читаемый индекс курса и пути к материалам."),
        QStringLiteral("Если приложение-получатель не принимает ZIP, распакуйте архив и передайте"),
        QStringLiteral("COURSE.md, course_manifest.json и необходимые файлы отдельно."),
        QString(),
        QStringLiteral("Оценки и статусы являются снимком Moodle и не обновляются автоматически"),
        QStringLiteral("внутри архива. activities/ содержит доступные тексты активностей и обсуждений."),
        QStringLiteral("Полнота каждого элемента указана отдельно; ответы и отправка требуют Moodle."),
        QStringLiteral("Закрытые ответы форумов не передаются. Внешние сервисы остаются ссылками."),
        QStringLiteral("100% означает сохранение доступных файлов Moodle, а не всех материалов"),
        QStringLiteral("внешних сервисов. Содержимое Google Drive, VK и других внешних ссылок"),
        QStringLiteral("не скачивается. Ссылки сохранены в course_manifest.json и COURSE.md."),
    };
    return sanitizeUrlsInText(lines.join(u'\n') + u'\n');
}

// Nothing here removes addresses or tokens, so the caller has to pass the manifest after
// sanitising it.
QString _courseIndex(const Json &manifest)
{
    QStringList lines;
    const Json &course = archiveMember(manifest, "course");
    const Json &learning = archiveMember(manifest, "learningState");
    lines << QStringLiteral("# ") + archivePlain(archiveMember(course, "fullname")) << QString();

    QStringList teachers;
    for (const Json &contact : archiveList(course, "contacts")) {
        const QString username = archiveText(contact, "username");
        teachers << (username.isEmpty() ? archiveText(contact, "fullname") : username);
    }
    lines << QStringLiteral("Преподаватели: ") + teachers.join(QStringLiteral(", "));
    const QString capturedAt = archiveText(learning, "capturedAt");
    lines << archivePlain(archiveMember(course, "summary")) << QString()
          << QStringLiteral("Снимок данных: ") + (capturedAt.isEmpty() ? QStringLiteral("дата неизвестна") : capturedAt) +
                 u'.'
          << QStringLiteral("Процент загрузки относится только к доступным файлам этого снимка.");

    const Json &grades = archiveList(learning, "grades");
    for (const Json &section : archiveList(manifest, "sections")) {
        lines << QString() << QStringLiteral("## ") + archivePlain(archiveMember(section, "name")) << QString()
              << archivePlain(archiveMember(section, "summary"));
        for (const Json &module : archiveList(section, "modules")) {
            const QString moduleId = archiveText(module, "id");
            const QString instance = archiveText(module, "instance");
            const QString modname = archiveText(module, "modname");
            lines << QString()
                  << QStringLiteral("### %1 (%2, ID %3)").arg(archivePlain(archiveMember(module, "name")), modname, moduleId)
                  << archivePlain(archiveMember(module, "description"));
            // Activities stand in one list beside the sections and are joined to a module by the
            // text form of its id.
            for (const Json &activity : archiveList(manifest, "activities")) {
                if (archiveText(activity, "moduleId") != moduleId)
                    continue;
                lines << QStringLiteral("Содержимое: ") + archiveText(activity, "state") + QStringLiteral(". ") +
                             archiveText(activity, "warning");
                for (const Json &fragment : archiveList(activity, "fragments"))
                    lines << QStringLiteral("- [Содержимое активности](") + offlineJsonText(fragment) + u')';
            }
            if (const QString url = archiveText(module, "url"); !url.isEmpty())
                lines << QStringLiteral("Moodle: ") + url;
            // An export without the personal state stores null here, and the line is then left
            // out.
            if (const Json &completion = archiveMember(module, "completionData"); !completion.is_null())
                lines << QStringLiteral("Выполнение по Moodle: ") + QString::fromUtf8(compactJson(completion));
            if (modname == u"assign") {
                // In Moodle an assignment's own id is the module's "instance", not the module's
                // "id".
                for (const Json &assignment : archiveList(learning, "assignments")) {
                    if (archiveText(assignment, "id") != instance)
                        continue;
                    const QString due = archiveText(assignment, "duedate");
                    lines << QString() << QStringLiteral("Условие задания:") << archivePlain(archiveMember(assignment, "intro"))
                          << QStringLiteral("Срок (Unix): ") + (due.isEmpty() ? QStringLiteral("неизвестен") : due)
                          << QStringLiteral("Отправка и оценка: ") +
                                 QString::fromUtf8(compactJson(archiveMember(assignment, "progress")));
                }
            }
            for (const Json &grade : grades) {
                // Instance numbers repeat between kinds of module, so quiz 7 and assign 7 are told
                // apart by "itemmodule". The null tests keep two absent values, which both read as
                // empty text, from counting as a match.
                const bool byModule = !archiveMember(grade, "cmid").is_null() && archiveText(grade, "cmid") == moduleId;
                const bool byInstance = !archiveMember(grade, "iteminstance").is_null() &&
                                        archiveText(grade, "iteminstance") == instance && archiveText(grade, "itemmodule") == modname;
                if (byModule || byInstance)
                    lines << QStringLiteral("Оценка: ") + QString::fromUtf8(compactJson(grade));
            }
            for (const Json &file : archiveList(module, "files")) {
                if (archiveText(file, "type") == u"url") {
                    const QString url = archiveText(file, "url");
                    lines << QStringLiteral("- Внешний материал (не скачан): ") +
                                 (url.isEmpty() ? QStringLiteral("адрес неизвестен") : url);
                    continue;
                }
                const QString archivePath = archiveText(file, "archivePath");
                lines << QStringLiteral("- ") + archivePlain(archiveMember(file, "filename")) + QStringLiteral(": ") +
                             (archivePath.isEmpty() ? QStringLiteral("не сохранён") : archivePath);
                if (file.contains("content"))
                    lines << archivePlain(archiveMember(file, "content"));
            }
        }
    }

    // Printed whole, so a grade that matched no module above, such as a course total, still
    // appears.
    lines << QString() << QStringLiteral("## Все оценки") << QString()
          << QString::fromUtf8(json::dumpIndented(grades)).trimmed();
    lines << QString() << QStringLiteral("## Ограничения снимка")
          << QStringLiteral("Отправлено, оценено и завершено по Moodle являются разными состояниями. Неизвестный статус "
                            "не означает, что задание не решено. Интерактивные тесты и внешние сервисы не исполняются в "
                            "архиве.")
          << QStringLiteral("Содержимое внешних ссылок, включая Google Drive и VK, не скачано. 100% относится только к "
                            "доступным файлам Moodle, а не ко всем материалам курса.");
    for (const Json &warning : archiveList(learning, "warnings"))
        lines << QStringLiteral("- ") + offlineJsonText(warning);
    return lines.join(u'\n') + u'\n';
}

std::optional<QString> archiveFingerprint(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device to its end and reports a failed read, so a partly read file gives
    // no fingerprint rather than the hash of a part.
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

// Moodle's course ids are positive, so a negative id cannot meet one. Thirteen hex digits are 52
// bits, which fit a qint64 with room to spare: "000000000001f" is 31 and gives −32.
std::optional<qint64> archiveLocalId(const QString &fingerprint)
{
    if (fingerprint.size() < 13)
        return std::nullopt;
    // Tested by hand because toLongLong with base 16 also takes a sign, outer white space or a
    // "0x" prefix.
    for (const QChar c : QStringView(fingerprint).left(13)) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 x = QStringView(fingerprint).left(13).toLongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    // The extra −1 makes x = 0 give −1 instead of 0.
    return -x - 1;
}

} // namespace kelmor
