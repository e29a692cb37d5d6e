#pragma once

// What the teacher's help screen shows and the support report says: a snapshot of what the
// application already knows about its connections, taken without any request. Nothing in
// it names a login, a person, a token, an address or study data.

#include "core/time/date_time.h"

#include <QString>

#include <optional>
#include <vector>

// Some tools (moc among them) still predefine the old GNU macro `linux`; the platform's
// value has that name.
#ifdef linux
#undef linux
#endif

namespace kelmor::teacher {

class TeacherRepository;

enum class TeacherDiagnosticUniversity { storedSession, expired, missing, unknown };
enum class TeacherDiagnosticMoodleIssue {
    none,
    notConnected,
    browserRequired,
    network,
    timeout,
    credentials,
    serviceUnavailable,
    contract,
    expired,
    unknown,
};
enum class TeacherDiagnosticEvidence { verifiedThisSession, stored, unknown, demo };
enum class TeacherDiagnosticCapabilityState { listed, unlisted, unknown };
enum class TeacherDiagnosticReadState { fresh, cached, mixed, unavailable, unknown };
enum class TeacherDiagnosticPlatform { windows, linux };

QString labelOf(TeacherDiagnosticUniversity value);
QString detailOf(TeacherDiagnosticUniversity value);
QString labelOf(TeacherDiagnosticMoodleIssue value);
QString detailOf(TeacherDiagnosticMoodleIssue value);
QString labelOf(TeacherDiagnosticEvidence value);
QString detailOf(TeacherDiagnosticEvidence value);
QString labelOf(TeacherDiagnosticCapabilityState value);
QString labelOf(TeacherDiagnosticReadState value);
QString detailOf(TeacherDiagnosticReadState value);
QString labelOf(TeacherDiagnosticPlatform value);

// The live repository's Moodle issue code: none gives `none`, an unlisted code `unknown`.
TeacherDiagnosticMoodleIssue moodleIssueFromCode(const std::optional<QString> &code);
// The platform this build runs on.
TeacherDiagnosticPlatform runningPlatform();

struct TeacherDiagnosticCapability {
    QString label;
    TeacherDiagnosticCapabilityState state = TeacherDiagnosticCapabilityState::unknown;
    bool operator==(const TeacherDiagnosticCapability &other) const = default;
};

struct TeacherDiagnosticSource {
    QString label;
    TeacherDiagnosticReadState state = TeacherDiagnosticReadState::unknown;
    bool lastReadFailed = false;
    bool operator==(const TeacherDiagnosticSource &other) const = default;
};

// What the reads of one source did in this session.
struct TeacherDiagnosticReads {
    bool cached = false;
    bool fresh = false;
    bool lastReadFailed = false;
    bool operator==(const TeacherDiagnosticReads &other) const = default;
};

class TeacherDiagnostics {
public:
    // `repository` is whatever the screen holds; `version` and `build` the application's
    // (empty when unknown); `now` the local time.
    static TeacherDiagnostics capture(TeacherRepository &repository, const QString &version, const QString &build,
                                      const DateTime &now, TeacherDiagnosticPlatform platform);
    // The version when it is a plain release, beta, alpha or internal number; else "неизвестна".
    static QString safeVersion(const QString &version);
    // Digits only, 1 to 9 of them; else "неизвестен".
    static QString safeBuild(const QString &build);
    // The state a source's reads give.
    static TeacherDiagnosticReadState readStateOf(const std::optional<TeacherDiagnosticReads> &reads);

    // The plain-text support report, format 1, 36 lines.
    QString reportText() const;

    const QString &version() const { return m_version; }
    const QString &build() const { return m_build; }
    const DateTime &generatedAt() const { return m_generatedAt; }
    TeacherDiagnosticPlatform platform() const { return m_platform; }
    bool demo() const { return m_demo; }
    TeacherDiagnosticUniversity university() const { return m_university; }
    bool moodleConnected() const { return m_moodleConnected; }
    TeacherDiagnosticMoodleIssue moodleIssue() const { return m_moodleIssue; }
    TeacherDiagnosticEvidence capabilityEvidence() const { return m_evidence; }
    const std::vector<TeacherDiagnosticCapability> &capabilities() const { return m_capabilities; }
    const std::vector<TeacherDiagnosticSource> &sources() const { return m_sources; }
    bool offline() const { return m_offline; }
    std::optional<int> pendingWrites() const { return m_pendingWrites; }
    bool hasStorageWarning() const { return m_hasStorageWarning; }

private:
    TeacherDiagnostics() = default;

    QString m_version;
    QString m_build;
    DateTime m_generatedAt;
    TeacherDiagnosticPlatform m_platform = TeacherDiagnosticPlatform::linux;
    bool m_demo = false;
    TeacherDiagnosticUniversity m_university = TeacherDiagnosticUniversity::unknown;
    bool m_moodleConnected = false;
    TeacherDiagnosticMoodleIssue m_moodleIssue = TeacherDiagnosticMoodleIssue::unknown;
    TeacherDiagnosticEvidence m_evidence = TeacherDiagnosticEvidence::unknown;
    std::vector<TeacherDiagnosticCapability> m_capabilities;
    std::vector<TeacherDiagnosticSource> m_sources;
    bool m_offline = false;
    std::optional<int> m_pendingWrites;
    bool m_hasStorageWarning = false;
};

} // namespace kelmor::teacher
