/*
 * Exports a saved course as a ZIP file that the import can read back. exportCourse holds the
 * course's lock around _exportCourse, which gathers the saved row, manifest and activities into an
 * ArchiveWorkOrder, tests it against the import limits and hands it to _encodeArchive on a worker
 * thread. The archive grows in a ".part" file and takes the target's place only after it has been
 * closed and measured. Materials stream through StoredDeflateFile, whose size formula also serves
 * the limit test made before writing. The session snapshot taken at the start is checked again
 * along the way, and the zip helpers rely on _encodeArchive having loaded the module first.
 */
#include "features/course_archive/offline_course_export.h"

#include "core/async/stale_session_exception.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "core/utils/file_paths.h"
#include "features/course_archive/shareable_activity.h"
#include "features/elearning/client/course_export_sanitizer.h"
#include "features/offline_courses/course_activity_snapshot.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_course_status.h"
#include "features/offline_courses/offline_course_policy.h"
#include "features/offline_courses/offline_course_service.h"
#include "features/offline_courses/offline_file_policy.h"
#include "zip_functions.h"

#include <kelmor/engine/on_demand_module.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <zlib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QSet>

namespace kelmor {

namespace {

using ExportResult = OfflineCourseExportResult;

// Text entries compress well and are small. Materials are mostly compressed already:
// they go in as Deflate streams of stored blocks (below), which costs a copy instead of a
// compression and keeps the writer at the disk's speed.
constexpr zip_uint32_t kTextLevel = 6;
constexpr zip_uint32_t kMaterialLevel = 1; // not used on stored blocks; libzip wants one
// libzip's functions from the zip module, loaded by the first export (on its worker
// thread; a function-local static is made once): null when the module is missing.
const KelmorZipFunctions *loadedZipLibrary()
{
    // The result is kept for the life of the process, null included: a module that failed to load
    // is not tried again until the next start. Threads that arrive during the first call wait for
    // it.
    static const KelmorZipFunctions *const functions = []() -> const KelmorZipFunctions * {
        // Static too, so the module object stays alive as long as the function table taken from
        // it.
        static engine::OnDemandModule module(QStringLiteral("kelmor_zip"), kKelmorZipInterface);
        using Export = const KelmorZipFunctions *(*)();
        // The symbol comes back untyped, so `Export` has to agree with the signature the module
        // exports; a symbol that is not found is null and is not called.
        const auto get = reinterpret_cast<Export>(module.resolve(kKelmorZipFunctions));
        return get ? get() : nullptr;
    }();
    return functions;
}

// Only after _encodeArchive has found the module.
const KelmorZipFunctions &zipLibrary()
{
    return *loadedZipLibrary();
}

// The largest length a stored Deflate block can state, as its length field has 16 bits.
constexpr qint64 kStoredBlock = 65535;
constexpr qint64 kReadChunk = 1 << 20;

// The stored Deflate blocks of a material of `size` bytes: an empty one has one, empty.
qint64 storedBlocks(qint64 size)
{
    // Rounds up: 65535 bytes take one block, 65536 take two.
    return size == 0 ? 1 : (size + kStoredBlock - 1) / kStoredBlock;
}

// An import limit as the user reads it: whole mebibytes as "512 МБ".
QString importLimitText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1048576;
    // 536870912 is 512 whole mebibytes and gives "512 МБ"; 1500000 is no multiple and goes to
    // _formatBytes.
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QString::number(bytes / mebibyte) + QStringLiteral(" МБ");
    return OfflineCourseService::_formatBytes(bytes);
}

// Two kinds of failure share the result: a text meant for the user here, and a storage error
// passed on as it is in exportStoreFailed.
ExportResult exportRefused(const char16_t *message)
{
    return ExportResult::fail(OfflineCourseExportException{QString::fromUtf16(message)});
}

ExportResult exportStoreFailed(storage::StoreError error) { return ExportResult::fail(std::move(error)); }

Json exportText(const QString &value) { return Json(json::toStd(value)); }
// An absent value becomes JSON null and not an empty text, so the key stays in the manifest and
// "unknown" remains distinct from "empty".
Json exportOptionalText(const std::optional<QString> &value) { return value ? exportText(*value) : Json(); }
Json exportIsoOrNull(const std::optional<DateTime> &value) { return value ? exportText(value->toIso8601String()) : Json(); }

// Gives a reference into `object` or to one shared null, so it must not outlive or follow a change
// of `object`. Chained lookups on a missing record end in null.
const Json &exportMember(const Json &object, const char *key)
{
    static const Json null;
    if (!object.is_object())
        return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// Copies the text at once, since libzip owns the string and frees it with the archive; call it
// before zip_discard.
QString zipErrorText(zip_t *archive)
{
    return QString::fromUtf8(zipLibrary().zip_strerror(archive));
}

// Points at the caller's function without owning it, so that function has to live until zip_close
// has returned.
struct ProgressState {
    const std::function<void(double)> *onProgress;
};

// Called from inside zip_close, on the thread that closes the archive. The last test covers an
// empty std::function, which is what an export without a listener passes.
void reportProgress(zip_t *, double fraction, void *state)
{
    const auto *progress = static_cast<ProgressState *>(state);
    if (progress && progress->onProgress && *progress->onProgress)
        (*progress->onProgress)(fraction);
}

// Takes charge of `source` whatever the outcome: after a successful add libzip owns it, and after
// a failed one it is freed here. The text returned is the reason for a failure; nothing means
// success.
std::optional<QString> addArchiveEntry(zip_t *archive, const QString &name, zip_source_t *source, zip_uint32_t level)
{
    // A null source means the call that made it failed, and its error stands in `archive`.
    if (!source)
        return zipErrorText(archive);
    const zip_int64_t index = zipLibrary().zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // Only a failed add leaves the source with the caller. Freeing it also deletes a
        // StoredDeflateFile through its free command. A failure in the next step must not free it,
        // as libzip owns it by then.
        zipLibrary().zip_source_free(source);
        return zipErrorText(archive);
    }
    // The method set here is the one a material's stat reports, which is what lets libzip copy
    // that stream as it is; the texts are compressed at `level`.
    if (zipLibrary().zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, level) < 0)
        return zipErrorText(archive);
    return std::nullopt;
}

