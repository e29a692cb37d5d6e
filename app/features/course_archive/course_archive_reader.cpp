#include "features/course_archive/course_archive_reader.h"

#include "core/utils/file_paths.h"
#include "features/course_archive/offline_course_archive.h"
#include "features/elearning/client/course_export_sanitizer.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace kelmor {

namespace {

namespace messages = course_archive_messages;
namespace limits = course_archive_limits;

constexpr qint64 kChunk = 65536;
constexpr qint64 kHashChunk = 1 << 20;
// The most members one object of a manifest or fragment may have. Objects keep their
// members in order and look keys up one by one, so a text of a few MiB holding one object
// with hundreds of thousands of members would take minutes to read; real ones have a few
// dozen.
constexpr qint64 kMaxObjectMembers = 10000;

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr qint64 kEndRecordBytes = 22;
constexpr qint64 kZip64LocatorBytes = 20;
constexpr qint64 kZip64EndBytes = 56;
constexpr qint64 kCentralBytes = 46;
constexpr qint64 kLocalBytes = 30;

// A rule broken: the reading stops with this message.
struct Refusal {
    const char16_t *message;
};
// The staging folder refused a write: the device's failure, not the archive's.
struct StageFailure {
    storage::StoreError error;
};

[[noreturn]] void refuse(const char16_t *message) { throw Refusal{message}; }
[[noreturn]] void stageFailed(const QString &what, const QString &path)
{
    throw StageFailure{storage::StoreError::fileSystem(what, path)};
}

quint16 le16(const uchar *p) { return quint16(p[0] | (p[1] << 8)); }
quint32 le32(const uchar *p) { return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24); }
quint64 le64(const uchar *p) { return quint64(le32(p)) | (quint64(le32(p + 4)) << 32); }
const uchar *bytesOf(const QByteArray &data, qint64 at = 0) { return reinterpret_cast<const uchar *>(data.constData()) + at; }

// One open archive file, read at offsets; every read lies inside the file.
class ArchiveFile {
public:
    ArchiveFile(QFile &file, qint64 length) : m_file(file), m_length(length) {}

    qint64 length() const { return m_length; }

    void read(qint64 offset, char *out, qint64 size)
    {
        if (offset < 0 || size < 0 || offset > m_length || size > m_length - offset)
            refuse(messages::corrupt);
        if (size == 0)
            return;
        if (!m_file.seek(offset) || m_file.read(out, size) != size)
            refuse(messages::corrupt);
    }

    QByteArray read(qint64 offset, qint64 size)
    {
        if (size < 0 || size > m_length)
            refuse(messages::corrupt);
        QByteArray bytes(size, Qt::Uninitialized);
        read(offset, bytes.data(), size);
        return bytes;
    }

private:
    QFile &m_file;
    qint64 m_length;
};

struct DirectoryBounds {
    qint64 entries = 0;
    qint64 size = 0;
    qint64 offset = 0;
};

struct Entry {
    QByteArray centralName;
    QByteArray localName;
    QString name;
    quint16 flags = 0;
    quint16 localFlags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 externalAttributes = 0;
    qint64 compressedSize = 0;
    qint64 size = 0;
    qint64 localOffset = 0;
    qint64 dataOffset = 0;
    bool overlapping = false;

    bool isDirectory() const { return name.endsWith(u'/'); }
};

