#pragma once

// Runs a stretch of a test in another process time zone:
//
//     const ScopedTimeZone zone("America/New_York");
//
// sets TZ and re-reads it; the previous TZ (or its absence) comes back on destruction.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace kelmor::test {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        reset();
    }

    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        reset();
    }

    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    static void reset()
    {
#ifdef _WIN32
        _tzset();
#else
        tzset();
#endif
    }

    bool m_had;
    QByteArray m_saved;
};

} // namespace kelmor::test