std::optional<QString> addArchiveText(zip_t *archive, const QString &name, const QByteArray &bytes)
{
    // The final 0 tells libzip not to free the buffer. It does not copy it either and reads it
    // during zip_close, so `bytes` has to stay alive and unchanged until then; the texts of the
    // work order do.
    return addArchiveEntry(archive, name, zipLibrary().zip_source_buffer(archive, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0),
                    kTextLevel);
}

// A saved file handed to libzip as an already compressed Deflate stream of stored blocks
// (each a 5-byte header and up to 65535 bytes as they are), with its sizes known ahead
// and its CRC-32 computed while it streams, so libzip copies it and writes the CRC into
// the header afterwards. A file that changes size while it is read fails the entry.
class StoredDeflateFile {
public:
    // Size and time are taken when the entry is added, and libzip is told the sizes from them; the
    // reading later holds the file to this size. The error object is set up first, since each
    // failing command writes into it.
    explicit StoredDeflateFile(QString path)
        : m_file(std::move(path))
    {
        zipLibrary().zip_error_init(&m_error);
        const QFileInfo info(m_file.fileName());
        m_size = info.size();
        m_mtime = static_cast<time_t>(info.lastModified().toSecsSinceEpoch());
    }
    ~StoredDeflateFile() { zipLibrary().zip_error_fini(&m_error); }

    static zip_int64_t callback(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<StoredDeflateFile *>(state)->handle(data, length, command);
    }

private:
    qint64 blocks() const { return storedBlocks(m_size); }

    // The contract of a libzip source: return −1 and keep the error for the ZIP_SOURCE_ERROR
    // command that asks for it. The 0 says that no system error number goes with it.
    zip_int64_t fail(int code)
    {
        zipLibrary().zip_error_set(&m_error, code, 0);
        return -1;
    }

    // libzip drives the source by commands. STAT may come before the reading and after it, so its
    // answer depends on m_finished, and OPEN resets the whole read state, so the file can be
    // streamed again from its start.
    zip_int64_t handle(void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            if (!m_file.open(QIODevice::ReadOnly))
                return fail(ZIP_ER_OPEN);
            m_read = 0;
            m_blockLeft = 0;
            // 5 means that no header byte is waiting. With m_blockLeft at 0 as well, the first
            // read builds the first header.
            m_headerSent = 5;
            m_blockStarted = false;
            m_finished = false;
            // The start value zlib defines, 0; for an empty file it is also the final CRC.
            m_crc = crc32(0L, Z_NULL, 0);
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char *>(data), static_cast<qint64>(length));
        case ZIP_SOURCE_CLOSE:
            m_file.close();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *stat = static_cast<zip_stat_t *>(data);
            zipLibrary().zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
            stat->size = static_cast<zip_uint64_t>(m_size);
            // Has to equal the number of bytes `read` will produce. A file of 70000 bytes makes
            // two blocks and so 70010 bytes; a change to the block layout must change
            // storedMaterialBytes with it.
            stat->comp_size = static_cast<zip_uint64_t>(storedMaterialBytes(m_size));
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->mtime = m_mtime;
            // Until the last block has gone out the CRC covers only a part of the file, so it is
            // declared only from then on.
            if (m_finished) {
                stat->valid |= ZIP_STAT_CRC;
                stat->crc = static_cast<zip_uint32_t>(m_crc);
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zipLibrary().zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_FREE:
            // libzip's last command. The object was made with new in storedDeflateSource and is
            // gone after this, so the return must not touch a member.
            delete this;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Seeking is not in the list, so libzip reads the stream forward only. The −1 ends the
            // variable argument list.
            return zipLibrary().zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return fail(ZIP_ER_OPNOTSUPP);
        }
    }

    // Fills libzip's buffer from one of three states kept between calls: header bytes waiting,
    // file bytes owed to the current block, or a new block to begin. A buffer may end inside a
    // header or a block, and the next call goes on from the members. Returns the bytes written,
    // which is 0 once the stream has ended, and −1 on failure.
    zip_int64_t read(char *out, qint64 length)
    {
        qint64 written = 0;
        while (written < length && !m_finished) {
            if (m_headerSent < 5) {
                // Sent one byte at a time so that a header can be split: with room for three
                // bytes, the other two open the next buffer.
                out[written++] = static_cast<char>(m_header[m_headerSent++]);
                continue;
            }
            if (m_blockLeft > 0) {
                // Bounded by the block, so that no byte of the next block is read before its
                // header has been sent.
                const qint64 want = std::min({m_blockLeft, length - written, kReadChunk});
                // A read may give less than asked; the loop comes back for the rest. Here 0 is an
                // error too, because m_blockLeft says that bytes are still owed.
                const qint64 got = m_file.read(out + written, want);
                if (got <= 0)
                    return fail(ZIP_ER_READ); // the file shrank or failed
                // Covers the file's bytes only: a ZIP entry's CRC is that of the unpacked data,
                // and the block headers belong to the packed form.
                m_crc = crc32(m_crc, reinterpret_cast<const Bytef *>(out + written), static_cast<uInt>(got));
                written += got;
                m_read += got;
                m_blockLeft -= got;
                continue;
            }
            // m_blockStarted tells an empty file at its beginning from one whose block has been
            // sent, since m_read equals m_size in both. Without it an empty file would give no
            // block at all, which is not a valid Deflate stream.
            if (m_read == m_size && m_blockStarted) {
                if (!m_file.atEnd())
                    return fail(ZIP_ER_READ); // the file grew
                m_finished = true;
                break;
            }
            // The next block's header.
            const qint64 blockSize = std::min(kStoredBlock, m_size - m_read);
            // For 70000 bytes the first block holds 65535 and is not the last; the second holds
            // 4465, and 65535 + 4465 reaches the size. For an empty file 0 + 0 equals 0, so its
            // one block is the last.
            const bool last = m_read + blockSize == m_size;
            // Bit 0 marks the final block and the two type bits are 0 for "stored"; the rest pads
            // to a whole byte. The length follows with its low byte first, then its complement:
            // 4465 is 0x1171, sent as 71 11 8E EE.
            m_header[0] = last ? 1 : 0;
            m_header[1] = static_cast<unsigned char>(blockSize & 0xff);
            m_header[2] = static_cast<unsigned char>((blockSize >> 8) & 0xff);
            m_header[3] = static_cast<unsigned char>(~blockSize & 0xff);
            m_header[4] = static_cast<unsigned char>((~blockSize >> 8) & 0xff);
            m_headerSent = 0;
            // The block's bytes are owed from here on, but the header goes out first because the
            // loop tests m_headerSent before m_blockLeft.
            m_blockLeft = blockSize;
            m_blockStarted = true;
        }
        return written;
    }

    QFile m_file;
    // The size at construction, not refreshed on open: the sizes given to libzip and the end of
    // the stream both depend on it.
    qint64 m_size = 0;
    time_t m_mtime = 0;
    qint64 m_read = 0;
    qint64 m_blockLeft = 0;
    unsigned char m_header[5] = {};
    // Header bytes already handed over, 0 to 5; 5 also stands for "none waiting".
    int m_headerSent = 5;
    bool m_blockStarted = false;
    bool m_finished = false;
    uLong m_crc = 0;
    zip_error_t m_error;
};