// Rules 3 to 6 on the end window.
DirectoryBounds checkDirectoryBounds(ArchiveFile &file)
{
    const qint64 window = std::min(file.length(), limits::endWindowBytes);
    const QByteArray tail = file.read(file.length() - window, window);
    const uchar *p = bytesOf(tail);
    qint64 at = -1;
    for (qint64 i = window - kEndRecordBytes; i >= 0; --i) {
        if (le32(p + i) == kEndSignature && i + kEndRecordBytes + le16(p + i + 20) == window) {
            at = i;
            break;
        }
    }
    if (at < 0)
        refuse(messages::noEndRecord);
    const uchar *end = p + at;
    if (le16(end + 4) != 0 || le16(end + 6) != 0)
        refuse(messages::multiDisk);
    const qint64 endStart = file.length() - window + at;

    quint64 onDisk = le16(end + 8);
    quint64 total = le16(end + 10);
    quint64 size = le32(end + 12);
    quint64 offset = le32(end + 16);
    if (total == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        if (at < kZip64LocatorBytes)
            refuse(messages::badZip64);
        const uchar *locator = end - kZip64LocatorBytes;
        const quint64 recordOffset = le64(locator + 8);
        if (le32(locator) != kZip64LocatorSignature || le32(locator + 4) != 0
            || recordOffset > quint64(std::numeric_limits<qint64>::max()) || le32(locator + 16) != 1)
            refuse(messages::badZip64);
        if (file.length() < kZip64EndBytes || qint64(recordOffset) > file.length() - kZip64EndBytes)
            refuse(messages::badZip64);
        std::array<uchar, kZip64EndBytes> record{};
        file.read(qint64(recordOffset), reinterpret_cast<char *>(record.data()), kZip64EndBytes);
        if (le32(record.data()) != kZip64EndSignature || le64(record.data() + 4) < 44)
            refuse(messages::badZip64);
        if (le32(record.data() + 16) != 0 || le32(record.data() + 20) != 0)
            refuse(messages::multiDisk);
        onDisk = le64(record.data() + 24);
        total = le64(record.data() + 32);
        size = le64(record.data() + 40);
        offset = le64(record.data() + 48);
    }
    constexpr quint64 signedMax = quint64(std::numeric_limits<qint64>::max());
    if (onDisk != total || total > quint64(limits::maxEntries) || size > quint64(limits::maxDirectoryBytes)
        || offset > signedMax || size > quint64(endStart) || offset > quint64(endStart) - size)
        refuse(messages::badDirectory);
    return {qint64(total), qint64(size), qint64(offset)};
}

// The ZIP64 extended information of a central header: the values that are saturated
// there, in their fixed order.
void readZip64Extra(const uchar *extra, qint64 length, Entry &entry, bool &diskInExtra, quint32 &disk)
{
    const bool needSize = quint64(entry.size) == 0xFFFFFFFF;
    const bool needCompressed = quint64(entry.compressedSize) == 0xFFFFFFFF;
    const bool needOffset = quint64(entry.localOffset) == 0xFFFFFFFF;
    if (!needSize && !needCompressed && !needOffset && !diskInExtra)
        return;
    qint64 at = 0;
    while (at + 4 <= length) {
        const quint16 id = le16(extra + at);
        const qint64 blockLength = le16(extra + at + 2);
        if (at + 4 + blockLength > length)
            refuse(messages::corrupt);
        if (id == 0x0001) {
            const uchar *field = extra + at + 4;
            qint64 left = blockLength;
            const auto next = [&]() -> quint64 {
                if (left < 8)
                    refuse(messages::corrupt);
                const quint64 value = le64(field);
                field += 8;
                left -= 8;
                return value;
            };
            const auto asSigned = [](quint64 value) {
                // A size or offset above the signed range reads as negative; the limits
                // refuse it.
                return value > quint64(std::numeric_limits<qint64>::max()) ? qint64(-1) : qint64(value);
            };
            if (needSize)
                entry.size = asSigned(next());
            if (needCompressed)
                entry.compressedSize = asSigned(next());
            if (needOffset)
                entry.localOffset = asSigned(next());
            if (diskInExtra) {
                if (left < 4)
                    refuse(messages::corrupt);
                disk = le32(field);
                diskInExtra = false;
            }
            return;
        }
        at += 4 + blockLength;
    }
    refuse(messages::corrupt);
}

