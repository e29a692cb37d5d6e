/*
 * Supplies a stand-alone SavedCoursesAccess that needs only the navigator: counting answers at
 * once without any lookup, and opening pushes the saved-courses route and waits for it to close.
 */
#include "core/services/saved_courses_access.h"

#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"

namespace kelmor {

SavedCoursesAccess::~SavedCoursesAccess() = default;

namespace {

class NoSavedCourses final : public SavedCoursesAccess {
public:
    explicit NoSavedCourses(std::shared_ptr<Navigator> navigator)
        : m_navigator(std::move(navigator))
    {
    }

    QCoro::Task<std::optional<int>> countSavedCourses() override { co_return 0; }

    // The import request is ignored here, so both values open the same page. Whatever result the
    // page returns is dropped; the await only delays completion until it closes.
    QCoro::Task<> openSavedCourses(bool) override
    {
        QCoro::Task<std::optional<QVariant>> shown = m_navigator->pushAndWait(routes::savedCourses);
        (void)co_await std::move(shown);
    }

private:
    std::shared_ptr<Navigator> m_navigator;
};

} // namespace

const state::Provider<SavedCoursesAccess> savedCoursesAccessProvider{
    QStringLiteral("savedCoursesAccessProvider"),
    [](state::ProviderContainer &c) -> std::shared_ptr<SavedCoursesAccess> {
        return std::make_shared<NoSavedCourses>(c.read(navigatorProvider));
    },
};

} // namespace kelmor
