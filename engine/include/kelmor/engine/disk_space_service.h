#pragma once

#include <QString>
#include <QtGlobal>

namespace kelmor::engine {

// Space of the volume that holds a directory. `errorCode` is the system's error code
// (0 on success); the byte counts mean nothing when it is not 0.
struct DiskSpace {
    quint64 totalBytes = 0;
    quint64 freeBytes = 0;      // free on the volume
    quint64 availableBytes = 0; // free to the calling user (quotas respected)
    quint32 errorCode = 0;

    bool ok() const { return errorCode == 0; }
};

class DiskSpaceService {
public:
    virtual ~DiskSpaceService();
    virtual DiskSpace diskSpace(const QString &path) const = 0;
};

} // namespace kelmor::engine
