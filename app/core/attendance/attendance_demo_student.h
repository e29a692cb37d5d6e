#pragma once

// The student of the attendance demonstration: the one participant whose side the
// demonstration plays, named in the check-in's and the history's demo lines and in the
// demonstration's course roster.

#include <QString>
#include <QtGlobal>

namespace kelmor {

struct AttendanceDemoStudent {
    qint64 userId = 0;
    QString fullName;
    // "журнал …": the name in the genitive case.
    QString fullNameGenitive;
};

inline const AttendanceDemoStudent attendanceDemoStudent{
    101,
    QStringLiteral("Соколова Анна Викторовна"),
    QStringLiteral("Соколовой Анны Викторовны"),
};

} // namespace kelmor