// The central directory and the local header of every entry.
std::vector<Entry> readDirectory(ArchiveFile &file, const DirectoryBounds &bounds)
{
    const QByteArray directory = file.read(bounds.offset, bounds.size);
    std::vector<Entry> entries;
    entries.reserve(std::size_t(bounds.entries));
    qint64 at = 0;
    for (qint64 i = 0; i < bounds.entries; ++i) {
        if (at + kCentralBytes > bounds.size)
            refuse(messages::corrupt);
        const uchar *h = bytesOf(directory, at);
        if (le32(h) != kCentralSignature)
            refuse(messages::corrupt);
        Entry entry;
        entry.flags = le16(h + 8);
        entry.method = le16(h + 10);
        entry.crc = le32(h + 16);
        entry.compressedSize = le32(h + 20);
        entry.size = le32(h + 24);
        const qint64 nameLength = le16(h + 28);
        const qint64 extraLength = le16(h + 30);
        const qint64 commentLength = le16(h + 32);
        quint32 disk = le16(h + 34);
        entry.externalAttributes = le32(h + 38);
        entry.localOffset = le32(h + 42);
        if (at + kCentralBytes + nameLength + extraLength + commentLength > bounds.size)
            refuse(messages::corrupt);
        entry.centralName = directory.mid(at + kCentralBytes, nameLength);
        bool diskInExtra = disk == 0xFFFF;
        readZip64Extra(h + kCentralBytes + nameLength, extraLength, entry, diskInExtra, disk);
        if (disk != 0 || entry.localOffset < 0)
            refuse(messages::corrupt);
        at += kCentralBytes + nameLength + extraLength + commentLength;
        entries.push_back(std::move(entry));
    }
    for (Entry &entry : entries) {
        std::array<uchar, kLocalBytes> local{};
        file.read(entry.localOffset, reinterpret_cast<char *>(local.data()), kLocalBytes);
        if (le32(local.data()) != kLocalSignature)
            refuse(messages::corrupt);
        entry.localFlags = le16(local.data() + 6);
        const qint64 nameLength = le16(local.data() + 26);
        const qint64 extraLength = le16(local.data() + 28);
        entry.localName = file.read(entry.localOffset + kLocalBytes, nameLength);
        entry.dataOffset = entry.localOffset + kLocalBytes + nameLength + extraLength;
        if (entry.dataOffset > file.length())
            refuse(messages::corrupt);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        entry.name = decoder.decode(entry.localName);
        if (decoder.hasError())
            refuse(messages::corrupt);
    }
    return entries;
}

// Marks every entry whose header and data share bytes with another's.
void markOverlaps(std::vector<Entry> &entries)
{
    std::vector<Entry *> order;
    order.reserve(entries.size());
    for (Entry &entry : entries)
        order.push_back(&entry);
    std::sort(order.begin(), order.end(), [](const Entry *a, const Entry *b) { return a->localOffset < b->localOffset; });
    Entry *furthest = nullptr;
    qint64 furthestEnd = -1;
    for (Entry *entry : order) {
        const qint64 end = entry->dataOffset + std::max<qint64>(entry->compressedSize, 0);
        if (furthest && entry->localOffset < furthestEnd) {
            entry->overlapping = true;
            furthest->overlapping = true;
        }
        if (end > furthestEnd) {
            furthestEnd = end;
            furthest = entry;
        }
    }
}

} // namespace

_CheckedOutput::_CheckedOutput(QByteArray *buffer, qint64 limit) : m_buffer(buffer), m_limit(limit) {}
_CheckedOutput::_CheckedOutput(QIODevice *file, qint64 limit) : m_file(file), m_limit(limit) {}

bool _CheckedOutput::writeBytes(const char *data, qint64 size)
{
    if (size < 0 || size > m_limit - m_count) {
        m_refusal = QString::fromUtf16(messages::overLimit);
        return false;
    }
    if (m_buffer) {
        m_buffer->append(data, size);
    } else if (m_file && m_file->write(data, size) != size) {
        m_refusal = QString();
        return false;
    }
    m_crc = quint32(crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), std::size_t(size)));
    m_count += size;
    return true;
}

bool _CheckedOutput::flush()
{
    if (auto *file = qobject_cast<QFile *>(m_file); file && !file->flush()) {
        m_refusal = QString();
        return false;
    }
    return true;
}

bool _validateArchivePath(const QString &name)
{
    if (name.isEmpty() || name.size() > limits::maxNameLength || name.startsWith(u'/') || name.contains(u'\\'))
        return false;
    for (const QStringView piece : QStringView(name).split(u'/')) {
        if (piece.isEmpty() || piece == u"." || piece == u".." || piece.endsWith(u'.') || piece.endsWith(u' '))
            return false;
        for (const QChar c : piece) {
            if (c.unicode() < 0x20 || QStringView(u":<>\"|?*").contains(c))
                return false;
        }
    }
    return true;
}

