/*
 * Gives the SecureStore interface the single definition of its destructor.
 */
#include "kelmor/engine/secure_store.h"

namespace kelmor::engine {

SecureStore::~SecureStore() = default;

} // namespace kelmor::engine
