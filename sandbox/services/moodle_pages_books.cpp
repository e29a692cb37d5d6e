// Pages and books of the demo courses (fixtures/moodle/pages_and_books.json), answered as
// the real site does:
// - "mod_page_get_pages_by_courses" and "mod_book_get_books_by_courses" ("courseids[i]",
//   none: every course of the user): {"pages" | "books", "warnings"}, the rows of the asked
//   courses the user is enrolled in and a warning for each other asked course;
// - the files of the rows' "introfiles" (and a page's "contentfiles") at their addresses.
// A book's chapters are the HTML pages of its course contents; dropBookChapters takes them
// away.

#include "sandbox/fixtures.h"
#include "sandbox/services/moodle_fake.h"
#include "sandbox/services/moodle_fields.h"

#include <algorithm>

namespace kelmor::sandbox {

namespace {

bool isChapter(const MoodleFake::Json &content)
{
    std::string name = content.value("filename", "");
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool html = name.size() >= 5 && name.compare(name.size() - 5, 5, ".html") == 0;
    const auto inline_ = content.find("content");
    return html || (inline_ != content.end() && inline_->is_string() && !inline_->get<std::string>().empty());
}

} // namespace

void MoodleFake::installPagesAndBooks()
{
    m_pagesAndBooks = Json::parse(readFixture("moodle/pages_and_books.json"));
    for (const char *list : {"pages", "books"}) {
        for (const Json &row : m_pagesAndBooks.at(list)) {
            for (const char *files : {"introfiles", "contentfiles"}) {
                for (const Json &file : row.value(files, Json::array()))
                    serveDemoFile(file);
            }
        }
    }
    function("mod_page_get_pages_by_courses",
             [this](const Call &call, const User &user) { return modulesByCourses(call, user, "pages"); });
    function("mod_book_get_books_by_courses",
             [this](const Call &call, const User &user) { return modulesByCourses(call, user, "books"); });
}

MoodleFake::Json MoodleFake::modulesByCourses(const Call &call, const User &user, const std::string &list) const
{
    std::vector<std::int64_t> asked;
    for (std::size_t i = 0;; ++i) {
        const std::string name = "courseids[" + std::to_string(i) + "]";
        if (!call.fields.has(name))
            break;
        asked.push_back(moodle_fields::requireInteger(call, name));
    }
    Json rows = Json::array();
    Json warnings = Json::array();
    {
        const std::lock_guard lock(m_mutex);
        const Account &account = m_accounts.at(user.login);
        for (const std::int64_t course : asked) {
            if (!isEnrolled(account, course))
                warnings.push_back(Json{{"item", "course"},
                                        {"itemid", course},
                                        {"warningcode", "1"},
                                        {"message", "No access rights in course context"}});
        }
        for (const Json &row : m_pagesAndBooks.at(list)) {
            const std::int64_t course = moodle_fields::member(row, "course");
            const bool wanted = asked.empty() || std::find(asked.begin(), asked.end(), course) != asked.end();
            if (wanted && isEnrolled(account, course))
                rows.push_back(row);
        }
    }
    return Json::parse(replaceSite(Json{{list, std::move(rows)}, {"warnings", std::move(warnings)}}.dump()));
}

void MoodleFake::dropBookChapters(std::int64_t moduleId)
{
    const std::lock_guard lock(m_mutex);
    for (auto &[course, sections] : m_contents.items()) {
        for (Json &section : sections) {
            for (Json &module : section["modules"]) {
                if (moodle_fields::member(module, "id") != moduleId || module.value("modname", "") != "book")
                    continue;
                Json kept = Json::array();
                for (const Json &content : module.value("contents", Json::array())) {
                    if (!isChapter(content))
                        kept.push_back(content);
                }
                module["contents"] = std::move(kept);
            }
        }
    }
}

} // namespace kelmor::sandbox
