/*
 * Runs SQL on a SQLite file and turns an error into a test failure.
 */
#include "support/raw_sql.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace kelmor::testing {

void rawExec(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // Copied before the free, since the assertion that prints it comes last: a failing ASSERT_EQ
    // returns at once.
    const QString text = message ? QString::fromUtf8(message) : QString();
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text.toStdString();
}

} // namespace kelmor::testing
