/*
 * Makes a cabinet page wait until the owner's record-book number can be expected in the local
 * store. It opens the database, looks for the number on the stored profile, and only when there is
 * none waits for the session's card through the installed source. It completes without telling
 * whether a number was found.
 */
#include "features/dmr/dmr_record_book.h"

#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/object_store.h"
#include "features/profile/profile_schema.h"

#include <memory>

namespace kelmor {

const state::Provider<DmrRecordBookSource> dmrRecordBookSourceProvider{
    QStringLiteral("dmrRecordBookSourceProvider"),
    [](state::ProviderContainer &) {
        return std::make_shared<DmrRecordBookSource>(
            DmrRecordBookSource{[]() -> QCoro::Task<> { co_return; }});
    },
};

storage::StoreResult<std::optional<QString>> storedRecordBook(storage::ObjectStore &store, OwnerId owner)
{
    using R = storage::StoreResult<std::optional<QString>>;
    const auto profile = store.collection<UserProfile>().query().ownerStudentIdEqualTo(owner).findFirst();
    if (profile.isError())
        return R::fail(profile.error());
    // An empty number is treated like a missing one, so callers never receive an empty text.
    if (!profile.value() || !profile.value()->studentNumber.isSet() || profile.value()->studentNumber->isEmpty())
        return R::ok(std::nullopt);
    return R::ok(*profile.value()->studentNumber);
}

QCoro::Task<> awaitRecordBook(QPointer<state::ProviderContainer> container, std::optional<SessionSnapshot> ticket)
{
    if (!container || !ticket)
        co_return;
    const std::shared_ptr<SessionScope> scope = container->read(sessionScopeProvider);
    const std::shared_ptr<AppDatabase> database = container->read(appDatabaseProvider);
    database->build();
    QCoro::Task<AppStoreResult> opening = database->future();
    const AppStoreResult opened = co_await std::move(opening);
    scope->ensureCurrent(*ticket);
    // The container may have been destroyed while the store was opening, and it is needed again
    // below for the source.
    if (opened.isError() || !container)
        co_return;
    const storage::StoreResult<std::optional<QString>> recordBook = storedRecordBook(*opened.value(), ticket->owner());
    // A failed lookup ends the wait just as a found number does.
    if (recordBook.isError() || recordBook.value())
        co_return;
    const std::shared_ptr<DmrRecordBookSource> source = container->read(dmrRecordBookSourceProvider);
    if (source->cardAnswered) {
        QCoro::Task<> answering = source->cardAnswered();
        co_await std::move(answering);
    }
    // The session may have ended while the card was awaited.
    scope->ensureCurrent(*ticket);
}

} // namespace kelmor
