#pragma once

// The text a teacher's projection shows as a QR code and a student pastes into the check-in
// screen: "KELMOR:ATTENDANCE:1:<session>:<code>".

#include <QString>

#include <optional>

namespace kelmor {

struct AttendanceInvitation {
    // 1 to 9999999999.
    qint64 sessionId = 0;
    // 8 decimal digits, or 12 characters from A to Z and 0 to 9.
    QString code;

    // The text with the code upper-cased. The code is not checked: only codes of the
    // accepted shapes give a text that tryParse reads back.
    QString encode() const;

    // The invitation in `text` (surrounding white space allowed, at most 128 characters in
    // all); nothing for anything else.
    static std::optional<AttendanceInvitation> tryParse(const QString &text);

    bool operator==(const AttendanceInvitation &other) const = default;
};

} // namespace kelmor
