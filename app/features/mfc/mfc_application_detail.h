#pragma once

// One service-centre application as the student sees it: the server's application object,
// its documents, the approval sheet derived from it, and the names of the approval roles.

#include "core/json/json.h"
#include "core/time/date_time.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace kelmor {

using MfcNames = std::map<QString, QString>;

struct MfcDocument {
    QString id; // may be empty
    QString name;
    int type = 0; // 0: a scan or generated file; otherwise printed (PDF preferred)

    bool operator==(const MfcDocument &) const = default;

    // A document object of the server ("externalId", "name", "documentType").
    static MfcDocument fromServer(const Json &object);
    // An entry of the saved copy ({"id", "name", "type"}), and back.
    static MfcDocument fromSaved(const Json &object);
    Json toSaved() const;
};

enum class MfcApprovalState { accepted, rejected, current, pending };

// "MfcApprovalState.accepted", …
QString toString(MfcApprovalState state);

struct MfcApprovalPerson {
    QString name;
    QString post;
    std::optional<DateTime> date;

    bool operator==(const MfcApprovalPerson &) const = default;

    // `completed`: a "completedApprovalStep" ("personName", "approvalDateTime"); otherwise
    // an "inWorkInfo" (the parts of the name, "dateTime").
    static MfcApprovalPerson fromJson(const Json &object, bool completed = false);
};

// One participant of the approval sheet.
struct MfcApprovalStep {
    int sequence = 0;
    QString roleLabel;
    QString statusText;
    MfcApprovalState state = MfcApprovalState::pending;
    bool isExecutor = false;
    std::optional<MfcApprovalPerson> completedBy;
    std::optional<MfcApprovalPerson> inWorkBy;

    bool operator==(const MfcApprovalStep &) const = default;

    static MfcApprovalStep fromJson(const Json &step, bool isCurrent, const QString &roleLabel);
};

inline const QString kMfcDefaultRoleLabel = QStringLiteral("Участник согласования");

struct MfcApplicationDetail {
    Json application = Json::object();
    QList<MfcDocument> documents;
    MfcNames roleNames;
    MfcNames signatoryRoleNames;

    // The participants by stage (equal stages in server order), each with its state: the
    // current stage is the one after the last approved step when that step's whole stage
    // is approved, else that step's stage (the first stage when nothing is approved yet).
    QList<MfcApprovalStep> approvalSteps() const;
    // Some participant names a role or signatory role whose name is not known.
    bool hasUnresolvedApprovalRoles() const;
};

// The id → name entries of `value` whose key and value are both texts.
MfcNames mfcRoleNames(const Json &value);

// A date-time, or a text of one, in local time as "dd.MM.yyyy, HH:mm"; empty otherwise.
QString formatMfcDateTime(const Json &value);
QString formatMfcDateTime(const DateTime &value);

} // namespace kelmor
