#pragma once

#include "core/platform/save_path_dialog.h"

#include <optional>
#include <vector>

namespace kelmor::testing {

// The save dialog of a test: it records every request and answers `answer` (cancelled
// unless the test says otherwise). Nothing is shown.
class FakeSavePathDialog final : public SavePathDialog {
public:
    using Answer = Result<std::optional<QString>, SavePathDialogError>;

    QCoro::Task<Answer> choosePath(Request request) override
    {
        requests.push_back(std::move(request));
        co_return answer;
    }

    std::vector<Request> requests;
    Answer answer = Answer::ok(std::nullopt);
};

} // namespace kelmor::testing
