#pragma once

#include "features/profile/dmr_student_info_repository.h"
#include "features/profile/profile_schema.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace kelmor {

class TrustedUriPolicy;

// What the profile screen shows of a stored UserProfile: the name, the chips, the avatar's
// source and the rows of the study card.
namespace profile_presentation {

// The last name, first name and middle name that are present, joined with single spaces;
// "Безымянный студент" when none is.
QString fullName(const UserProfile &profile);

// The group, then "<course> курс" with " · <semester> семестр" when the semester is
// known; the course chip only with a course.
QStringList chips(const UserProfile &profile);

// Where the avatar comes from.
struct AvatarSource {
    enum class Kind {
        picture,     // bytes carried by the record itself
        address,     // a trusted photo address, loaded over the network
        placeholder, // nothing usable: the retry placeholder
    };
    Kind kind = Kind::placeholder;
    QImage image;     // picture: the decoded picture
    QUrl address;     // address: the trusted address
};

// A "data:image…" text (the part after its last ",", white space removed), or a bare
// base64 text, decoded into a picture; a trusted photo address; otherwise the placeholder.
// A text that is no base64 or no picture gives the placeholder too.
AvatarSource avatarSource(const std::optional<QString> &photoUrl, const TrustedUriPolicy &policy);

// The part of an address after its last "/" (the whole text without one).
QString lastPathSegment(const QString &text);

// The present ones of start and finish, each a date in words ("1 сентября 2022") when it
// reads as one, joined with " — "; nothing when both are absent.
std::optional<QString> period(const std::optional<QString> &start, const std::optional<QString> &finish);

struct InfoRow {
    QString label;
    QString value;
    bool operator==(const InfoRow &) const = default;
};

// The rows of the "Учёба" card in their order, each with a value that is not blank; the
// extras' rows only when the extras are there.
QList<InfoRow> studyRows(const UserProfile &profile, const std::optional<DmrStudentInfo> &extras);

} // namespace profile_presentation

} // namespace kelmor