// Once the source exists, libzip owns `state` and deletes it through the free command. Without a
// source no such command comes, so it is deleted here.
zip_source_t *storedDeflateSource(zip_t *archive, const QString &path)
{
    auto *state = new StoredDeflateFile(path);
    zip_source_t *source = zipLibrary().zip_source_function(archive, &StoredDeflateFile::callback, state);
    if (!source)
        delete state;
    return source;
}

// Searches the whole tree, since attachments may sit at any depth. An identity counts only beside
// a "filename" that is a string, so an object with the identity alone is passed over.
void collectFileIdentities(const Json &value, QSet<QString> &identities)
{
    if (value.is_object()) {
        if (const Json &identity = exportMember(value, "fileIdentity"); identity.is_string() && exportMember(value, "filename").is_string())
            identities.insert(offlineJsonText(identity));
    }
    if (value.is_object() || value.is_array()) {
        for (const Json &item : value)
            collectFileIdentities(item, identities);
    }
}

} // namespace

// Blocks its thread, which is why the export calls it on a worker. Adding an entry only registers
// its source; libzip reads the files and writes the archive in zip_close, so `order` and the
// progress state have to last until then. Gives nothing on success; each failure goes through
// `failed`, which leaves no file at the path.
std::optional<storage::StoreError> _encodeArchive(const ArchiveWorkOrder &order, const std::function<void(double)> &onProgress)
{
    const auto failed = [&order](const QString &what) {
        QFile::remove(order.path);
        return storage::StoreError::fileSystem(QStringLiteral("The course archive could not be written: ") + what, order.path);
    };
    QFile::remove(order.path);
    if (!loadedZipLibrary())
        return failed(QStringLiteral("the zip module could not be loaded"));
    int code = 0;
    zip_t *archive = zipLibrary().zip_open(QFile::encodeName(order.path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        // With no archive there is no handle to ask for a text, so the code is put into an error
        // object of its own. Its text is copied before zip_error_fini releases it.
        zip_error_t error;
        zipLibrary().zip_error_init_with_code(&error, code);
        const QString message = QString::fromUtf8(zipLibrary().zip_error_strerror(&error));
        zipLibrary().zip_error_fini(&error);
        return failed(message);
    }
    std::optional<QString> problem;
    for (const ArchiveWorkOrder::Material &material : order.files) {
        // Tested here because the path is at hand for the message; the failing open inside
        // zip_close would give only libzip's general text.
        if (!QFileInfo(material.source).isFile()) {
            problem = QStringLiteral("missing material ") + material.source;
            break;
        }
        zip_source_t *source = storedDeflateSource(archive, material.source);
        problem = addArchiveEntry(archive, material.destination, source, kMaterialLevel);
        if (problem)
            break;
    }
    // From here each step runs only while `problem` is empty, so the first failure skips the rest
    // and its text is the one reported.
    for (qsizetype i = 0; !problem && i < order.activities.size(); ++i)
        problem = addArchiveText(archive, order.activities[i].path, order.activities[i].json);
    if (!problem)
        problem = addArchiveText(archive, QString::fromUtf16(offline_course_archive::manifestEntry), order.manifest);
    if (!problem)
        problem = addArchiveText(archive, QString::fromUtf16(offline_course_archive::readmeEntry), order.readme);
    if (!problem)
        problem = addArchiveText(archive, QString::fromUtf16(offline_course_archive::indexEntry), order.index);
    if (problem) {
        // Drops the archive without writing it, where zip_close would write out the entries added
        // so far. The handle goes before `failed` removes the file.
        zipLibrary().zip_discard(archive);
        return failed(*problem);
    }
    ProgressState progress{&onProgress};
    // 0.01 is the smallest advance between two reports, so about a hundred of them arrive. No
    // release function is given, since `progress` lives on this stack until the close has
    // returned.
    zipLibrary().zip_register_progress_callback_with_state(archive, 0.01, reportProgress, nullptr, &progress);
    // A failed close leaves the handle open: its error text is read first, then the handle is
    // discarded. After a successful close it no longer exists and must not be used.
    if (zipLibrary().zip_close(archive) < 0) {
        const QString message = zipErrorText(archive);
        zipLibrary().zip_discard(archive);
        return failed(message);
    }
    return std::nullopt;
}

// Exact, with 5 header bytes for each block: 0 gives 5, 65535 gives 65540 and 65536 gives 65546.
qint64 storedMaterialBytes(qint64 size)
{
    return size + 5 * storedBlocks(size);
}

// Serves both the sum of the materials before writing and the measured size of the finished file;
// the wording "не меньше" holds for either.
QString archiveTooLargeRefusal(qint64 bytes, const ArchiveImportLimits &limits)
{
    return QStringLiteral("Архив курса занял бы не меньше %1, а импорт принимает архивы не больше %2.")
        .arg(OfflineCourseService::_formatBytes(bytes), importLimitText(limits.archiveBytes));
}

// Works on sizes known beforehand, so a course that is too large costs no writing. The tests run
// in a fixed order and the first broken limit gives the text, even when several are broken.
// `materialSizes` are the recorded sizes of `order.files`; the section and module counts are
// passed in because the work order does not carry them. Nothing returned means no limit is broken.
std::optional<QString> archiveLimitRefusal(const ArchiveWorkOrder &order, const QList<qint64> &materialSizes,
                                           qint64 sections, qint64 modules, const ArchiveImportLimits &limits)
{
    QStringList names;
    for (const ArchiveWorkOrder::Material &material : order.files)
        names.append(material.destination);
    qint64 activityText = 0;
    for (const ArchiveFragment &fragment : order.activities) {
        names.append(fragment.path);
        activityText += fragment.json.size();
    }
    // The three fixed entries count towards the number of entries, the directory and the name
    // lengths as well.
    names << QString::fromUtf16(offline_course_archive::manifestEntry) << QString::fromUtf16(offline_course_archive::readmeEntry)
          << QString::fromUtf16(offline_course_archive::indexEntry);

    // Only the materials are summed, as their packed size is known exactly. How far the texts will
    // compress is not, so the finished file is measured again in _exportCourse.
    qint64 materials = 0;
    for (const qint64 size : materialSizes)
        materials += storedMaterialBytes(size);
    if (materials > limits.archiveBytes)
        return archiveTooLargeRefusal(materials, limits);
    // A central directory record is 46 bytes and the name at the least.
    qint64 directory = 0;
    // Names are counted in UTF-8 bytes, as the archive stores them: ten Cyrillic letters take 20
    // bytes and make a record of 66.
    for (const QString &name : names)
        directory += 46 + name.toUtf8().size();
    if (names.size() > limits.entries || directory > limits.directoryBytes)
        return QStringLiteral("В курсе слишком много файлов для одного архива: импорт принимает не больше %1 элементов.")
            .arg(limits.entries);
    // This limit is in UTF-16 units, unlike the byte count above, so the same ten letters count as
    // 10.
    for (const QString &name : names) {
        if (name.size() > limits.nameLength)
            return QStringLiteral("Путь «%1» в архиве курса длиннее %2 символов: импорт не примет такой архив.")
                .arg(name)
                .arg(limits.nameLength);
    }
    // The manifest, and the activity texts after it, are measured as they unpack and not by their
    // compressed size.
    if (order.manifest.size() > limits.manifestBytes)
        return QStringLiteral("Описание курса заняло бы %1, а импорт принимает не больше %2.")
            .arg(OfflineCourseService::_formatBytes(order.manifest.size()), importLimitText(limits.manifestBytes));
    if (activityText > limits.activityTextBytes)
        return QStringLiteral("Тексты активностей курса заняли бы %1, а импорт принимает не больше %2.")
            .arg(OfflineCourseService::_formatBytes(activityText), importLimitText(limits.activityTextBytes));
    if (sections > limits.sections || modules > limits.modules)
        return QStringLiteral("В курсе слишком много разделов или элементов для архива: разделов %1 (импорт принимает "
                              "до %2), элементов %3 (до %4).")
            .arg(sections)
            .arg(limits.sections)
            .arg(modules)
            .arg(limits.modules);
    return std::nullopt;
}

OfflineCourseExportService::OfflineCourseExportService(std::shared_ptr<OfflineCourseRepository> repository,
                                                       std::shared_ptr<SessionScope> scope, ArchiveImportLimits limits)
    : m_repository(std::move(repository))
    , m_scope(std::move(scope))
    , m_limits(limits)
{
}

// Indexes the manifest's modules by "<section id>:<module id>", such as "12:345", so that
// _exportCourse finds each one without a search. A record without either id is left out and later
// reads as null; when a key repeats, the later record stays. Without a manifest the index is empty
// and the export goes on from the saved row.
QHash<QString, Json> OfflineCourseExportService::_snapshotModules(const std::optional<OfflineCourseManifest> &manifest)
{
    QHash<QString, Json> modules;
    if (!manifest)
        return modules;
    for (const Json &section : manifest->sections) {
        const Json &sectionId = exportMember(section, "id");
        const Json &list = exportMember(section, "modules");
        if (sectionId.is_null() || !list.is_array())
            continue;
        for (const Json &module : list) {
            const Json &moduleId = exportMember(module, "id");
            if (module.is_object() && !moduleId.is_null())
                modules.insert(offlineJsonText(sectionId) + u':' + offlineJsonText(moduleId), module);
        }
    }
    return modules;
}

// Holds the course's lock for the whole export and gives it back on both ways out, by result and
// by exception. The snapshot comes first because its owner is part of the lock's key. The
// arguments are taken by value, since a coroutine can outlive what its caller passed.
QCoro::Task<OfflineCourseExportResult> OfflineCourseExportService::exportCourse(Course course,
                                                                                bool includePersonalLearningState,
                                                                                std::function<void(double)> onProgress)
{
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const OwnerId owner = snapshot.owner();
    const qint64 courseId = course.id;
    // A busy course is refused at once, without waiting. The lock belongs to someone else then, so
    // this way out must not release it.
    if (!OfflineCourseOperationLock::acquire(owner, courseId))
        co_return exportRefused(offline_course_busy_messages::exportArchive);
    try {
        QCoro::Task<ExportResult> work =
            _exportCourse(std::move(course), snapshot, includePersonalLearningState, std::move(onProgress));
        QCoro::Task<ExportResult> tracked = OfflineCourseOperationLock::track(owner, std::move(work));
        ExportResult result = co_await std::move(tracked);
        OfflineCourseOperationLock::release(owner, courseId);
        co_return result;
    } catch (...) {
        // A lock left behind would stand in the way of later work on this course. The exception
        // itself goes on unchanged.
        OfflineCourseOperationLock::release(owner, courseId);
        throw;
    }
}

// Expects the lock of exportCourse to be held. All the gathering runs on the calling thread; only
// the writing of the archive is waited for. Refusals made before the writing leave no part file,
// because the old one has been removed and no new one begun; after that, each failing path removes
// it.
QCoro::Task<OfflineCourseExportResult> OfflineCourseExportService::_exportCourse(Course course, SessionSnapshot snapshot,
                                                                                 bool includePersonalLearningState,
                                                                                 std::function<void(double)> onProgress)
{
    // Copied so that nothing after the wait depends on this service still being alive.
    const std::shared_ptr<SessionScope> scope = m_scope;
    const ArchiveImportLimits limits = m_limits;
    // 1. The saved row.
    storage::StoreResult<std::optional<OfflineCourse>> found = m_repository->getCourse(course.id);
    if (!found)
        co_return exportStoreFailed(found.error());
    // Comes before the test for a missing row, so that a change of session is not reported as a
    // course that was never saved.
    scope->ensureCurrent(snapshot);
    if (!found.value())
        co_return exportRefused(offline_course_export_messages::notSaved);
    const OfflineCourse row = *found.value();

    // 2. The saved manifest, when there is one.
    storage::StoreResult<std::optional<OfflineCourseManifest>> manifestRead =
        OfflineCourseManifestStore::read(course.id, snapshot.generation(), snapshot.owner());
    if (!manifestRead)
        co_return exportStoreFailed(manifestRead.error());
    // May be empty: the course is then exported from its row alone, with no grades or assignments
    // and with empty module descriptions.
    const std::optional<OfflineCourseManifest> saved = manifestRead.value();

    // 3. The target and its part file.
    storage::StoreResult<QString> exportsRoot = getOwnerCourseExportsDirectory(snapshot.owner(), true);
    if (!exportsRoot)
        co_return exportStoreFailed(exportsRoot.error());
    scope->ensureCurrent(snapshot);
    const QString folder = joinPath(joinPath(exportsRoot.value(), QString::number(course.id)), QStringLiteral("exports"));
    if (!QDir().mkpath(folder))
        co_return exportStoreFailed(storage::StoreError::fileSystem(QStringLiteral("The exports folder could not be created"), folder));
    // The name depends on the course's display name alone, so a new export replaces the earlier
    // one: "Физика: 1" gives "Физика_ 1-offline.zip".
    const QString target = joinPath(folder, _archiveSegment(course.displayName()) + QStringLiteral("-offline.zip"));
    // In the same folder as the target, so the final rename stays on one file system and copies
    // nothing.
    const QString part = target + QStringLiteral(".part");
    // An interrupted export may have left one behind.
    QFile::remove(part);

    try {
        // 4.–5. Walk the saved course.
        const QHash<QString, Json> snapshotModules = _snapshotModules(saved);
        // Collects what the worker will need, so that the writing uses no repository, store or
        // session.
        ArchiveWorkOrder order;
        order.path = part;
        ArchivePathSet used;
        Json sections = Json::array();
        Json structure = Json::array();
        Json activities = Json::array();
        Json externalLinks = Json::array();
        QList<qint64> materialSizes;
        qint64 moduleCount = 0;
        // Counts the downloadable records whether or not their file is on the device; compared
        // with the number of files added, it decides between "complete" and "partial".
        qint64 totalFiles = 0;
        for (qsizetype i = 0; i < row.sections.size(); ++i) {
            const OfflineCourseSection &section = row.sections[i];
            // Folder numbers start at 1: the second section, "Введение", gives
            // "course/02_Введение".
            const QString sectionFolder = QStringLiteral("course/") + _number(i + 1) + u'_' +
                                          _archiveSegment(section.name.value(), QStringLiteral("section"));
            Json sectionJson = {{"id", section.sectionId.value()},
                                {"name", exportText(section.name.value())},
                                {"summary", exportText(section.summary.value())},
                                {"visible", section.userVisible.value()},
                                {"modules", Json::array()}};
            // The section without its modules, repeated beside each module in `structure`. Its
            // "index" starts at 0, one below the number in the folder name.
            Json sectionHead = {{"index", i},
                                {"id", section.sectionId.value()},
                                {"name", exportText(section.name.value())},
                                {"summary", exportText(section.summary.value())},
                                {"visible", section.userVisible.value()}};
            for (qsizetype j = 0; j < section.modules.size(); ++j) {
                const OfflineModuleItem &module = section.modules[j];
                const qint64 moduleId = module.moduleId.value();
                ++moduleCount;

                // The saved activity, cleaned, and the attachments its cleaning removed.
                QSet<QString> excluded;
                storage::StoreResult<std::optional<CourseActivitySnapshot>> stored =
                    CourseActivityStore::read(snapshot, course.id, moduleId);
                // A failed read ends the export, while a module with no stored activity is normal
                // and only skips the block below.
                if (!stored)
                    co_return exportStoreFailed(stored.error());
                if (const std::optional<CourseActivitySnapshot> &activity = stored.value()) {
                    const Json shareable = shareableActivity(*activity, includePersonalLearningState);
                    if (activity->kind == u"forum") {
                        // The cleaned copy names every attachment it kept by the identity
                        // computed from the stored address; the others were in removed posts.
                        QSet<QString> kept;
                        collectFileIdentities(shareable, kept);
                        for (const ModuleContent &file : activity->files()) {
                            const QString identity = offlineRemoteFileIdentity(file);
                            if (!kept.contains(identity))
                                excluded.insert(identity);
                        }
                    }
                    // One fragment above the limit refuses the whole export, so no archive is
                    // written with an activity missing.
                    auto cut = activityFragments(shareable);
                    if (cut.isError())
                        co_return ExportResult::fail(OfflineCourseExportException{cut.error().message});
                    Json names = Json::array();
                    for (const ArchiveFragment &fragment : cut.value()) {
                        names.push_back(exportText(fragment.path));
                        order.activities.append(fragment);
                    }
                    Json item = activity->toJson(false);
                    // Listed in the order they were cut, which is the order the merge on import
                    // depends on.
                    item["fragments"] = std::move(names);
                    activities.push_back(std::move(item));
                }

                // The module's file records.
                const Json snapshotModule = snapshotModules.value(QString::number(section.sectionId.value()) + u':' +
                                                                  QString::number(moduleId));
                // A module whose name cleans to nothing takes its modname in the folder name.
                const QString moduleFolder = sectionFolder + u'/' + _number(j + 1) + u'_' +
                                             _archiveSegment(module.name.value(), module.modname.value());
                Json files = Json::array();
                for (const OfflineModuleContent &content : module.contents) {
                    const QString identity = storedOfflineFileIdentity(content);
                    if (excluded.contains(identity))
                        continue;
                    Json snapshotEntry;
                    // Row and snapshot are paired by file name and path; the first match is taken,
                    // and without one the record is built from the row alone. One branch of the
                    // conditional makes a temporary, so the whole expression yields a copy, which
                    // the loop keeps alive to its end.
                    for (const Json &entry : exportMember(snapshotModule, "contents").is_array()
                                                 ? exportMember(snapshotModule, "contents")
                                                 : Json::array()) {
                        if (entry.is_object() && exportMember(entry, "filename") == exportText(content.filename.value()) &&
                            exportMember(entry, "filepath") == exportText(content.filepath.value())) {
                            snapshotEntry = entry;
                            break;
                        }
                    }
                    const QString type = content.type.value();
                    // A file without an address could not have been downloaded, so it is listed
                    // but does not count towards `totalFiles`.
                    const bool downloadable = type == u"file" && !content.fileurl.value().isEmpty();
                    Json record = Json::object();
                    // The identity recorded in the snapshot goes first; the one computed from the
                    // row stands in when there is none.
                    record["fileIdentity"] = exportMember(snapshotEntry, "fileIdentity").is_string()
                                                 ? exportMember(snapshotEntry, "fileIdentity")
                                                 : exportText(identity);
                    record["type"] = exportText(type);
                    record["filename"] = exportText(content.filename.value());
                    record["filepath"] = exportText(content.filepath.value());
                    record["mimetype"] = exportText(content.mimetype.value());
                    record["filesize"] = content.filesize.value();
                    record["timecreated"] = content.timecreated.value();
                    record["timemodified"] = content.timemodified.value();
                    // Only a link gets a "url" key. A file's remote address is left out of its
                    // record, in line with "remoteFileUrlsIncluded" below.
                    if (type == u"url") {
                        record["url"] = exportText(content.fileurl.value());
                        if (!content.fileurl.value().isEmpty())
                            externalLinks.push_back({{"section", exportText(section.name.value())},
                                                     {"moduleId", moduleId},
                                                     {"module", exportText(module.name.value())},
                                                     {"url", exportText(content.fileurl.value())}});
                    }
                    // Turned true only together with an "archivePath", so a reader can count on
                    // the path whenever this is true.
                    record["availableOffline"] = false;
                    record["downloadable"] = downloadable;
                    if (!exportMember(snapshotEntry, "content").is_null())
                        record["content"] = exportMember(snapshotEntry, "content");
                    if (downloadable) {
                        ++totalFiles;
                        // Without a usable local file the record stays as unavailable and the
                        // export goes on, ending as "partial" instead of failing.
                        if (const std::optional<QString> source =
                                validOfflinePath(content.localPath, content.filesize.value())) {
                            scope->ensureCurrent(snapshot);
                            // Different names can clean to the same one: "a?.pdf" and "a*.pdf"
                            // both become "a_.pdf", and the second is stored as "a_ (2).pdf". The
                            // record must carry the name returned here, or it would point at the
                            // other file.
                            const QString destination = used._uniqueArchivePath(
                                moduleFolder + QStringLiteral("/files/") +
                                _archiveFilePath(content.filepath.value(), content.filename.value()));
                            order.files.append({*source, destination});
                            materialSizes.append(content.filesize.value());
                            record["availableOffline"] = true;
                            record["archivePath"] = exportText(destination);
                        }
                    }
                    files.push_back(std::move(record));
                }

                const Json &snapshotUrl = exportMember(snapshotModule, "url");
                const Json &description = exportMember(snapshotModule, "description");
                // The snapshot's address goes before the row's, and a missing description becomes
                // an empty text. "completionData" is written as null when the personal state is
                // left out, so the key is present either way.
                Json moduleJson = {
                    {"id", moduleId},
                    {"name", exportText(module.name.value())},
                    {"modname", exportText(module.modname.value())},
                    {"instance", module.instance.value()},
                    {"visible", module.userVisible.value()},
                    {"url", !snapshotUrl.is_null() ? snapshotUrl : exportOptionalText(module.url)},
                    {"description", description.is_null() ? Json("") : description},
                    {"completionData", includePersonalLearningState ? exportMember(snapshotModule, "completionData") : Json()},
                    {"files", files},
                };
                // Copies the module before the next line moves it away, so the two must stay in
                // this order.
                structure.push_back({{"section", sectionHead}, {"module", moduleJson}});
                sectionJson["modules"].push_back(std::move(moduleJson));
            }
            sections.push_back(std::move(sectionJson));
        }

        // 6. The manifest.
        const qint64 downloadedFiles = order.files.size();
        // The best time known is taken: the sender's export for an imported course, then the end
        // of the download, then its start, with the row's own time as the last resort. An imported
        // course passed on again thus keeps the time of its original snapshot.
        std::optional<DateTime> capturedAt = row.downloadedAt.value();
        if (saved) {
            if (saved->sourceExportedAt)
                capturedAt = saved->sourceExportedAt;
            else if (saved->completedAt)
                capturedAt = saved->completedAt;
            else if (saved->startedAt)
                capturedAt = saved->startedAt;
        }
        Json contacts = Json::array();
        if (row.contactsJson) {
            // Contacts that do not parse or are no list leave the array empty, and items that are
            // no objects are dropped; neither stops the export.
            if (const std::optional<Json> decoded = json::parse(*row.contactsJson); decoded && decoded->is_array()) {
                for (const Json &contact : *decoded) {
                    if (contact.is_object())
                        contacts.push_back(contact);
                }
            }
        }
        // An imported course has only a local id on this device, so the manifest carries the
        // sender's course id in its place.
        const bool imported = saved && saved->sourceCourseId;
        Json manifest = Json::object();
        manifest["format"] = exportText(QString::fromUtf16(offline_course_archive::format));
        manifest["formatVersion"] = offline_course_archive::formatVersion;
        manifest["exportedAt"] = exportText(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        manifest["capturedAt"] = exportIsoOrNull(capturedAt);
        manifest["course"] = {{"id", imported ? *saved->sourceCourseId : row.courseId.value()},
                              {"fullname", exportText(row.fullname.value())},
                              {"shortname", exportText(row.shortname.value())},
                              {"summary", exportText(row.summary.value())},
                              {"contacts", contacts}};
        // Tells the next reader that grades and progress belong to the first sender and have not
        // been confirmed by Moodle.
        if (imported)
            manifest["origin"] = {{"kind", "imported-snapshot"},
                                  {"sourceExportedAt", exportIsoOrNull(saved->sourceExportedAt)},
                                  {"learningStateOwner", "original-sender"},
                                  {"verifiedByMoodle", false}};
        // A course with no downloadable files is "complete" too, as 0 equals 0.
        manifest["sync"] = {{"state", downloadedFiles == totalFiles ? "complete" : "partial"},
                            {"downloadedFiles", downloadedFiles},
                            {"totalFiles", totalFiles},
                            {"lastCheckedAt", saved ? exportIsoOrNull(saved->lastCheckedAt) : Json()}};
        manifest["coverage"] = {{"percentageScope", "downloadable-moodle-files"},
                                {"externalResourcesDownloaded", false},
                                {"externalLinks", externalLinks}};
        manifest["structure"] = std::move(structure);
        manifest["sections"] = std::move(sections);
        manifest["activities"] = std::move(activities);
        Json grades = Json::array();
        Json assignments = Json::array();
        Json warnings = Json::array();
        if (saved) {
            if (includePersonalLearningState) {
                for (const Json &grade : saved->grades)
                    grades.push_back(grade);
            }
            // An assignment's text and due date are course material and stay in; only its progress
            // is personal and is set to null. The loop takes copies, so the saved manifest is not
            // changed.
            for (Json assignment : saved->assignments) {
                if (!includePersonalLearningState)
                    assignment["progress"] = nullptr;
                assignments.push_back(std::move(assignment));
            }
            for (const QString &warning : saved->learningStateWarnings)
                warnings.push_back(exportText(warning));
        }
        // Written even without a saved manifest, with a null time and empty lists, so a reader
        // finds the same keys in each archive.
        manifest["learningState"] = {{"capturedAt", saved ? exportIsoOrNull(saved->learningStateCheckedAt) : Json()},
                                     {"grades", grades},
                                     {"assignments", assignments},
                                     {"warnings", warnings}};
        manifest["privacy"] = {{"remoteFileUrlsIncluded", false},
                               {"personalLearningStateIncluded", includePersonalLearningState},
                               {"note", exportText(QString::fromUtf16(offline_course_archive::privacyNote))}};
        // The whole manifest is cleaned in one pass, and both the stored JSON and COURSE.md are
        // made from `cleaned`. Using `manifest` past this point would go round the sanitiser.
        const Json cleaned = sanitizeCourseExport(manifest);
        order.manifest = json::dumpIndented(cleaned);

        // 7. The texts, then the archive on a worker.
        scope->ensureCurrent(snapshot);
        // Takes the names straight from the row, which is why _readme runs the sanitiser itself.
        order.readme = _readme(row.fullname.value(), row.shortname.value(), downloadedFiles, totalFiles).toUtf8();
        order.index = _courseIndex(cleaned).toUtf8();

        // An archive that no import would accept is not written.
        if (const std::optional<QString> refusal =
                archiveLimitRefusal(order, materialSizes, row.sections.size(), moduleCount, limits))
            co_return ExportResult::fail(OfflineCourseExportException{*refusal});

        // Progress reaches the caller on its own thread, and never after the export ended.
        auto relay = std::make_shared<QObject>();
        // The worker gets only this raw pointer, while the owner stays in this coroutine.
        // Destroying a QObject also drops the calls still queued for it, which is how late reports
        // are stopped.
        QObject *relayTarget = relay.get();
        // Stays empty without a listener; reportProgress tests for that.
        std::function<void(double)> forward;
        if (onProgress) {
            // Runs on the worker and only posts an event, so the zip writing does not wait for the
            // listener. The function and the fraction are copied into the event.
            forward = [relayTarget, onProgress](double fraction) {
                QMetaObject::invokeMethod(relayTarget, [onProgress, fraction]() { onProgress(fraction); },
                                          Qt::QueuedConnection);
            };
        }
        // `order` is moved into the task and must not be read afterwards; what the later steps
        // need, `part` and `limits`, is kept outside it.
        QCoro::Task<std::optional<storage::StoreError>> writing =
            storage::runOffThread([order = std::move(order), forward]() { return _encodeArchive(order, forward); });
        // `relay` has to outlive this wait, since the worker posts to it until the writing ends.
        // On failure _encodeArchive has already removed the part file.
        std::optional<storage::StoreError> written = co_await std::move(writing);
        // Reports still queued from the worker go with the relay; the end is said here, so
        // the caller always sees the whole archive written.
        relay.reset();
        if (written)
            co_return exportStoreFailed(*written);
        // The headers and the texts come on top of the materials checked before.
        if (const qint64 archiveSize = QFileInfo(part).size(); archiveSize > limits.archiveBytes) {
            // The earlier archive has not been touched yet, so the user keeps it when the new one
            // is refused.
            QFile::remove(part);
            co_return ExportResult::fail(OfflineCourseExportException{archiveTooLargeRefusal(archiveSize, limits)});
        }
        // Means that the archive is written, not that the export succeeded: the replacement below
        // can still fail.
        if (onProgress)
            onProgress(1.0);

        // 8. The finished archive replaces the earlier one.
        scope->ensureCurrent(snapshot);
        // QFile::rename does not overwrite, so the earlier archive has to go first. When it cannot
        // be removed, it stays as it was and only the new part is dropped.
        if (QFile::exists(target) && !QFile::remove(target)) {
            QFile::remove(part);
            co_return exportStoreFailed(storage::StoreError::fileSystem(QStringLiteral("The earlier archive could not be replaced"), target));
        }
        // If this fails the earlier archive is already gone, and the part is removed so that no
        // unfinished name stays in the folder.
        if (!QFile::rename(part, target)) {
            QFile::remove(part);
            co_return exportStoreFailed(storage::StoreError::fileSystem(QStringLiteral("The archive could not be moved into place"), target));
        }
        co_return ExportResult::ok(target);
    } catch (...) {
        // Reached among others when the session check after the writing throws, with a finished
        // part on the disk.
        QFile::remove(part);
        throw;
    }
}

const state::Provider<OfflineCourseExportService> offlineCourseExportServiceProvider =
    state::sessionScoped(state::Provider<OfflineCourseExportService>{
        QStringLiteral("offlineCourseExportServiceProvider"),
        [](state::ProviderContainer &c) {
            // No limits are passed, so the constructor's default ones apply.
            return std::make_shared<OfflineCourseExportService>(c.read(offlineCourseRepositoryProvider),
                                                                c.read(sessionScopeProvider));
        },
    });

} // namespace kelmor
