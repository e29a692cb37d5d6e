#pragma once

// The demo student of the fake services (sandbox/fixtures): the login and password they
// accept, and her id, which owns what her session stores.

#include <QString>
#include <QtGlobal>

namespace kelmor::testing {

inline const QString kLogin = QStringLiteral("sokolova.av");
inline const QString kPassword = QStringLiteral("kelmor-demo");
inline constexpr qint64 kStudent = 48213;

} // namespace kelmor::testing
