#pragma once

// The looks a teacher page is seen in: every look of the application, first in the usual
// text size, then in the teacher's large text.

#include "core/state/provider_container.h"
#include "support/looks.h"
#include "support/run_task.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kelmor::teacher::test {

// Calls `visit` for every look in both text sizes; `large` is "-large" with large text
// (for the screenshot's name), else empty. The usual size is set again at the end.
inline void forEveryLookAndTextSize(state::ProviderContainer &container,
                                    const std::function<void(const testing::Look &look, const QString &large)> &visit)
{
    const std::shared_ptr<TeacherAppearance> appearance = container.read(teacherAppearanceProvider);
    for (const bool large : {false, true}) {
        kelmor::testing::runTask(appearance->setLargeText(large));
        for (const testing::Look &look : testing::kLooks) {
            SCOPED_TRACE(std::string(look.name) + (large ? " large text" : ""));
            visit(look, large ? QStringLiteral("-large") : QString());
            if (::testing::Test::HasFatalFailure())
                break;
        }
    }
    kelmor::testing::runTask(appearance->setLargeText(false));
}

} // namespace kelmor::teacher::test