Json mergeActivityFragments(const QList<Json> &fragmentData, const QString &kind)
{
    Json merged = Json::object();
    std::vector<Json> discussions;
    QHash<qint64, std::size_t> byId;
    for (const Json &data : fragmentData) {
        if (!data.is_object())
            continue;
        for (const auto &[key, value] : data.items()) {
            if (key != "discussions") {
                merged[key] = value;
                continue;
            }
            if (!value.is_array())
                continue;
            for (const Json &discussion : value) {
                if (!discussion.is_object())
                    continue;
                const auto id = discussion.find("discussion");
                if (id == discussion.end() || !id->is_number_integer())
                    continue;
                const auto postsAt = discussion.find("posts");
                const Json posts = postsAt != discussion.end() && postsAt->is_array() ? *postsAt : Json::array();
                if (const auto known = byId.find(id->get<qint64>()); known != byId.end()) {
                    Json &target = discussions[known.value()]["posts"];
                    for (const Json &post : posts)
                        target.push_back(post);
                } else {
                    byId.insert(id->get<qint64>(), discussions.size());
                    Json first = discussion;
                    first["posts"] = posts;
                    discussions.push_back(std::move(first));
                }
            }
        }
    }
    if (kind == u"forum")
        merged["discussions"] = Json(discussions);
    return merged;
}

namespace {

const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The value of `key`, or null when it is absent.
Json valueOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value ? *value : Json();
}

std::optional<qint64> integerOf(const Json *value)
{
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return value->get<qint64>();
}

bool isList(const Json *value) { return value && value->is_array(); }
bool isTrue(const Json *value) { return value && value->is_boolean() && value->get<bool>(); }
std::optional<QString> textOf(const Json *value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(value->get_ref<const std::string &>());
}

// Whether every object in the text has at most kMaxObjectMembers members; a quick pass
// over the bytes that never recurses.
bool objectsAreSmall(const QByteArray &text)
{
    std::vector<std::pair<bool, qint64>> open; // (is an object, members so far)
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
            open.emplace_back(true, 1);
            break;
        case '[':
            open.emplace_back(false, 0);
            break;
        case '}':
        case ']':
            if (!open.empty())
                open.pop_back();
            break;
        case ',':
            if (!open.empty() && open.back().first && ++open.back().second > kMaxObjectMembers)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// A manifest or fragment text: strict UTF-8 without a byte-order mark, one JSON value.
Json decodeJson(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        refuse(messages::corrupt);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || !objectsAreSmall(bytes))
        refuse(messages::corrupt);
    std::optional<Json> value = json::parse(bytes);
    if (!value)
        refuse(messages::corrupt);
    return std::move(*value);
}

struct ZStream {
    z_stream stream{};
    bool open = false;
    ~ZStream()
    {
        if (open)
            inflateEnd(&stream);
    }
};

class ArchiveReader {
public:
    ArchiveReader(ArchiveFile &file, const CourseArchiveRequest &request) : m_file(file), m_request(request) {}

