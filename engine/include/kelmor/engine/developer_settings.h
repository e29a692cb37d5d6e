#pragma once

#include <QString>
#include <QStringList>

namespace kelmor::engine {

// What a test's host hands to the module beside the platform services: a file of
// service addresses (the JSON a developer build also takes from KELMOR_ENDPOINTS) and the
// log components to print (as KELMOR_LOG names them). The shipped program never
// registers it, so a release product keeps its fixed addresses and prints nothing,
// whatever its environment says.
struct DeveloperSettings {
    QString endpointsFile;
    QStringList logComponents;
};

} // namespace kelmor::engine
