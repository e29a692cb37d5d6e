#include "core/async/fire_and_forget.h"

#include "core/logging/log.h"

namespace kelmor::async {

namespace {
UnhandledFailureHook &hookSlot()
{
    static UnhandledFailureHook hook;
    return hook;
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}
} // namespace

void setUnhandledFailureHook(UnhandledFailureHook hook)
{
    hookSlot() = std::move(hook);
}

void reportUnhandledFailure(const QString &label, std::exception_ptr error)
{
    const QString what = describe(error);
    if (const auto &hook = hookSlot()) {
        hook(label, what);
        return;
    }
    qCWarning(lcAsync).noquote() << label << "failed:" << what;
    Q_ASSERT_X(false, "fireAndForget", "a task started without waiting failed");
}

void reportCaughtFailure(const QString &label)
{
    try {
        throw;
    } catch (const StaleSessionException &) {
        qCDebug(lcAsync).noquote() << label << "ended: the session moved on";
    } catch (const std::exception &error) {
        qCWarning(lcAsync).noquote() << label << "failed:" << error.what();
    } catch (...) {
        reportUnhandledFailure(label, std::current_exception());
    }
}

} // namespace kelmor::async
