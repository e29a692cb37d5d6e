#pragma once

// The values of the service centre (МФЦ) of the student cabinet: the catalogue of services,
// the student's applications, the dynamic form of a service and the fields of a draft.

#include "core/json/json.h"
#include "core/time/date_time.h"
#include "features/dmr/dmr_identity.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <variant>

namespace kelmor {

// One application type the student may file.
struct MfcService {
    QString id; // the type's "externalId"; may be empty
    QString name;
    QString category;

    bool operator==(const MfcService &) const = default;

    // {"id", "name", "category"}: one entry of the saved catalogue.
    Json toSavedJson() const;
    // An entry of the saved catalogue; a missing member reads as empty text.
    static MfcService fromSavedJson(const Json &object);
};

// One row of the student's applications.
struct MfcApplication {
    QString id; // may be empty
    QString number;
    QString categoryName;
    QString typeName;
    int status = 0;
    std::optional<DateTime> createdAt;
    std::optional<DateTime> statusDate;
    int notificationCount = 0;

    bool operator==(const MfcApplication &) const = default;

    static constexpr int readyStatus = 8;

    // An application object of the server's list, or of the saved copy. Nothing when
    // "status" or "notificationCount" holds something other than a number or null.
    static std::optional<MfcApplication> fromJson(const Json &object);
    // The saved copy's object, in the shape of the server's, so fromJson reads it back.
    Json toSavedJson() const;

    // The type's name, or "Заявка <number>" without one.
    QString title() const { return typeName.isEmpty() ? QString(QStringLiteral("Заявка ") + number) : typeName; }
    // "Черновик", "Отправлено", … or "Статус <code>".
    QString statusLabel() const { return statusLabelOf(status); }
    static QString statusLabelOf(int status);
};

struct MfcDictionaryValue {
    QString id; // sent when chosen
    QString name;

    bool operator==(const MfcDictionaryValue &) const = default;
};

// One field of a service's form.
struct MfcFormProperty {
    QString id;
    QString name;
    int propertyTypeEnum = 1;
    bool required = false;
    std::optional<QString> tooltip;
    QList<MfcDictionaryValue> dictValues;

    bool operator==(const MfcFormProperty &) const = default;
};

struct MfcForm {
    QString applicationConstructorId;
    QString name;
    QList<MfcFormProperty> properties;
    std::optional<QString> dictTypeReceiptId;

    bool operator==(const MfcForm &) const = default;

    // Some field has a type no draft may be saved with.
    bool hasUnfillableField() const;
};

// What a field type code means: whether the form may be saved with it, its type name in
// a draft, and how the form names it where it cannot be filled.
struct MfcFieldType {
    int code = 0;
    bool fillable = false;
    const char *draftTypeName = "string";
    const char *label = "неподдерживаемый";
};

// The entry of `code` in the one table of field types (codes 1 to 13; any other code is
// not fillable, "string", "неподдерживаемый").
MfcFieldType mfcFieldType(int code);

// What the student entered for one field: a text (text, number and date fields, the
// chosen id of a list), or the chosen ids of a field of several choices.
using MfcValue = std::variant<QString, QStringList>;
using MfcValues = std::map<QString, MfcValue>;

// A failure of the service centre's operations: the cabinet's own (its message is shown as
// it is), or one without a message of its own (a sign-in failure, an answer that could not
// be read), shown with the general message.
struct MfcFailure {
    std::optional<DmrApiException> api;
    QString detail; // for the log, never shown

    static MfcFailure of(const DmrFailure &failure);
    static MfcFailure refusal(const QString &message) { return {DmrApiException{message, std::nullopt, false}, {}}; }
    static MfcFailure reading(const QString &detail) { return {std::nullopt, detail}; }

    // The message for the student.
    QString message() const;
};

// The member `key` of an object, or null when it is absent or the value is no object.
const Json &mfcMember(const Json &value, const char *key);
// The text form of a member; `fallback` when it is absent or null.
QString mfcText(const Json &object, const char *key, const QString &fallback = {});

inline const QString kMfcGeneralFailure = QStringLiteral("Не удалось загрузить данные МФЦ.");

namespace mfc_reading {

// The offered services of the catalogue answer, in order: the types whose
// "displayInAddForm" is the boolean true, under the name of their category.
QList<MfcService> servicesFromCatalogue(const Json &answer);

// The form of `service` in the constructor answer; a reading failure for a value of the
// wrong kind. The answer must be an object.
std::optional<MfcForm> formFromConstructor(const Json &answer, const MfcService &service, QString *why = nullptr);

// The multipart fields of a draft of `form` filled with `values`, before the constructor
// and receipt ids: per filled field its constructor property id, type code, required
// flag and value(s), numbered per type name in form order.
QList<std::pair<QString, QString>> draftFields(const MfcForm &form, const MfcValues &values);

// Whether `id` may stand in a path: 1 to 100 Latin letters, digits, '_' or '-'.
bool isValidId(const QString &id);

} // namespace mfc_reading

} // namespace kelmor