    CourseArchiveReading read(QString fingerprint)
    {
        m_bounds = checkDirectoryBounds(m_file);
        m_entries = readDirectory(m_file, m_bounds);
        checkEntries();
        markOverlaps(m_entries);

        CourseArchiveReading reading;
        reading.fingerprint = std::move(fingerprint);
        reading.payload = readManifest();
        readCourse(reading);
        readActivities(reading);
        return reading;
    }

private:
    // Rules 7 to 11.
    void checkEntries()
    {
        if (qint64(m_entries.size()) > limits::maxEntries || m_bounds.size > limits::maxDirectoryBytes)
            refuse(messages::tooManyEntries);
        QSet<QString> seen;
        qint64 unpacked = 0;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const Entry &entry = m_entries[i];
            const QString checked = entry.isDirectory() ? entry.name.chopped(1) : entry.name;
            if (!_validateArchivePath(checked))
                refuse(messages::unsafePath);
            const QString lower = entry.name.toLower();
            const bool link = ((entry.externalAttributes >> 16) & 0xF000) == 0xA000;
            const bool encrypted = (entry.flags & 1) || (entry.localFlags & 1);
            if (seen.contains(lower) || entry.centralName != entry.localName || link || encrypted)
                refuse(messages::duplicateOrLink);
            seen.insert(lower);
            if (entry.compressedSize < 0 || entry.compressedSize > m_file.length() || entry.size < 0
                || entry.size > limits::maxArchiveBytes)
                refuse(messages::entryTooLarge);
            unpacked += entry.size;
            if (unpacked > limits::maxUnpackedBytes)
                refuse(messages::unpackedTooLarge);
            if (!entry.isDirectory())
                m_byName.insert(entry.name, i);
        }
    }

    const Entry *find(const QString &name) const
    {
        const auto it = m_byName.constFind(name);
        return it == m_byName.constEnd() ? nullptr : &m_entries[it.value()];
    }

    // Decompresses `entry` into `sink`, then checks its size and CRC-32. Refuses, before
    // reading any data, an entry whose data lies outside the entries' part of the file,
    // shares bytes with another entry, or declares more than its compressed bytes can
    // hold.
    void decompress(const Entry &entry, _CheckedOutput &sink, const QString &target)
    {
        if (entry.overlapping || entry.compressedSize > m_bounds.offset - entry.dataOffset)
            refuse(messages::corrupt);
        if (entry.method == 0) {
            if (entry.compressedSize != entry.size)
                refuse(messages::corrupt);
        } else if (entry.method == Z_DEFLATED) {
            if (entry.size > entry.compressedSize * limits::maxDeflateRatio + 258)
                refuse(messages::corrupt);
        } else {
            refuse(messages::corrupt);
        }

        char *in = m_in.get();
        char *out = m_out.get();
        qint64 position = entry.dataOffset;
        qint64 remaining = entry.compressedSize;
        const auto put = [&](const char *data, qint64 size) {
            if (!sink.writeBytes(data, size)) {
                if (sink.refusal() && !sink.refusal()->isEmpty())
                    refuse(messages::overLimit);
                stageFailed(QStringLiteral("A file of the course could not be written"), target);
            }
        };
        if (entry.method == 0) {
            while (remaining > 0) {
                const qint64 size = std::min(kChunk, remaining);
                m_file.read(position, in, size);
                put(in, size);
                position += size;
                remaining -= size;
            }
        } else {
            ZStream z;
            if (inflateInit2(&z.stream, -MAX_WBITS) != Z_OK)
                refuse(messages::corrupt);
            z.open = true;
            for (;;) {
                if (z.stream.avail_in == 0 && remaining > 0) {
                    const qint64 size = std::min(kChunk, remaining);
                    m_file.read(position, in, size);
                    position += size;
                    remaining -= size;
                    z.stream.next_in = reinterpret_cast<Bytef *>(in);
                    z.stream.avail_in = uInt(size);
                }
                z.stream.next_out = reinterpret_cast<Bytef *>(out);
                z.stream.avail_out = uInt(kChunk);
                const int status = inflate(&z.stream, Z_NO_FLUSH);
                const qint64 produced = kChunk - qint64(z.stream.avail_out);
                if (produced > 0)
                    put(out, produced);
                if (status == Z_STREAM_END)
                    break;
                if (status == Z_BUF_ERROR && z.stream.avail_in == 0 && remaining == 0 && produced == 0)
                    refuse(messages::corrupt); // the stream ends before its end
                if (status != Z_OK && status != Z_BUF_ERROR)
                    refuse(messages::corrupt);
            }
        }
        if (!sink.flush())
            stageFailed(QStringLiteral("A file of the course could not be written"), target);
        if (sink.count() != entry.size || sink.crc() != entry.crc)
            refuse(messages::checksum);
    }

    QByteArray decodeChecked(const Entry &entry, qint64 limit)
    {
        QByteArray buffer;
        // Room for what the entry says, though never more than its bytes can inflate to.
        buffer.reserve(std::min({entry.size, limit, entry.compressedSize * limits::maxDeflateRatio + 258}));
        _CheckedOutput sink(&buffer, limit);
        decompress(entry, sink, QString());
        return buffer;
    }

    // A new file in the staging folder, never over an existing name or through a link.
    std::unique_ptr<QFile> createStaged(const QString &path)
    {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            stageFailed(QStringLiteral("A file of the course could not be created"), path);
        return file;
    }

    // Rules 12 to 15; the sanitised manifest.
    Json readManifest()
    {
        const Entry *entry = find(QString::fromUtf16(offline_course_archive::manifestEntry));
        if (!entry || entry->size > limits::maxJsonEntryBytes)
            refuse(messages::noManifest);
        const Json manifest = decodeJson(decodeChecked(*entry, limits::maxJsonEntryBytes));
        const std::optional<QString> format = textOf(member(manifest, "format"));
        const std::optional<qint64> version = integerOf(member(manifest, "formatVersion"));
        if (!manifest.is_object() || format != QString::fromUtf16(offline_course_archive::format) || !version
            || (*version != 1 && *version != 2))
            refuse(messages::unknownFormat);
        Json payload = sanitizeCourseExport(manifest);
        const Json *course = member(payload, "course");
        const std::optional<QString> fullname = course ? textOf(member(*course, "fullname")) : std::nullopt;
        const Json *sections = member(payload, "sections");
        if (!course || !course->is_object() || !integerOf(member(*course, "id")) || !fullname
            || fullname->trimmed().isEmpty() || !isList(sections) || qint64(sections->size()) > limits::maxSections)
            refuse(messages::badCourse);
        return payload;
    }

    struct Module {
        qint64 id = 0;
        qint64 instance = 0;
        Json modname;
        QSet<QString> fileIdentities;
    };

    // Rules 16 to 20, extracting the materials when there is a stage.
    void readCourse(CourseArchiveReading &reading)
    {
        qint64 moduleCount = 0;
        for (Json &section : reading.payload["sections"]) {
            const std::optional<qint64> sectionId = integerOf(member(section, "id"));
            if (!section.is_object() || !sectionId || !isList(member(section, "modules")))
                refuse(messages::badSection);
            for (Json &module : section["modules"]) {
                const std::optional<qint64> moduleId = integerOf(member(module, "id"));
                const std::optional<qint64> instance = integerOf(member(module, "instance"));
                if (!module.is_object() || !moduleId || !instance || !isList(member(module, "files"))
                    || m_modules.contains(*moduleId) || ++moduleCount > limits::maxModules)
                    refuse(messages::badModule);
                Module &accepted = m_modules[*moduleId];
                accepted.id = *moduleId;
                accepted.instance = *instance;
                accepted.modname = valueOf(module, "modname");
                for (Json &record : module["files"])
                    readFileRecord(reading, record, accepted, *sectionId);
            }
        }
    }

    void readFileRecord(CourseArchiveReading &reading, Json &record, Module &module, qint64 sectionId)
    {
        if (!record.is_object())
            refuse(messages::badFileRecord);
        for (const char *key : {"filesize", "timecreated", "timemodified"}) {
            const Json *value = member(record, key);
            if (!value || value->is_null()) {
                record[key] = 0;
                continue;
            }
            const std::optional<qint64> number = integerOf(value);
            if (!number || *number < 0)
                refuse(messages::badFileNumbers);
        }
        const std::optional<QString> type = textOf(member(record, "type"));
        const bool downloadable = isTrue(member(record, "downloadable"));
        if (type == u"file" && downloadable)
            ++reading.totalFiles;
        if (const std::optional<QString> identity = textOf(member(record, "fileIdentity")))
            module.fileIdentities.insert(*identity);
        const std::optional<QString> archivePath = textOf(member(record, "archivePath"));
        if (!isTrue(member(record, "availableOffline"))) {
            if (archivePath)
                m_named.insert(*archivePath);
            return;
        }
        if (type != u"file" || !downloadable || !archivePath || m_named.contains(*archivePath))
            refuse(messages::badMaterialLink);
        m_named.insert(*archivePath);
        if (!_validateArchivePath(*archivePath))
            refuse(messages::unsafePath);
        const Entry *entry = find(*archivePath);
        const qint64 declared = integerOf(member(record, "filesize")).value_or(0);
        if (!entry || (declared != 0 && entry->size != declared))
            refuse(messages::missingMaterial);
        record["filesize"] = entry->size;

        const qint64 n = reading.files.size();
        const QString filename = textOf(member(record, "filename")).value_or(QStringLiteral("file"));
        const QString localName = QString::number(n) + u'_' + buildOfflineFileName(n, filename, module.id, sectionId, 0);
        reading.files.append({*archivePath, localName});
        if (m_request.stage) {
            const QString path = joinPath(*m_request.stage, localName);
            std::unique_ptr<QFile> file = createStaged(path);
            _CheckedOutput sink(file.get(), entry->size);
            decompress(*entry, sink, path);
        }
        reading.unpackedBytes += entry->size;
    }

    // Rule 30: every object with a "fileIdentity" names one of the module's files.
    static void checkFiles(const Json &value, const QSet<QString> &identities)
    {
        if (value.is_array()) {
            for (const Json &item : value)
                checkFiles(item, identities);
        } else if (value.is_object()) {
            if (const Json *identity = member(value, "fileIdentity")) {
                const std::optional<QString> text = textOf(identity);
                if (!text || !identities.contains(*text))
                    refuse(messages::foreignAttachment);
            }
            for (const auto &[key, item] : value.items())
                checkFiles(item, identities);
        }
    }

    // Rules 21 to 30, writing each activity when there is a stage.
    void readActivities(CourseArchiveReading &reading)
    {
        const Json *activities = member(reading.payload, "activities");
        if (!activities || activities->is_null())
            return;
        if (!activities->is_array())
            refuse(messages::badActivity);
        QSet<qint64> seenModules;
        qint64 fragmentBytes = 0;
        for (const Json &item : *activities) {
            const std::optional<qint64> moduleId = integerOf(member(item, "moduleId"));
            const Json *fragments = member(item, "fragments");
            if (!item.is_object() || !isList(fragments) || !moduleId)
                refuse(messages::badActivity);
            const auto moduleAt = m_modules.constFind(*moduleId);
            const std::optional<qint64> instance = integerOf(member(item, "instance"));
            if (moduleAt == m_modules.constEnd() || instance != moduleAt->instance
                || valueOf(item, "kind") != moduleAt->modname || seenModules.contains(*moduleId))
                refuse(messages::foreignActivity);
            seenModules.insert(*moduleId);
            const Module &module = *moduleAt;
            static const QSet<QString> states{QStringLiteral("complete"), QStringLiteral("partial"),
                                              QStringLiteral("unavailable"), QStringLiteral("unsupported")};
            const std::optional<QString> state = textOf(member(item, "state"));
            if (!state || !states.contains(*state) || fragments->empty())
                refuse(messages::unknownActivityState);

            const QString prefix = QStringLiteral("activities/") + QString::number(module.id) + u'/';
            QList<Json> data;
            for (const Json &fragmentName : *fragments) {
                const std::optional<QString> name = textOf(&fragmentName);
                if (!name || !name->startsWith(prefix) || m_named.contains(*name))
                    refuse(messages::badFragmentLink);
                m_named.insert(*name);
                if (!_validateArchivePath(*name))
                    refuse(messages::unsafePath);
                const Entry *entry = find(*name);
                if (!entry || entry->size > limits::maxJsonEntryBytes)
                    refuse(messages::missingFragment);
                fragmentBytes += entry->size;
                if (fragmentBytes > limits::maxActivityTextBytes)
                    refuse(messages::activityTextTooLarge);
                Json fragment = decodeJson(decodeChecked(*entry, limits::maxJsonEntryBytes));
                const Json *fragmentData = member(fragment, "data");
                if (!fragment.is_object() || integerOf(member(fragment, "moduleId")) != module.id
                    || integerOf(member(fragment, "instance")) != module.instance
                    || valueOf(fragment, "kind") != module.modname || !fragmentData || !fragmentData->is_object())
                    refuse(messages::foreignFragment);
                if (const Json *discussions = member(*fragmentData, "discussions")) {
                    if (!discussions->is_array())
                        refuse(messages::badDiscussion);
                    for (const Json &discussion : *discussions) {
                        if (!discussion.is_object() || !integerOf(member(discussion, "discussion"))
                            || !isList(member(discussion, "posts")))
                            refuse(messages::badDiscussion);
                    }
                }
                data.append(std::move(fragment["data"]));
                reading.unpackedBytes += entry->size;
            }
            const QString kind = textOf(&module.modname).value_or(QString());
            Json merged = mergeActivityFragments(data, kind);
            data.clear();
            checkFiles(merged, module.fileIdentities);
            Json result = item;
            result["data"] = std::move(merged);
            result = sanitizeCourseExport(result);
            if (m_request.stage)
                writeActivity(module.id, result);
            reading.activities.append(std::move(result));
        }
    }

    void writeActivity(qint64 moduleId, const Json &activity)
    {
        const QString folder = joinPath(*m_request.stage, QStringLiteral("activities"));
        const QFileInfo info(folder);
        if (!info.exists() && !QDir().mkdir(folder))
            stageFailed(QStringLiteral("The activities folder could not be created"), folder);
        if (info.exists() && (info.isSymLink() || !info.isDir()))
            stageFailed(QStringLiteral("The activities folder is not a folder"), folder);
        const QString path = joinPath(folder, QString::number(moduleId) + QStringLiteral(".json"));
        std::unique_ptr<QFile> file = createStaged(path);
        const QByteArray bytes = json::dump(activity);
        if (file->write(bytes) != bytes.size() || !file->flush())
            stageFailed(QStringLiteral("An activity of the course could not be written"), path);
    }

    ArchiveFile &m_file;
    const CourseArchiveRequest &m_request;
    DirectoryBounds m_bounds;
    std::vector<Entry> m_entries;
    QHash<QString, std::size_t> m_byName;
    QHash<qint64, Module> m_modules;
    QSet<QString> m_named; // entry names taken by a file record or a fragment
    // The decompression's buffers, shared by every entry.
    std::unique_ptr<char[]> m_in{new char[std::size_t(kChunk)]};
    std::unique_ptr<char[]> m_out{new char[std::size_t(kChunk)]};
};

