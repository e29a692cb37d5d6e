// The configured Moodle site of the teacher side, apart from the reading of addresses in
// teacher_urls.cpp, which needs no configuration.

#include "teacher_app/data/teacher_urls.h"

namespace kelmor::teacher {

TeacherMoodleSite::TeacherMoodleSite(QUrl base)
    : m_policy([&base] {
        ServiceEndpoints endpoints;
        endpoints.moodle = std::move(base);
        return endpoints;
    }())
{
}

TeacherMoodleSite TeacherMoodleSite::fromEndpoints(const ServiceEndpoints &endpoints)
{
    return TeacherMoodleSite(endpoints.moodle);
}

std::optional<QUrl> TeacherMoodleSite::file(const QString &url) const
{
    return m_policy.trustedMoodleFile(url);
}

} // namespace kelmor::teacher
