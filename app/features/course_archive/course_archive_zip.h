#pragma once

// The ZIP container under a course archive: the end record, the central directory and the
// local headers, the entries' names, sizes and overlaps, and the decompression of one
// entry with its size and CRC-32 checked. It knows nothing of courses; the course rules
// over its entries are course_archive_reader.h.
//
// Built from the standard library, zlib, libcrypto and QtCore only, so the fuzz build
// compiles it alone.

#include "core/storage/store_error.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

QT_FORWARD_DECLARE_CLASS(QFile)
QT_FORWARD_DECLARE_CLASS(QIODevice)

namespace kelmor {

// The refusals of the ZIP structure, the text of an OfflineCourseStorageException; the
// numbers are the order in which the reader applies its rules.
namespace course_archive_messages {
inline constexpr char16_t corrupt[] = u"Архив повреждён или содержит некорректные данные.";
inline constexpr char16_t unsafePath[] = u"Архив содержит небезопасный путь.";
inline constexpr char16_t overLimit[] = u"Распакованный файл превышает заявленный размер.";
inline constexpr char16_t checksum[] = u"Контрольная сумма или размер файла не совпадает.";
inline constexpr char16_t archiveTooLarge[] = u"Архив превышает допустимый размер 512 МБ.";            // 1
inline constexpr char16_t changed[] = u"Архив изменился после проверки. Выберите его заново.";       // 2
inline constexpr char16_t noEndRecord[] = u"Архив ZIP повреждён.";                                   // 3
inline constexpr char16_t multiDisk[] = u"Многотомные ZIP не поддерживаются.";                       // 4, 5
inline constexpr char16_t badZip64[] = u"Повреждённая структура ZIP64.";                             // 5
inline constexpr char16_t badDirectory[] = u"Слишком большая или некорректная структура ZIP.";       // 6
inline constexpr char16_t tooManyEntries[] = u"В архиве слишком много элементов.";                   // 7
inline constexpr char16_t duplicateOrLink[] = u"Архив содержит повторяющиеся пути, ссылки или зашифрованные файлы."; // 9
inline constexpr char16_t entryTooLarge[] = u"Файл в архиве превышает допустимый размер 512 МБ.";    // 10
inline constexpr char16_t unpackedTooLarge[] = u"Распакованный курс превышает допустимый размер 2 ГБ."; // 11
} // namespace course_archive_messages

namespace course_archive_limits {
inline constexpr qint64 maxArchiveBytes = 536870912;      // 512 MiB, the file and any one entry
inline constexpr qint64 maxEntries = 20000;
inline constexpr qint64 maxDirectoryBytes = 16777216;     // 16 MiB
inline constexpr qint64 maxUnpackedBytes = 2147483648;    // 2 GiB, all entries together
inline constexpr qint64 maxNameLength = 1024;
// The end record with the longest comment.
inline constexpr qint64 endWindowBytes = 65557;
// Deflate cannot expand its input by more than this factor (a 258-byte match in 2 bits).
inline constexpr qint64 maxDeflateRatio = 1032;
} // namespace course_archive_limits

// The path rule: 1 to 1024 characters, no leading "/", no "\", and every piece between "/"
// non-empty, not "." or "..", free of U+0000…U+001F and : < > " | ? *, not ending in "."
// or " ".
bool _validateArchivePath(const QString &name);

// The sink an entry is decompressed into: counts the bytes and their CRC-32, refuses
// (`overLimit`) a write that would take the count above the limit before writing any of it,
// and hands the rest to a memory buffer or a file.
class _CheckedOutput {
public:
    _CheckedOutput(QByteArray *buffer, qint64 limit);
    _CheckedOutput(QIODevice *file, qint64 limit);

    // False (and nothing written) when the bytes would pass the limit or the file refused
    // them; `refusal` then says which.
    bool writeBytes(const char *data, qint64 size);
    bool writeByte(char byte) { return writeBytes(&byte, 1); }
    bool flush();

    qint64 count() const { return m_count; }
    std::uint32_t crc() const { return m_crc; }
    // Set when a write failed: `overLimit`, or empty for a failing file.
    std::optional<QString> refusal() const { return m_refusal; }

private:
    QByteArray *m_buffer = nullptr;
    QIODevice *m_file = nullptr;
    qint64 m_limit = 0;
    qint64 m_count = 0;
    std::uint32_t m_crc = 0;
    std::optional<QString> m_refusal;
};

namespace course_archive_zip {

// A rule broken: the reading stops with this message.
struct Refusal {
    const char16_t *message;
};
// The staging folder refused a write: the device's failure, not the archive's.
struct StageFailure {
    storage::StoreError error;
};

[[noreturn]] void refuse(const char16_t *message);
[[noreturn]] void stageFailed(const QString &what, const QString &path);

// One open archive file, read at offsets; every read lies inside the file.
class ArchiveFile {
public:
    ArchiveFile(QFile &file, qint64 length) : m_file(file), m_length(length) {}

    qint64 length() const { return m_length; }

    void read(qint64 offset, char *out, qint64 size);
    QByteArray read(qint64 offset, qint64 size);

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

// The entries of one archive. Every failure throws a Refusal (or a StageFailure when a
// sink's file refuses a write); the caller catches them.
class Container {
public:
    explicit Container(ArchiveFile &file) : m_file(file) {}

    // Rules 3 to 11: the end record and its bounds, the central directory and the local
    // headers, then every entry's name, kind and sizes; marks the entries that overlap.
    void open();

    // The file entry of that exact name, or nothing.
    const Entry *find(const QString &name) const;

    // Decompresses `entry` into `sink`, then checks its size and CRC-32. Refuses, before
    // reading any data, an entry whose data lies outside the entries' part of the file,
    // shares bytes with another entry, or declares more than its compressed bytes can
    // hold. `target` names the sink's file in a StageFailure.
    void decompress(const Entry &entry, _CheckedOutput &sink, const QString &target);
    // The entry's bytes in memory, at most `limit` of them.
    QByteArray decodeChecked(const Entry &entry, qint64 limit);

private:
    void checkEntries();

    ArchiveFile &m_file;
    DirectoryBounds m_bounds;
    std::vector<Entry> m_entries;
    QHash<QString, std::size_t> m_byName;
    std::unique_ptr<char[]> m_in;
    std::unique_ptr<char[]> m_out;
};

// The lower-case hexadecimal SHA-256 of the whole open file; nothing when it cannot be
// read to its end.
std::optional<QString> digest(QFile &file, qint64 length);

} // namespace course_archive_zip

} // namespace kelmor