// The lower-case hexadecimal SHA-256 of the whole open file; nothing when it cannot be
// read to its end.
std::optional<QString> digest(QFile &file, qint64 length)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 || !file.seek(0))
        return std::nullopt;
    // Sized to the file, left uninitialised: a small archive costs no megabyte of zeros.
    const qint64 chunk = std::max<qint64>(1, std::min(kHashChunk, length));
    const std::unique_ptr<char[]> buffer(new char[std::size_t(chunk)]);
    qint64 done = 0;
    while (done < length) {
        const qint64 got = file.read(buffer.get(), std::min(chunk, length - done));
        if (got <= 0 || EVP_DigestUpdate(context.get(), buffer.get(), std::size_t(got)) != 1)
            return std::nullopt;
        done += got;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), out.data(), &size) != 1)
        return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out.data()), int(size)).toHex());
}

CourseArchiveReadResult refused(const char16_t *message)
{
    return CourseArchiveReadResult::fail(OfflineCourseStorageException{QString::fromUtf16(message)});
}

} // namespace

CourseArchiveReadResult _readCourseArchive(const CourseArchiveRequest &request)
{
    QFile file(request.path);
    if (!file.open(QIODevice::ReadOnly))
        return CourseArchiveReadResult::fail(
            storage::StoreError::fileSystem(QStringLiteral("The archive could not be opened"), request.path));
    // 1. The length.
    const qint64 length = file.size();
    if (length > limits::maxArchiveBytes)
        return refused(messages::archiveTooLarge);
    // 2. The fingerprint, through the same handle; a file that grew or shrank meanwhile is
    // not the one hashed.
    const std::optional<QString> fingerprint = digest(file, length);
    if (!fingerprint)
        return CourseArchiveReadResult::fail(
            storage::StoreError::fileSystem(QStringLiteral("The archive could not be read"), request.path));
    if (file.size() != length || (request.expectedFingerprint && *request.expectedFingerprint != *fingerprint))
        return refused(messages::changed);
    // 3. Everything else under one guard.
    try {
        ArchiveFile archive(file, length);
        ArchiveReader reader(archive, request);
        return CourseArchiveReadResult::ok(reader.read(*fingerprint));
    } catch (const Refusal &refusal) {
        return refused(refusal.message);
    } catch (const StageFailure &failure) {
        return CourseArchiveReadResult::fail(failure.error);
    } catch (...) {
        return refused(messages::corrupt);
    }
}

} // namespace kelmor
