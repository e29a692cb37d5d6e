#pragma once

// The words of the assistant export: its sections, the states of a section's source, the
// failures of its operations, the connected cloud account, the protected store of its
// small records, the keys it builds, and the section record with the document text.

#include "core/async/serial_queue.h"
#include "core/auth/owner_id.h"
#include "core/auth/secure_store.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class SessionSnapshot;

// The sections of the document, in document order (also the screen's and the stored
// selection's).
enum class ExportSection { timetable, grades, moodleGrades, archive, deadlines, announcements };

// Every section, in document order.
const QList<ExportSection> &exportSections();
QString exportSectionTitle(ExportSection section);
QString exportSectionSubtitle(ExportSection section);
// The stored form: the value's name ("timetable", "moodleGrades" …).
QString exportSectionName(ExportSection section);
std::optional<ExportSection> exportSectionFromName(const QString &name);

// The state of one section's source.
enum class SourceStatus { verified, cached, disconnected, unsupported, failed, unknownSemester, noArchive };

QString sourceStatusName(SourceStatus status);

// Every failure of an export operation.
enum class ExportProblem {
    login,
    account,
    configuration,
    denied,
    network,
    uncertain,
    file,
    unsafe,
    tabs,
    structure,
    conflict,
    documentPending,
    documentRead,
    documentWrite,
    storage,
    source,
};

// The text the screen shows for the problem.
QString exportProblemMessage(ExportProblem problem);

// The connected cloud account.
struct DriveUser {
    QString permissionId; // satisfies validDriveId
    std::optional<QString> emailAddress; // only a text with "@"

    // Builds the account from the service's answer: an e-mail address without "@" is
    // dropped; the label falls back to the display name, then to "Google • " + id.
    static DriveUser make(QString permissionId, std::optional<QString> emailAddress,
                          std::optional<QString> displayName = std::nullopt);

    // The e-mail address, else the display name, else "Google • " + permissionId.
    QString label;

    bool operator==(const DriveUser &) const = default;
};

// Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes (64 characters).
QString digest(const QString &text);
// digest of the compact JSON array [owner id, owner key] of the snapshot.
QString ownerKey(const SessionSnapshot &snapshot);
// The same of an owner whose session has ended (its data being deleted).
QString ownerKeyOf(OwnerId owner);
// `count` random bytes.
using RandomBytesSource = std::function<QByteArray(int count)>;
// The operating system's secure random generator.
QByteArray systemRandomBytes(int count);
// 32 bytes of `source`, base64url without the trailing "=" (43 characters).
QString randomKey(const RandomBytesSource &source = systemRandomBytes);
// 1 to 200 ASCII letters, digits, "_" or "-".
bool validDriveId(const QString &text);

// The export's small records in the secure storage, each addressed by a hint; the key is
// "assistant_v1_" + digest(hint). Failures of the storage come back unchanged.
//
// Every record belongs to one owner (`ownerKey`): the connection ("connected_" + key),
// its bindings and the sources' load times. writeOwned lists the hint under the owner
// ("owned_" + key) before it writes, so that eraseOwner, run when the owner's data is
// deleted, removes them all.
class ProtectedExportStore {
public:
    explicit ProtectedExportStore(std::shared_ptr<SecureStore> store);

    static QString keyFor(const QString &hint);
    static QString connectedHint(const QString &ownerKey);
    static QString pairHint(const QString &ownerKey, const QString &permissionId);

    QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString hint);
    // A record of `ownerKey`'s.
    QCoro::Task<SecureStoreResult<>> writeOwned(QString ownerKey, QString hint, QString text);
    QCoro::Task<SecureStoreResult<>> remove(QString hint);
    // Removes every record of the owner: those listed under it, and the connection with
    // its binding and the timetable's load time, which may predate the list. Every
    // removal is tried; the first failure is answered.
    QCoro::Task<SecureStoreResult<>> eraseOwner(QString ownerKey);

private:
    std::shared_ptr<SecureStore> m_store;
    // The owners' lists change one at a time.
    async::SerialQueue m_lists;
};

// Over the application's secure storage.
extern const state::Provider<ProtectedExportStore> protectedExportStoreProvider;

// One collected section of the document.
struct SectionData {
    QStringList rows; // document lines; an empty text is a blank line
    QString period;
    std::optional<DateTime> loadedAt; // last successful load; nothing when unknown
    SourceStatus status = SourceStatus::failed;
    QStringList notes; // what was skipped, limits reached, caches used
    std::shared_ptr<const SectionData> exams;    // exam dates of a grades section
    std::shared_ptr<const SectionData> controls; // credits and checkpoints of the current grades

    bool partial() const { return !notes.isEmpty(); }
    bool incomplete() const;
    // The section's lines under `title`, its sub-sections after its own rows.
    QStringList describe(const QString &title) const;
};

using ExportSections = QMap<ExportSection, SectionData>;

// The same moment in UTC moved 3 hours on, so that its fields read as Moscow wall time.
DateTime inMoscow(const DateTime &time);
// "yyyy-MM-dd HH:mm МСК" of inMoscow(time).
QString moscowTime(const DateTime &time);
// "yyyy-MM-dd" of the time's own fields.
QString dateOnly(const DateTime &time);

// The document text of one run exported at `time`.
QString renderDocument(const ExportSections &sections, const DateTime &time);

} // namespace kelmor
