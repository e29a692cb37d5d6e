// The diagnostic screens this build may open: none, and the text a closed one shows.

#include "core/config/diagnostics_config.h"

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace kelmor;
using namespace Qt::StringLiterals;

TEST(DiagnosticsConfigTest, ThisBuildOpensNoDiagnosticRouteAndSaysSo)
{
    for (const DiagnosticRoute route : {DiagnosticRoute::photoTroubleshooter, DiagnosticRoute::rawStudentJson}) {
        SCOPED_TRACE(int(route));
        EXPECT_FALSE(DiagnosticsConfig::canOpen(route));
    }
    EXPECT_EQ(DiagnosticsConfig::unavailableText(), u"Диагностика недоступна в этой сборке"_s);
}
