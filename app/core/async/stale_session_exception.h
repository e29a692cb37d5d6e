#pragma once

#include <exception>

namespace kelmor {

// Raised when a job's session snapshot is no longer current. Callers catch it by type
// and end the job quietly: no message, no retry, no write.
class StaleSessionException : public std::exception {
public:
    const char *what() const noexcept override
    {
        return "StaleSessionException: session is no longer current";
    }
    static const StaleSessionException &instance();
};

} // namespace kelmor
