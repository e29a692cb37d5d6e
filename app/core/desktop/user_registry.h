#pragma once

#include "core/utils/result.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace kelmor {

// Success, or why the registry refused.
using RegistryResult = Result<Unit, QString>;

// The few operations the autostart entry needs of the current user's registry hive
// (HKEY_CURRENT_USER). Each call opens `keyPath` with full access and closes it again; a
// key that does not exist is a failure (nothing creates keys).
class UserRegistry {
public:
    virtual ~UserRegistry() = default;

    // Sets the REG_SZ value `name`.
    virtual RegistryResult setString(const QString &keyPath, const QString &name, const QString &value) = 0;
    // Sets the REG_BINARY value `name`.
    virtual RegistryResult setBinary(const QString &keyPath, const QString &name, const QByteArray &data) = 0;
    // Deletes the value `name`; a value that is not there is no failure.
    virtual RegistryResult deleteValue(const QString &keyPath, const QString &name) = 0;
};

#ifdef Q_OS_WIN
// The real hive, through the Win32 registry functions.
std::shared_ptr<UserRegistry> makeWindowsUserRegistry();
#endif

} // namespace kelmor
