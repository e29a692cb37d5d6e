/*
 * Turns the service centre's loosely typed JSON into plain values, and those values back into JSON
 * or draft fields. The readers rest on mfcMember, which answers a missing member with a shared
 * null, so nested lookups need no checks in between. The constructor's answer becomes one flat
 * form; draftFields then pairs that form with the entered values and looks up their types in a
 * single table of field codes. Optional parts fall back to defaults, while some values of the
 * wrong kind make the whole application or form unreadable.
 */
#include "features/mfc/mfc_models.h"

#include "core/json/loose_values.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <array>

namespace kelmor {

// The reference points into `value` or to one static null, so `value` must outlive it. As the null
// is itself no object, calls can be chained: with no "category", asking the result for "name"
// gives null again.
const Json &mfcMember(const Json &value, const char *key)
{
    static const Json none;
    if (!value.is_object())
        return none;
    const auto it = value.find(key);
    return it == value.end() ? none : *it;
}

// Null and absent both give the fallback, but an empty string is a present value and does not: a
// field whose "name" is "" is not renamed "Поле".
QString mfcText(const Json &object, const char *key, const QString &fallback)
{
    const Json &value = mfcMember(object, key);
    return value.is_null() ? fallback : json::textForm(value);
}

namespace {

// The text form of the first of two members that is present.
std::optional<QString> mfcTextOfEither(const Json &object, const char *first, const char *second)
{
    for (const char *key : {first, second}) {
        const Json &value = mfcMember(object, key);
        if (!value.is_null())
            return json::textForm(value);
    }
    return std::nullopt;
}

// A number cut to a whole one; 0 for null or absent; nothing for another kind.
std::optional<int> mfcCount(const Json &object, const char *key)
{
    const Json &value = mfcMember(object, key);
    // Zero keeps absence apart from an unreadable value, which makes MfcApplication::fromJson give
    // up the whole application.
    if (value.is_null())
        return 0;
    const std::optional<qint64> number = json::truncatedInteger(value);
    if (!number)
        return std::nullopt;
    return int(*number);
}

std::optional<DateTime> mfcTime(const Json &object, const char *key)
{
    const Json &value = mfcMember(object, key);
    if (!value.is_string())
        return std::nullopt;
    return DateTime::tryParse(json::toQString(value.get_ref<const std::string &>()));
}

Json mfcTextJson(const QString &text)
{
    return Json(json::toStd(text));
}

Json mfcTimeJson(const std::optional<DateTime> &time)
{
    return time ? mfcTextJson(time->toIso8601String()) : Json();
}

// The object elements of the array member `key`, in order.
QList<const Json *> mfcObjectsIn(const Json &object, const char *key)
{
    // The pointers lead into `object`, so it must stay alive and unchanged while they are used.
    // Without an array the result is empty and the nested loops over it do nothing.
    QList<const Json *> found;
    const Json &list = mfcMember(object, key);
    if (!list.is_array())
        return found;
    for (const Json &element : list)
        if (element.is_object())
            found << &element;
    return found;
}

// mfcFieldType finds a row by position, code minus one, so rows stay in code order without gaps.
// Rows that share a type name also share one numbering in draftFields: codes 1 and 2 both count as
// "string".
constexpr std::array<MfcFieldType, 13> kMfcFieldTypes{{
    {1, true, "string", "текст"},
    {2, true, "string", "многострочный текст"},
    {3, true, "int", "число"},
    {4, true, "date", "неподдерживаемый"},
    {5, true, "bool", "неподдерживаемый"},
    {6, false, "string", "файл"},
    {7, true, "dictGuid", "список"},
    {8, true, "dictGuidArray", "мультисписок"},
    {9, true, "dictGuid", "список с поиском"},
    {10, false, "string", "неподдерживаемый"},
    {11, false, "string", "файлы"},
    {12, false, "string", "период дат"},
    {13, true, "decimal", "десятичное число"},
}};

} // namespace

Json MfcService::toSavedJson() const
{
    Json object = Json::object();
    object["id"] = mfcTextJson(id);
    object["name"] = mfcTextJson(name);
    object["category"] = mfcTextJson(category);
    return object;
}

MfcService MfcService::fromSavedJson(const Json &object)
{
    return {mfcText(object, "id"), mfcText(object, "name"), mfcText(object, "category")};
}

// Both counts are read before anything else because they alone can reject the object; a wrong kind
// elsewhere ends as text or as an absent time.
std::optional<MfcApplication> MfcApplication::fromJson(const Json &object)
{
    const std::optional<int> status = mfcCount(object, "status");
    const std::optional<int> notifications = mfcCount(object, "notificationCount");
    if (!status || !notifications)
        return std::nullopt;
    MfcApplication application;
    application.id = mfcText(object, "id");
    application.number = mfcText(object, "number");
    application.categoryName = mfcText(mfcMember(object, "category"), "name");
    application.typeName = mfcText(mfcMember(object, "type"), "name");
    application.status = *status;
    application.notificationCount = *notifications;
    application.createdAt = mfcTime(object, "createdAt");
    application.statusDate = mfcTime(object, "statusDate");
    return application;
}

Json MfcApplication::toSavedJson() const
{
    Json object = Json::object();
    object["id"] = mfcTextJson(id);
    object["number"] = mfcTextJson(number);
    object["category"] = Json{{"name", mfcTextJson(categoryName)}};
    object["type"] = Json{{"name", mfcTextJson(typeName)}};
    object["status"] = status;
    object["createdAt"] = mfcTimeJson(createdAt);
    object["statusDate"] = mfcTimeJson(statusDate);
    object["notificationCount"] = notificationCount;
    return object;
}

QString MfcApplication::statusLabelOf(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("Черновик");
    case 2:
        return QStringLiteral("Отправлено");
    case 3:
        return QStringLiteral("В работе");
    case 5:
        return QStringLiteral("На доработке");
    case 6:
        return QStringLiteral("Отклонено");
    case 7:
        return QStringLiteral("Отозвано");
    case readyStatus:
        return QStringLiteral("Готово");
    default:
        // Code 4 has no label of its own and, like an unknown code, shows as "Статус 4".
        return QStringLiteral("Статус ") + QString::number(status);
    }
}

