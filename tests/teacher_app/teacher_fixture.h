#pragma once

// What the teacher side's tests share: the Moodle site they read for, JSON from a literal,
// and the fake services' canned Moodle answers on that site.

#include "core/json/json.h"
#include "sandbox/fixtures.h"
#include "teacher_app/data/teacher_urls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QString>

#include <string>

namespace kelmor::teacher::test {

inline const QString kSite = QStringLiteral("https://edu.kelmor.test");

inline const TeacherMoodleSite &site()
{
    static const TeacherMoodleSite moodle{QUrl(kSite)};
    return moodle;
}

inline Json js(const std::string &text)
{
    const std::optional<Json> value = json::parse(QByteArray::fromStdString(text));
    if (!value)
        ADD_FAILURE() << "not JSON: " << text;
    return value.value_or(Json());
}

// A canned Moodle answer of the fake services, its "{site}" on the test site.
inline Json moodleFixture(const char *name)
{
    std::string text = sandbox::readFixture(std::string("moodle/") + name);
    const std::string placeholder = "{site}";
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
        text.replace(at, placeholder.size(), kSite.toStdString());
    return js(text);
}

inline std::string dumped(const Json &value)
{
    return json::dump(value).toStdString();
}

} // namespace kelmor::teacher::test
