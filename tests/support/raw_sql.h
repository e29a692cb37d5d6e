#pragma once

#include <QString>

namespace kelmor::testing {

// Runs `sql` on the SQLite file `file` over a connection of its own, past the store: to
// plant what the store itself would never write (an older table, a trigger that refuses a
// change). Fails the test with SQLite's message when a statement fails.
void rawExec(const QString &file, const char *sql);

} // namespace kelmor::testing
