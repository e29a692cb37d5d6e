// The sections' refresh over the fake university API: what one failed or good refresh
// leaves on the server's offline mark, the same for every section that refreshes alike.

#include "core/network/server_reachability.h"
#include "features/achievements/achievements_controller.h"
#include "features/grants/grants_controller.h"
#include "features/social_docs/social_docs_controller.h"

#include "timetable_session.h"

#include "support/demo_student.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kelmor;
using kelmor::testing::runTask;
using kelmor::testing::TimetableSession;

namespace {

// One refresh of a new `Controller` to its end.
template <typename Controller>
void refreshOnce(TimetableSession &session)
{
    Controller controller(*session.container);
    QCoro::Task<> refreshing = controller.triggerSync();
    EXPECT_TRUE(controller.syncing());
    runTask(std::move(refreshing));
    EXPECT_FALSE(controller.syncing());
}

TEST(SectionRefreshTest, AFailedRefreshMarksTheServerOfflineAndAGoodOneLeavesItClear)
{
    const std::string student = std::to_string(kelmor::testing::kStudent);
    const struct {
        const char *section;
        std::string path; // the request the section cannot do without
        std::function<void(TimetableSession &)> refresh;
    } cases[] = {
        {"achievements", "/api/Portfolio/" + student, &refreshOnce<AchievementsController>},
        {"grants", "/api/Grant/" + student, &refreshOnce<GrantsController>},
        {"social documents", "/api/SocialRequest/" + student, &refreshOnce<SocialDocsController>},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.section);
        TimetableSession session;
        ServerReachability &reachability = session.container->get(serverReachabilityProvider);
        c.refresh(session);
        session.scheduler->advanceBy(ServerReachability::failureGrace);
        EXPECT_FALSE(reachability.unreachable());

        session.fake->answerWith("GET", c.path,
                                 sandbox::ArdentaFake::Answer::of(503, R"({"Message":"maintenance"})"));
        c.refresh(session);
        session.scheduler->advanceBy(ServerReachability::failureGrace);
        EXPECT_TRUE(reachability.unreachable());
    }
}

} // namespace
