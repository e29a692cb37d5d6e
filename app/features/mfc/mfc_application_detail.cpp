/*
 * Turns the loosely typed JSON of an application into typed documents, people and approval steps.
 * For the approval sheet, approvalSteps() sorts the steps, chooses one current stage for the whole
 * sheet, resolves each role label and passes both to MfcApprovalStep::fromJson, which settles
 * state and texts. hasUnresolvedApprovalRoles() walks the same ordered steps with the same
 * precedence of role over signatories, so the two must change together. Members of an unexpected
 * type become empty texts, zeros or missing dates instead of failing the whole sheet.
 */
#include "features/mfc/mfc_application_detail.h"

#include "core/json/loose_values.h"
#include "features/mfc/mfc_models.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <algorithm>

namespace kelmor {

namespace {

// A text member trimmed; anything else is empty.
QString trimmedText(const Json &object, const char *key)
{
    const Json &value = mfcMember(object, key);
    return value.is_string() ? json::toQString(value.get_ref<const std::string &>()).trimmed() : QString();
}

// A number member cut to a whole one; 0 for anything else (the server sends numbers).
int wholeMember(const Json &object, const char *key)
{
    return int(json::truncatedInteger(mfcMember(object, key)).value_or(0));
}

// Nothing for a value that is not a text, so a missing date stays distinct from a real one and
// formats as an empty string.
std::optional<DateTime> dateOf(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return DateTime::tryParse(json::toQString(value.get_ref<const std::string &>()));
}

// Counts nothing but a boolean true as approval: a missing result, a number or the text "true"
// leaves the step unapproved.
bool approved(const Json &step)
{
    const Json &result = mfcMember(mfcMember(step, "completedApprovalStep"), "approvalResult");
    return result.is_boolean() && result.get<bool>();
}

QStringList signatoryIdsOf(const Json &step)
{
    QStringList ids;
    const Json &list = mfcMember(step, "dictSignatoryRoleIds");
    if (list.is_array())
        for (const Json &id : list)
            ids << json::textForm(id);
    return ids;
}

// The object elements of "approvalSettings" in stage order, equal stages in server order.
QList<const Json *> stepsInOrder(const Json &application)
{
    // The pointers point into `application`, so they hold only while that object lives and is not
    // modified.
    QList<const Json *> steps;
    const Json &settings = mfcMember(application, "approvalSettings");
    if (!settings.is_array())
        return steps;
    for (const Json &step : settings)
        if (step.is_object())
            steps << &step;
    // The sort must be stable to keep server order within a stage: stages 2, 1, 1 become 1, 1, 2
    // with the two first-stage steps in their received order. A step without a number counts as
    // stage 0 and comes first.
    std::stable_sort(steps.begin(), steps.end(), [](const Json *a, const Json *b) {
        return wholeMember(*a, "numberInApprovalSequence") < wholeMember(*b, "numberInApprovalSequence");
    });
    return steps;
}

} // namespace

// The id goes through textForm, so one that is not a text still becomes a string. The default name
// replaces a null name, not an empty one.
MfcDocument MfcDocument::fromServer(const Json &object)
{
    const Json &id = mfcMember(object, "externalId");
    const Json &name = mfcMember(object, "name");
    return {id.is_null() ? QString() : json::textForm(id),
            name.is_null() ? QStringLiteral("Документ") : json::textForm(name), wholeMember(object, "documentType")};
}

// Reads the keys toSaved() writes, which differ from the server's; a key changed in one has to
// change in the other. A default name given by fromServer() is saved like a real one.
MfcDocument MfcDocument::fromSaved(const Json &object)
{
    const Json &id = mfcMember(object, "id");
    const Json &name = mfcMember(object, "name");
    return {id.is_null() ? QString() : json::textForm(id),
            name.is_null() ? QStringLiteral("Документ") : json::textForm(name), wholeMember(object, "type")};
}

Json MfcDocument::toSaved() const
{
    return Json{{"id", json::toStd(id)}, {"name", json::toStd(name)}, {"type", type}};
}

QString toString(MfcApprovalState state)
{
    switch (state) {
    case MfcApprovalState::accepted:
        return QStringLiteral("MfcApprovalState.accepted");
    case MfcApprovalState::rejected:
        return QStringLiteral("MfcApprovalState.rejected");
    case MfcApprovalState::current:
        return QStringLiteral("MfcApprovalState.current");
    case MfcApprovalState::pending:
        break;
    }
    return QStringLiteral("MfcApprovalState.pending");
}

// The two sources name their fields differently, so `completed` must match the object passed: with
// the wrong flag the name and date come out empty, while the post is still read.
MfcApprovalPerson MfcApprovalPerson::fromJson(const Json &object, bool completed)
{
    MfcApprovalPerson person;
    person.post = trimmedText(object, "post");
    if (completed) {
        person.name = trimmedText(object, "personName");
        person.date = dateOf(mfcMember(object, "approvalDateTime"));
    } else {
        // Empty parts are skipped before joining, so a missing first name leaves one space between
        // last and middle name, not two.
        QStringList parts;
        for (const char *key : {"lastName", "firstName", "middleName"})
            if (const QString part = trimmedText(object, key); !part.isEmpty())
                parts << part;
        person.name = parts.join(QLatin1Char(' '));
        person.date = dateOf(mfcMember(object, "dateTime"));
    }
    return person;
}

// A completed step takes its state from its own result and ignores `isCurrent`; the flag matters
// only for a step not completed yet. A completed step without a true result therefore shows as
// rejected, even inside the current stage.
MfcApprovalStep MfcApprovalStep::fromJson(const Json &step, bool isCurrent, const QString &roleLabel)
{
    MfcApprovalStep out;
    out.sequence = wholeMember(step, "numberInApprovalSequence");
    out.roleLabel = roleLabel;
    const Json &executor = mfcMember(step, "isExecutor");
    out.isExecutor = executor.is_boolean() && executor.get<bool>();
    const Json &completed = mfcMember(step, "completedApprovalStep");
    if (completed.is_object()) {
        out.state = approved(step) ? MfcApprovalState::accepted : MfcApprovalState::rejected;
        out.completedBy = MfcApprovalPerson::fromJson(completed, true);
    } else {
        out.state = isCurrent ? MfcApprovalState::current : MfcApprovalState::pending;
    }
    if (const Json &inWork = mfcMember(step, "inWorkInfo"); inWork.is_object())
        out.inWorkBy = MfcApprovalPerson::fromJson(inWork);

    struct Text {
        const char *key;
        const char *fallback;
    };
    // Indexed by the numeric value of MfcApprovalState, so the rows must keep the order of its
    // enumerators: current is 2 and picks "onApprovalText". A new state needs its row at the same
    // position.
    static const Text texts[] = {{"yesText", "Согласовано"},
                                 {"noText", "Не согласовано"},
                                 {"onApprovalText", "На согласовании"},
                                 {"notMarkedText", "Ожидает согласования"}};
    const Text &text = texts[int(out.state)];
    out.statusText = trimmedText(step, text.key);
    // Covers a missing text as well as one of blanks alone, since trimmedText() reduces both to
    // empty.
    if (out.statusText.isEmpty())
        out.statusText = QString::fromUtf8(text.fallback);
    return out;
}

QList<MfcApprovalStep> MfcApplicationDetail::approvalSteps() const
{
    const QList<const Json *> steps = stepsInOrder(application);
    QList<MfcApprovalStep> out;
    if (steps.isEmpty())
        return out;
    const auto sequenceOf = [](const Json *step) { return wholeMember(*step, "numberInApprovalSequence"); };

    // Searches from the end of the sorted list, so this is the approved step of the highest stage,
    // even when an earlier stage still has open steps.
    const auto lastApproved =
        std::find_if(steps.rbegin(), steps.rend(), [](const Json *step) { return approved(*step); });
    const int candidate = sequenceOf(lastApproved == steps.rend() ? steps.first() : *lastApproved);
    std::optional<int> current = candidate;
    // A stage is done when each of its steps is approved. With stages 1 (approved), 2 (approved),
    // 2 (open), 3 (open), the candidate is 2 and stays current; once both steps of stage 2 are
    // approved, 3 becomes current. A rejected step also holds the stage.
    const bool stageDone = std::all_of(steps.begin(), steps.end(), [&](const Json *step) {
        return sequenceOf(step) != candidate || approved(*step);
    });
    if (stageDone) {
        // Looks for the next larger number present rather than adding one, so after stage 1 comes
        // stage 5 if nothing lies between. Without a later stage no step is current.
        const auto later =
            std::find_if(steps.begin(), steps.end(), [&](const Json *step) { return sequenceOf(step) > candidate; });
        if (later == steps.end())
            current.reset();
        else
            current = sequenceOf(*later);
    }

    for (const Json *step : steps) {
        QString label;
        // A role id takes precedence: signatory ids are not consulted even when that role's name
        // is unknown, and the default label is used instead.
        if (const QString roleId = trimmedText(*step, "dictRoleId"); !roleId.isEmpty()) {
            const auto it = roleNames.find(roleId);
            label = it == roleNames.end() ? QString() : it->second;
        } else {
            QStringList names;
            // Ids without a known name are left out, so the label may list just some of the
            // signatories.
            for (const QString &id : signatoryIdsOf(*step))
                if (const auto it = signatoryRoleNames.find(id); it != signatoryRoleNames.end())
                    names << it->second;
            label = names.join(QStringLiteral(", "));
        }
        if (label.isEmpty())
            label = kMfcDefaultRoleLabel;
        out << MfcApprovalStep::fromJson(*step, current && sequenceOf(step) == *current, label);
    }
    return out;
}

// A step with neither a role id nor signatory ids does not count as unresolved, although it shows
// the default label: there is no name to look up.
bool MfcApplicationDetail::hasUnresolvedApprovalRoles() const
{
    for (const Json *step : stepsInOrder(application)) {
        if (const QString roleId = trimmedText(*step, "dictRoleId"); !roleId.isEmpty()) {
            if (!roleNames.contains(roleId))
                return true;
            continue;
        }
        for (const QString &id : signatoryIdsOf(*step))
            if (!signatoryRoleNames.contains(id))
                return true;
    }
    return false;
}

MfcNames mfcRoleNames(const Json &value)
{
    MfcNames names;
    if (!value.is_object())
        return names;
    // An entry whose name is not a text is dropped, so its id later counts as unresolved instead
    // of showing an empty label.
    for (const auto &[key, name] : value.items())
        if (name.is_string())
            names[json::toQString(key)] = json::toQString(name.get_ref<const std::string &>());
    return names;
}

QString formatMfcDateTime(const DateTime &value)
{
    return value.toLocal().toQDateTime().toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
}

QString formatMfcDateTime(const Json &value)
{
    const std::optional<DateTime> date = dateOf(value);
    return date ? formatMfcDateTime(*date) : QString();
}

} // namespace kelmor
