/*
 * Gives the eraser interface's virtual destructor its one definition.
 */
#include "core/auth/owner_data_eraser.h"

#include "core/logging/log.h"

namespace kelmor {

OwnerDataEraser::~OwnerDataEraser() = default;

} // namespace kelmor
