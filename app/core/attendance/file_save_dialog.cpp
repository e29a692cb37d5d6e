/*
 * Asks the user for a path, then writes the request's bytes there, folding both kinds of failure
 * into one error text.
 */
#include "core/attendance/file_save_dialog.h"

#include "core/utils/atomic_file.h"

namespace kelmor {

QCoro::Task<Result<std::optional<QString>, QString>> PathFileSaveDialog::saveFile(Request request)
{
    using Outcome = Result<std::optional<QString>, QString>;
    // This copy keeps the dialog alive through the wait, and nothing after it touches a member.
    std::shared_ptr<SavePathDialog> paths = m_paths;
    QCoro::Task<Result<std::optional<QString>, SavePathDialogError>> asking =
        paths->choosePath({request.title, request.suggestedFileName, request.extension});
    const Result<std::optional<QString>, SavePathDialogError> chosen = co_await std::move(asking);
    if (chosen.isError())
        co_return Outcome::fail(chosen.error().message);
    // An empty path counts as a cancel, just like no path.
    if (!chosen.value() || chosen.value()->isEmpty())
        co_return Outcome::ok(std::nullopt);
    const QString path = *chosen.value();
    const QString failure = writeFileAtomically(path, request.bytes);
    // An empty text from writeFileAtomically means the file was written.
    if (!failure.isEmpty())
        co_return Outcome::fail(failure);
    co_return Outcome::ok(path);
}

const state::Provider<FileSaveDialog> fileSaveDialogProvider{
    QStringLiteral("fileSaveDialogProvider"),
    [](state::ProviderContainer &c) { return std::make_shared<PathFileSaveDialog>(c.read(savePathDialogProvider)); },
};

} // namespace kelmor