bool MfcForm::hasUnfillableField() const
{
    // A code outside the table counts as unfillable too, since mfcFieldType gives it the default
    // entry; a form with no fields gives false.
    for (const MfcFormProperty &property : properties)
        if (!mfcFieldType(property.propertyTypeEnum).fillable)
            return true;
    return false;
}

MfcFieldType mfcFieldType(int code)
{
    // The bounds are tested before the code becomes an index: 7 reads row 6, while 0, -3 and 14
    // get an entry with just the code set and defaults for the rest.
    if (code >= 1 && code <= int(kMfcFieldTypes.size()))
        return kMfcFieldTypes[std::size_t(code - 1)];
    return MfcFieldType{code};
}

MfcFailure MfcFailure::of(const DmrFailure &failure)
{
    if (const DmrApiException *api = dmrApiException(failure))
        return {*api, {}};
    return reading(std::get<DmrIdentityFailure>(failure).text);
}

QString MfcFailure::message() const
{
    return api ? api->message : kMfcGeneralFailure;
}

namespace mfc_reading {

QList<MfcService> servicesFromCatalogue(const Json &answer)
{
    QList<MfcService> services;
    for (const Json *category : mfcObjectsIn(answer, "categories")) {
        const QString categoryName = mfcText(*category, "name");
        for (const Json *type : mfcObjectsIn(*category, "dictApplicationTypes")) {
            // The kind is tested first because get<bool> throws on another kind; 1 or "true" does
            // not count as offered.
            const Json &offered = mfcMember(*type, "displayInAddForm");
            if (offered.is_boolean() && offered.get<bool>())
                services << MfcService{mfcText(*type, "externalId"), mfcText(*type, "name"), categoryName};
        }
    }
    return services;
}

// Walks tabs, then groups, then their properties, into one flat list in that order. A refusal
// anywhere discards the fields gathered so far, and `why` may be null.
std::optional<MfcForm> formFromConstructor(const Json &answer, const MfcService &service, QString *why)
{
    const auto refuse = [why](const QString &reason) -> std::optional<MfcForm> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // A type code: a number cut to a whole one, or nothing when absent or null.
    const auto typeCode = [](const Json &value, bool *wrong) -> std::optional<int> {
        if (value.is_null())
            return std::nullopt;
        const std::optional<qint64> code = json::truncatedInteger(value);
        if (!code)
            *wrong = true;
        return code ? std::optional<int>(int(*code)) : std::nullopt;
    };

    MfcForm form;
    for (const Json *tab : mfcObjectsIn(answer, "tabs")) {
        for (const Json *group : mfcObjectsIn(*tab, "groupProperties")) {
            QList<const Json *> candidates = mfcObjectsIn(*group, "properties");
            candidates << mfcObjectsIn(*group, "additionalProperties");
            for (const Json *candidate : candidates) {
                // One flag serves both codes because typeCode only sets it and never clears it. It
                // is tested before the field's editability, so a bad code refuses the form even on
                // a field that would be left out.
                bool wrong = false;
                const Json &dictProperty = mfcMember(*candidate, "dictProperty");
                const std::optional<int> dictCode = typeCode(mfcMember(dictProperty, "propertyTypeEnum"), &wrong);
                const std::optional<int> ownCode = typeCode(mfcMember(*candidate, "propertyTypeEnum"), &wrong);
                if (wrong)
                    return refuse(QStringLiteral("propertyTypeEnum is not a number"));
                const Json &forAll = mfcMember(*candidate, "isEditableForAll");
                const Json &forInitiator = mfcMember(*candidate, "isEditableForInitiator");
                const bool editable = (forAll.is_boolean() && forAll.get<bool>())
                    || (forInitiator.is_boolean() && forInitiator.get<bool>());
                if (!editable)
                    continue;

                MfcFormProperty property;
                property.id = mfcTextOfEither(*candidate, "id", "externalId").value_or(QString());
                property.name = mfcText(*candidate, "name", QStringLiteral("Поле"));
                // The dictionary's code wins over the field's own, and 1, plain text, stands in
                // when both are absent: none and 7 give 7, none and none give 1.
                property.propertyTypeEnum = dictCode.value_or(ownCode.value_or(1));
                const Json &required = mfcMember(*candidate, "required");
                property.required = required.is_boolean() && required.get<bool>();
                const Json &tooltip = mfcMember(*candidate, "tooltip");
                if (tooltip.is_string())
                    property.tooltip = json::toQString(tooltip.get_ref<const std::string &>());
                else if (!tooltip.is_null())
                    return refuse(QStringLiteral("tooltip is not a text"));
                for (const Json *value : mfcObjectsIn(mfcMember(dictProperty, "dict"), "dictValues"))
                    property.dictValues << MfcDictionaryValue{mfcTextOfEither(*value, "id", "externalId").value_or(QString()),
                                                              mfcText(*value, "name")};
                form.properties << property;
            }
        }
    }
    const Json &constructorId = mfcMember(answer, "externalId");
    form.applicationConstructorId = constructorId.is_null() ? service.id : json::textForm(constructorId);
    form.name = service.name;
    const Json &receipts = mfcMember(mfcMember(answer, "basicSettings"), "dictTypeReceiptIds");
    // A missing or empty list leaves the receipt id unset and a null first entry makes it empty;
    // createDraftCall refuses both. Further entries are not looked at.
    if (receipts.is_array() && !receipts.empty())
        form.dictTypeReceiptId = receipts.front().is_null() ? QString() : json::textForm(receipts.front());
    return form;
}

QList<std::pair<QString, QString>> draftFields(const MfcForm &form, const MfcValues &values)
{
    using Field = std::pair<QString, QString>;
    QList<Field> fields;
    // Counts are kept per type name and only for fields that are sent, so indices have no gaps:
    // text, number, text gives StringProperties[0], IntProperties[0], StringProperties[1].
    std::map<QString, int> counters;
    for (const MfcFormProperty &property : form.properties) {
        const auto entered = values.find(property.id);
        if (entered == values.end())
            continue;
        // Null when the value is a list, so just blank texts are skipped; an empty list still gets
        // its three leading fields.
        const QString *text = std::get_if<QString>(&entered->second);
        if (text && text->trimmed().isEmpty())
            continue;
        const MfcFieldType type = mfcFieldType(property.propertyTypeEnum);
        QString typeName = QString::fromLatin1(type.draftTypeName);
        int &counter = counters[typeName];
        typeName[0] = typeName[0].toUpper();
        const QString prefix = QStringLiteral("ApplicationPropertiesValueDto.") + typeName + QStringLiteral("Properties[")
            + QString::number(counter++) + QLatin1Char(']');
        fields << Field{prefix + QStringLiteral(".ApplicationConstructorPropertyId"), property.id}
               << Field{prefix + QStringLiteral(".PropertyType"), QString::number(property.propertyTypeEnum)}
               << Field{prefix + QStringLiteral(".Required"),
                            property.required ? QStringLiteral("true") : QStringLiteral("false")};
        if (const QStringList *chosen = std::get_if<QStringList>(&entered->second)) {
            // Two ids under this type become .Value[0] and .Value[1]; a list under another type
            // goes out as one text in a single .Value.
            if (QString::fromLatin1(type.draftTypeName) == QStringLiteral("dictGuidArray")) {
                for (qsizetype j = 0; j < chosen->size(); ++j)
                    fields << Field{prefix + QStringLiteral(".Value[") + QString::number(j) + QLatin1Char(']'),
                                        chosen->at(j)};
            } else {
                fields << Field{prefix + QStringLiteral(".Value"), json::textForm(json::fromVariant(*chosen))};
            }
        } else {
            fields << Field{prefix + QStringLiteral(".Value"), *text};
        }
    }
    return fields;
}

bool isValidId(const QString &id)
{
    // Anchored at both ends, so one foreign character fails the whole id: "12/Send" and the empty
    // text are both refused. This keeps an id from adding segments to the paths it is joined into.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,100}")));
    return pattern.match(id).hasMatch();
}

} // namespace mfc_reading

} // namespace kelmor
