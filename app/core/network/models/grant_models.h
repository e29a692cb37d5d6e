#pragma once

// Scholarships and grants: the enhanced state scholarship's period with the student's own
// request ("/api/PgasRequest/GetPGASRequestPeriodAndRequest/…"), the assignments
// ("/api/Grant/…") and the payments ("/api/Grant/payments/…"). Keys are read in PascalCase
// and, when that member is absent or null, in camelCase; a value of the wrong kind fails
// the whole reader.

#include "core/json/json.h"
#include "core/network/models/model_error.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor {

struct ApiPGASRequestPeriodAndRequest {
    std::optional<qint64> periodId;
    std::optional<QString> pretendentStartDate; // as sent
    std::optional<QString> pretendentEndDate;   // as sent
    std::shared_ptr<const Json> requestStatus;  // null when absent
    std::shared_ptr<const Json> direction;      // null when absent

    // Also checks, without keeping them, the texts "ReceiptionStartDate",
    // "ReceiptionEndDate", "CheckingStartDate", "CheckingEndDate" (spelt so by the server)
    // and the integer "RequestId"; and that the two names below are texts.
    static ModelResult<ApiPGASRequestPeriodAndRequest> fromJson(const Json &object);

    // "StatusName" of the request status, exactly so spelt; nothing when absent.
    std::optional<QString> statusName() const;
    // "Name" of the direction, exactly so spelt; nothing when absent.
    std::optional<QString> directionName() const;
};

// One scholarship or grant assigned to the student.
struct ApiGrant {
    std::optional<double> cost;
    std::optional<QString> dateEnd;
    std::optional<QString> dateStart;
    std::optional<QString> direction;
    std::optional<qint64> grantsTypeId;
    std::optional<QString> grantTypeName;
    std::optional<QString> status;

    // Also checks the text "RegisteredDate", which is not kept.
    static ModelResult<ApiGrant> fromJson(const Json &object);
    static ModelResult<std::vector<ApiGrant>> listFromJson(const Json &array);
};

// One payment.
struct ApiGrantPayment {
    std::optional<qint64> studentPaymentId;
    std::optional<double> cost;
    std::optional<QString> grantType;
    std::optional<QString> paymentDate; // as sent

    static ModelResult<ApiGrantPayment> fromJson(const Json &object);
    static ModelResult<std::vector<ApiGrantPayment>> listFromJson(const Json &array);
};

} // namespace kelmor
