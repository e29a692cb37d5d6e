#pragma once

// ZIP archives crafted byte by byte for the archive reader's tests and corpus: every field
// of the headers and end records can be set to a value no honest writer would use.

#include <zlib.h>

#include <QByteArray>
#include <QList>

#include <optional>

namespace kelmor::testing {

struct ZipEntry {
    QByteArray name;
    QByteArray data;
    bool deflate = true;
    std::optional<QByteArray> localName;      // the local header's name, when it differs
    std::optional<quint32> crc;               // the recorded CRC-32, when not the data's
    std::optional<quint64> size;              // the recorded uncompressed size
    std::optional<quint64> compressedSize;    // the recorded compressed size
    std::optional<quint64> localOffset;       // the recorded local header offset
    std::optional<QByteArray> payload;        // the bytes stored, when not the data compressed
    quint16 flags = 0x0800;                   // UTF-8 names
    quint32 externalAttributes = 0;
    bool zip64Extra = false;                  // sizes and offset in a ZIP64 extra field
    bool writeLocal = true;                   // false: only a central record (shares data)
};

struct ZipOptions {
    qint64 leadingBytes = 0; // zeros before the first entry (offsets count them)
    QByteArray comment;
    QByteArray trailing; // bytes after the end record
    quint16 disk = 0;
    quint16 directoryDisk = 0;
    std::optional<quint64> entriesOnDisk;
    std::optional<quint64> totalEntries;
    std::optional<quint64> directorySize;
    std::optional<quint64> directoryOffset;
    bool zip64 = false; // a ZIP64 end record and locator; the end record saturated
    quint32 zip64Disk = 0;
    quint32 locatorDisks = 1;
    std::optional<quint64> zip64RecordOffset;
    bool omitLocator = false;
};

inline QByteArray rawDeflate(const QByteArray &data)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

inline void put16(QByteArray &out, quint64 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}
inline void put32(QByteArray &out, quint64 v)
{
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
inline void put64(QByteArray &out, quint64 v)
{
    put32(out, v & 0xFFFFFFFF);
    put32(out, v >> 32);
}

// The archive's bytes after `options.leadingBytes` zeros (which are not returned: write
// them as a hole in a sparse file).
inline QByteArray buildZip(const QList<ZipEntry> &entries, const ZipOptions &options = {})
{
    QByteArray body;
    QByteArray directory;
    quint64 lastOffset = 0;
    for (const ZipEntry &entry : entries) {
        const QByteArray stored = entry.payload ? *entry.payload : entry.deflate ? rawDeflate(entry.data) : entry.data;
        const quint32 crc = entry.crc ? *entry.crc
                                      : quint32(crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()),
                                                      uInt(entry.data.size())));
        const quint64 size = entry.size.value_or(quint64(entry.data.size()));
        const quint64 compressed = entry.compressedSize.value_or(quint64(stored.size()));
        quint64 offset = entry.writeLocal ? quint64(options.leadingBytes + body.size()) : lastOffset;
        if (entry.writeLocal) {
            lastOffset = offset;
            const QByteArray localName = entry.localName.value_or(entry.name);
            put32(body, 0x04034b50);
            put16(body, 20);
            put16(body, entry.flags);
            put16(body, entry.deflate ? 8 : 0);
            put16(body, 0);
            put16(body, 0);
            put32(body, crc);
            put32(body, std::min<quint64>(compressed, 0xFFFFFFFF));
            put32(body, std::min<quint64>(size, 0xFFFFFFFF));
            put16(body, localName.size());
            put16(body, 0);
            body.append(localName);
            body.append(stored);
        }
        offset = entry.localOffset.value_or(offset);
        QByteArray extra;
        if (entry.zip64Extra) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, size);
            put64(extra, compressed);
            put64(extra, offset);
        }
        put32(directory, 0x02014b50);
        put16(directory, 0x031E);
        put16(directory, 45);
        put16(directory, entry.flags);
        put16(directory, entry.deflate ? 8 : 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, crc);
        put32(directory, entry.zip64Extra ? 0xFFFFFFFF : compressed);
        put32(directory, entry.zip64Extra ? 0xFFFFFFFF : size);
        put16(directory, entry.name.size());
        put16(directory, extra.size());
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.externalAttributes);
        put32(directory, entry.zip64Extra ? 0xFFFFFFFF : offset);
        directory.append(entry.name);
        directory.append(extra);
    }
    const quint64 directoryOffset = options.directoryOffset.value_or(quint64(options.leadingBytes + body.size()));
    const quint64 directorySize = options.directorySize.value_or(quint64(directory.size()));
    const quint64 total = options.totalEntries.value_or(quint64(entries.size()));
    const quint64 onDisk = options.entriesOnDisk.value_or(total);
    QByteArray out = body + directory;
    if (options.zip64) {
        const quint64 recordOffset = options.zip64RecordOffset.value_or(quint64(options.leadingBytes + out.size()));
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, options.zip64Disk);
        put32(out, options.zip64Disk);
        put64(out, onDisk);
        put64(out, total);
        put64(out, directorySize);
        put64(out, directoryOffset);
        if (!options.omitLocator) {
            put32(out, 0x07064b50);
            put32(out, 0);
            put64(out, recordOffset);
            put32(out, options.locatorDisks);
        }
    }
    put32(out, 0x06054b50);
    put16(out, options.disk);
    put16(out, options.directoryDisk);
    put16(out, options.zip64 ? 0xFFFF : std::min<quint64>(onDisk, 0xFFFF));
    put16(out, options.zip64 ? 0xFFFF : std::min<quint64>(total, 0xFFFF));
    put32(out, options.zip64 ? 0xFFFFFFFF : std::min<quint64>(directorySize, 0xFFFFFFFF));
    put32(out, options.zip64 ? 0xFFFFFFFF : std::min<quint64>(directoryOffset, 0xFFFFFFFF));
    put16(out, options.comment.size());
    out.append(options.comment);
    out.append(options.trailing);
    return out;
}

} // namespace kelmor::testing
