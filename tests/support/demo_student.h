#pragma once

// The students of the fake services (sandbox/fixtures): the demo student, whose login and
// password they accept and whose id owns what her session stores, and a second student
// whose data differ from hers in every section, for signing in one after the other.

#include <QString>
#include <QtGlobal>

namespace kelmor::testing {

inline const QString kLogin = QStringLiteral("sokolova.av");
inline const QString kPassword = QStringLiteral("kelmor-demo");
inline constexpr qint64 kStudent = 48213;

inline const QString kSecondLogin = QStringLiteral("morozov.is");
inline const QString kSecondPassword = QStringLiteral("kelmor-second");
inline constexpr qint64 kSecondStudent = 51764;

} // namespace kelmor::testing
