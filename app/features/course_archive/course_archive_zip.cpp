/*
 * Turns an open ZIP file into a checked list of entries and streams single entries out of it.
 * Container::open() must succeed first: it locates the central directory, reads each central and
 * local header, applies the name and size rules and marks entries whose bytes overlap.
 * decompress() then relies on those results, pushing stored or inflated bytes into a
 * _CheckedOutput that counts them, limits them and computes their CRC. Broken rules leave as a
 * thrown Refusal and failed writes as a StageFailure, while digest() reports trouble with an empty
 * optional.
 */
#include "features/course_archive/course_archive_zip.h"

#include <kelmor/engine/crypto.h>
#include <zlib.h>

#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <limits>

namespace kelmor {

namespace course_archive_zip {

namespace messages = course_archive_messages;
namespace limits = course_archive_limits;

namespace {

constexpr qint64 kChunk = 65536;
constexpr qint64 kHashChunk = 1 << 20;

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
// Sizes of the fixed parts of the records; names, extra fields and comments follow them and are
// measured from lengths stored inside.
constexpr qint64 kEndRecordBytes = 22;
constexpr qint64 kZip64LocatorBytes = 20;
constexpr qint64 kZip64EndBytes = 56;
constexpr qint64 kCentralBytes = 46;
constexpr qint64 kLocalBytes = 30;

// Assembled byte by byte, so the result depends neither on the machine's byte order nor on the
// alignment of the pointer.
quint16 le16(const uchar *p) { return quint16(p[0] | (p[1] << 8)); }
quint32 le32(const uchar *p) { return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24); }
quint64 le64(const uchar *p) { return quint64(le32(p)) | (quint64(le32(p + 4)) << 32); }
const uchar *bytesOf(const QByteArray &data, qint64 at = 0) { return reinterpret_cast<const uchar *>(data.constData()) + at; }

// Rules 3 to 6 on the end window.
DirectoryBounds checkDirectoryBounds(ArchiveFile &file)
{
    const qint64 window = std::min(file.length(), limits::endWindowBytes);
    const QByteArray tail = file.read(file.length() - window, window);
    const uchar *p = bytesOf(tail);
    qint64 at = -1;
    // Scans backwards for a record whose comment ends exactly at the end of the file, so a
    // signature that merely occurs inside a comment is normally passed over. Without a comment the
    // match is at window - 22. A file shorter than 22 bytes starts the loop below zero and ends as
    // noEndRecord.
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
    // Converts the position in the window to a position in the file; the directory has to end at
    // or before it.
    const qint64 endStart = file.length() - window + at;

    quint64 onDisk = le16(end + 8);
    quint64 total = le16(end + 10);
    quint64 size = le32(end + 12);
    quint64 offset = le32(end + 16);
    // A saturated field means the real value is in the ZIP64 end record. All four values are then
    // taken from there, including those that were not saturated here.
    if (total == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        // The locator sits directly before the end record, so fewer than 20 bytes in front of it
        // leave no room for one. This must precede the pointer subtraction, which would otherwise
        // step out of the window.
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
        // The record's own size field leaves out the signature and the field itself, 4 + 8 bytes,
        // so a 56-byte record says 44. Larger values are accepted, as the format lets the record
        // be extended.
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
    // The order matters: size is compared with endStart before the subtraction, which would wrap
    // in unsigned arithmetic. With endStart 978 and size 100 the offset may be at most 878.
    // Passing this also makes the signed casts below lossless.
    if (onDisk != total || total > quint64(limits::maxEntries) || size > quint64(limits::maxDirectoryBytes)
        || offset > signedMax || size > quint64(endStart) || offset > quint64(endStart) - size)
        refuse(messages::badDirectory);
    return {qint64(total), qint64(size), qint64(offset)};
}

// The ZIP64 extended information of a central header: the values that are saturated
// there, in their fixed order.
void readZip64Extra(const uchar *extra, qint64 length, Entry &entry, bool &diskInExtra, quint32 &disk)
{
    // Decided before anything is overwritten, because the block holds only the saturated values.
    // If size and offset are saturated but the compressed size is not, size is at byte 0 of the
    // block and offset at byte 8.
    const bool needSize = quint64(entry.size) == 0xFFFFFFFF;
    const bool needCompressed = quint64(entry.compressedSize) == 0xFFFFFFFF;
    const bool needOffset = quint64(entry.localOffset) == 0xFFFFFFFF;
    if (!needSize && !needCompressed && !needOffset && !diskInExtra)
        return;
    qint64 at = 0;
    // Walks the id and length blocks until the ZIP64 one. Other blocks are skipped, but their
    // lengths must still fit; reaching the end without the needed block is corrupt.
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
        // Two bounds checks per header: this one before the 46 fixed bytes are touched, the later
        // one once the three variable lengths are known.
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
    // A second pass visits the local headers, since the data position depends on the local name
    // and extra lengths, and the local extra field may differ from the central one. A header at
    // 100 with an 8-byte name and no extra puts the data at 138.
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
        // Stateless makes a sequence cut off at the end of the name an error instead of being kept
        // for a next call. The conversion runs when the result is assigned to the string, so
        // hasError() has to be asked afterwards.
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

// Frees the inflate state on every way out, which matters because refuse() and stageFailed() throw
// from the middle of the loop. `open` is set only after a successful init, so a failed one is not
// ended.
struct ZStream {
    z_stream stream{};
    bool open = false;
    ~ZStream()
    {
        if (open)
            inflateEnd(&stream);
    }
};


} // namespace

// Does not return; callers go on as if the condition they tested were false.
void refuse(const char16_t *message) { throw Refusal{message}; }
// A separate exception type keeps a failure to write the output apart from a fault in the archive.
void stageFailed(const QString &what, const QString &path)
{
    throw StageFailure{storage::StoreError::fileSystem(what, path)};
}

void ArchiveFile::read(qint64 offset, char *out, qint64 size)
{
    // Compares by subtraction so that a huge offset plus size cannot overflow. An offset equal to
    // the length passes only with size 0. A short read counts as corrupt too.
    if (offset < 0 || size < 0 || offset > m_length || size > m_length - offset)
        refuse(messages::corrupt);
    if (size == 0)
        return;
    if (!m_file.seek(offset) || m_file.read(out, size) != size)
        refuse(messages::corrupt);
}

QByteArray ArchiveFile::read(qint64 offset, qint64 size)
{
    // Checked before the allocation, so a size taken from a header cannot request more memory than
    // the file is long; the offset is checked by the other overload.
    if (size < 0 || size > m_length)
        refuse(messages::corrupt);
    QByteArray bytes(size, Qt::Uninitialized);
    read(offset, bytes.data(), size);
    return bytes;
}

// The steps depend on each other: the bounds locate the directory, and checkEntries() limits the
// compressed sizes before markOverlaps() adds them to offsets.
void Container::open()
{
    m_bounds = checkDirectoryBounds(m_file);
    m_entries = readDirectory(m_file, m_bounds);
    checkEntries();
    markOverlaps(m_entries);
}

// Rules 7 to 11.
void Container::checkEntries()
{
    if (qint64(m_entries.size()) > limits::maxEntries || m_bounds.size > limits::maxDirectoryBytes)
        refuse(messages::tooManyEntries);
    QSet<QString> seen;
    qint64 unpacked = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        // The last character of a directory's name is dropped first, as a closing slash would
        // leave an empty last piece, which the path check refuses.
        const QString checked = entry.isDirectory() ? entry.name.chopped(1) : entry.name;
        if (!_validateArchivePath(checked))
            refuse(messages::unsafePath);
        // Compared in lower case because "A.txt" and "a.txt" are one file on a case-insensitive
        // file system.
        const QString lower = entry.name.toLower();
        // The upper 16 bits hold the Unix mode when the archive was made on such a system; this
        // file type is a symbolic link.
        const bool link = ((entry.externalAttributes >> 16) & 0xF000) == 0xA000;
        const bool encrypted = (entry.flags & 1) || (entry.localFlags & 1);
        if (seen.contains(lower) || entry.centralName != entry.localName || link || encrypted)
            refuse(messages::duplicateOrLink);
        seen.insert(lower);
        if (entry.compressedSize < 0 || entry.compressedSize > m_file.length() || entry.size < 0
            || entry.size > limits::maxArchiveBytes)
            refuse(messages::entryTooLarge);
        // The sum cannot overflow: each size was limited just above, and the running total is
        // checked after every addition.
        unpacked += entry.size;
        if (unpacked > limits::maxUnpackedBytes)
            refuse(messages::unpackedTooLarge);
        // Directories are left out, so find() gives null for them. The stored index requires
        // m_entries to keep its order from here on.
        if (!entry.isDirectory())
            m_byName.insert(entry.name, i);
    }
}

// Exact, case-sensitive lookup. The pointer leads into m_entries and holds only while that vector
// is unchanged.
const Entry *Container::find(const QString &name) const
{
    const auto it = m_byName.constFind(name);
    return it == m_byName.constEnd() ? nullptr : &m_entries[it.value()];
}

// Streams one entry into the sink and verifies it at the end. Bytes reach the sink before the
// checksum is known, so whatever it received must be discarded if this throws. The sink must be
// fresh, as its count and CRC are compared with this entry's alone.
void Container::decompress(const Entry &entry, _CheckedOutput &sink, const QString &target)
{
    // The data must end before the central directory. With the directory at 500 and data at 138,
    // at most 362 compressed bytes fit; data starting beyond the directory gives a negative room
    // and is refused.
    if (entry.overlapping || entry.compressedSize > m_bounds.offset - entry.dataOffset)
        refuse(messages::corrupt);
    if (entry.method == 0) {
        if (entry.compressedSize != entry.size)
            refuse(messages::corrupt);
    } else if (entry.method == Z_DEFLATED) {
        // Turns away a declared size that the compressed bytes could not plausibly produce, before
        // any inflating is done.
        if (entry.size > entry.compressedSize * limits::maxDeflateRatio + 258)
            refuse(messages::corrupt);
    } else {
        refuse(messages::corrupt);
    }

    // Allocated on first use and reused by later calls, so one container can decompress only one
    // entry at a time.
    if (!m_in) {
        m_in.reset(new char[std::size_t(kChunk)]);
        m_out.reset(new char[std::size_t(kChunk)]);
    }
    char *in = m_in.get();
    char *out = m_out.get();
    qint64 position = entry.dataOffset;
    qint64 remaining = entry.compressedSize;
    const auto put = [&](const char *data, qint64 size) {
        if (!sink.writeBytes(data, size)) {
            // A refusal with text means the limit was exceeded, which is the archive's fault; an
            // empty one means the device did not take the bytes.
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
        // Negative window bits select raw deflate, since ZIP entries carry no zlib header or
        // trailer.
        if (inflateInit2(&z.stream, -MAX_WBITS) != Z_OK)
            refuse(messages::corrupt);
        z.open = true;
        for (;;) {
            // Refilled only once zlib has used up the input, because the read overwrites the
            // buffer that next_in points into.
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
            // Z_BUF_ERROR alone only means no progress was possible this round. It is final when
            // no input is left and nothing came out; without this test a truncated stream would
            // loop forever.
            if (status == Z_BUF_ERROR && z.stream.avail_in == 0 && remaining == 0 && produced == 0)
                refuse(messages::corrupt); // the stream ends before its end
            if (status != Z_OK && status != Z_BUF_ERROR)
                refuse(messages::corrupt);
        }
    }
    // Pushes buffered bytes out so that a late write error, such as a full disk, shows up here and
    // not after the entry was accepted.
    if (!sink.flush())
        stageFailed(QStringLiteral("A file of the course could not be written"), target);
    if (sink.count() != entry.size || sink.crc() != entry.crc)
        refuse(messages::checksum);
}

QByteArray Container::decodeChecked(const Entry &entry, qint64 limit)
{
    QByteArray buffer;
    // Room for what the entry says, though never more than its bytes can inflate to.
    buffer.reserve(std::min({entry.size, limit, entry.compressedSize * limits::maxDeflateRatio + 258}));
    _CheckedOutput sink(&buffer, limit);
    decompress(entry, sink, QString());
    return buffer;
}

// Hashes exactly the first `length` bytes. A file that has become shorter makes the read return 0
// and gives nullopt; a length of 0 skips the loop and gives the digest of empty input.
std::optional<QString> digest(QFile &file, qint64 length)
{
    engine::crypto::Sha256 hash;
    if (!file.seek(0))
        return std::nullopt;
    // Sized to the file, left uninitialised: a small archive costs no megabyte of zeros.
    const qint64 chunk = std::max<qint64>(1, std::min(kHashChunk, length));
    const std::unique_ptr<char[]> buffer(new char[std::size_t(chunk)]);
    qint64 done = 0;
    while (done < length) {
        const qint64 got = file.read(buffer.get(), std::min(chunk, length - done));
        if (got <= 0 || !hash.add(buffer.get(), std::size_t(got)))
            return std::nullopt;
        done += got;
    }
    const std::optional<QByteArray> sum = hash.result();
    if (!sum)
        return std::nullopt;
    return QString::fromLatin1(sum->toHex());
}

} // namespace course_archive_zip

_CheckedOutput::_CheckedOutput(QByteArray *buffer, qint64 limit) : m_buffer(buffer), m_limit(limit) {}
_CheckedOutput::_CheckedOutput(QIODevice *file, qint64 limit) : m_file(file), m_limit(limit) {}

// Takes a block whole or refuses it: with limit 10 and 8 bytes counted, 2 more pass, while 3 are
// refused and none of them written. CRC and count advance only after the block was accepted.
bool _CheckedOutput::writeBytes(const char *data, qint64 size)
{
    if (size < 0 || size > m_limit - m_count) {
        m_refusal = QString::fromUtf16(course_archive_messages::overLimit);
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
    // Only a QFile has a buffer to flush here; for a memory buffer or another device the cast
    // gives null and the call succeeds.
    if (auto *file = qobject_cast<QFile *>(m_file); file && !file->flush()) {
        m_refusal = QString();
        return false;
    }
    return true;
}

// Accepts only relative paths with forward slashes. "/a", "a//b", "a/../b" and "a/b." all fail,
// the last because Windows drops trailing dots and spaces, so two names could mean one file. The
// refused characters are ones Windows does not allow in file names.
bool _validateArchivePath(const QString &name)
{
    if (name.isEmpty() || name.size() > course_archive_limits::maxNameLength || name.startsWith(u'/') || name.contains(u'\\'))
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

} // namespace kelmor
