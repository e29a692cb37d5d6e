#pragma once

// The application's version information: the project's version and the build number it
// was built with, asked for asynchronously (a platform may have to look it up). Tests
// install a source of their own.

#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace kelmor {

struct AppVersionInfo {
    QString version;
    QString buildNumber;

    bool operator==(const AppVersionInfo &) const = default;
};

// Why the version information could not be had.
struct AppVersionError {
    QString message;
    bool operator==(const AppVersionError &) const = default;
};

using AppVersionResult = Result<AppVersionInfo, AppVersionError>;

class AppVersionSource {
public:
    virtual ~AppVersionSource() = default;
    virtual QCoro::Task<AppVersionResult> read() = 0;
};

// What this build was made with: the CMake project's version and the build number set
// when it was configured (KELMOR_BUILD_NUMBER).
class BuildVersionSource final : public AppVersionSource {
public:
    QCoro::Task<AppVersionResult> read() override;
    static AppVersionInfo built();
};

extern const state::Provider<AppVersionSource> appVersionSourceProvider;

} // namespace kelmor
