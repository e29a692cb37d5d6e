#include "core/platform/open_files_dialog.h"

namespace kelmor {

namespace {

// Until start-up installs the window's dialog there is nothing to ask with.
class UnavailableOpenFilesDialog final : public OpenFilesDialog {
public:
    QCoro::Task<Answer> chooseFiles(Request) override { co_return Answer::fail({}); }
};

} // namespace

const state::Provider<OpenFilesDialog> openFilesDialogProvider{
    QStringLiteral("openFilesDialogProvider"),
    [](state::ProviderContainer &) { return std::make_shared<UnavailableOpenFilesDialog>(); },
};

} // namespace kelmor
