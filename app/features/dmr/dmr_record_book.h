#pragma once

#include "core/auth/session_scope.h"
#include "core/state/provider_container.h"
#include "core/storage/store_error.h"
#include "core/auth/owner_id.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace kelmor {

namespace storage {
class ObjectStore;
} // namespace storage

// The record-book number the cabinet signs in with comes with the owner's card
// (UserProfile), which the sign-in's sync stores. A page of the cabinet that loads before
// the card is there waits for it instead of failing.

// The owner's card as the current session answers it. The composition installs the one
// over the profile repository (installSectionLinks); this default has nothing to wait for.
struct DmrRecordBookSource {
    // Completes once the signed-in owner's card has been answered in the current session:
    // stored by a refresh, or its refresh failed.
    std::function<QCoro::Task<>()> cardAnswered;
};

extern const state::Provider<DmrRecordBookSource> dmrRecordBookSourceProvider;

// The record-book number of the owner's stored card; nothing without a card or a number.
storage::StoreResult<std::optional<QString>> storedRecordBook(storage::ObjectStore &store, OwnerId owner);

// Completes once the cabinet can be asked for the ticket's owner: at once when the owner's
// stored card names a record book (or without a ticket or a store, where the cabinet call
// fails as it will), else once the session's card has been answered, with a number or
// without. Throws StaleSessionException once the ticket's session has ended.
QCoro::Task<> awaitRecordBook(QPointer<state::ProviderContainer> container, std::optional<SessionSnapshot> ticket);

} // namespace kelmor
