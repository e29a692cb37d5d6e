#pragma once

#include <QString>
#include <QtGlobal>

#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace kelmor::storage {

// A new object carries this id; the store assigns the next free id on the first put
// and writes it back into the object.
inline constexpr qint64 kAutoIncrement = std::numeric_limits<qint64>::min();
// The value a non-nullable integer reads as when the stored row lacks it.
inline constexpr qint64 kMinInteger = std::numeric_limits<qint64>::min();

// A value handed to the database as a bound parameter; monostate is SQL NULL.
using QueryValue = std::variant<std::monostate, qint64, double, QString>;

// Binds the parameters of one statement in order.
class RowWriter {
public:
    explicit RowWriter(sqlite3_stmt *statement, int firstParameter = 1);

    void writeNull();
    void writeInteger(qint64 value);
    void writeDouble(double value); // NaN is stored as NULL
    void writeText(const QString &value);
    void writeUtf8(const std::string &value);
    void writeValue(const QueryValue &value);

    int nextParameter() const { return m_index; }
    // The first binding failure (an SQLite result code), 0 when every binding succeeded.
    int status() const { return m_status; }

private:
    void record(int rc);

    sqlite3_stmt *m_statement;
    int m_index;
    int m_status = 0;
};

// Reads one column of the current result row.
class RowReader {
public:
    RowReader(sqlite3_stmt *statement, int column);

    bool isNull() const;
    qint64 integer() const;
    double real() const;
    QString text() const;
    std::string_view utf8() const;

private:
    sqlite3_stmt *m_statement;
    int m_column;
};

// The columns `first` … last of the current result row as bytes (each column's type,
// then its value as stored: 64-bit integer, double, or length and bytes), appended to
// `out`. Two rows decode alike exactly when their bytes are equal.
void appendRowBytes(sqlite3_stmt *statement, int first, std::string &out);

// Compact JSON text for embedded object lists. Reals keep their shortest exact form;
// NaN becomes null and infinities the texts "Infinity" / "-Infinity".
class JsonWriter {
public:
    void beginArray();
    void endArray();
    void beginObject();
    void endObject();
    void key(std::string_view name);
    void null();
    void integer(qint64 value);
    void real(double value);
    void boolean(bool value);
    void text(const QString &value);

    const std::string &result() const { return m_out; }

private:
    void beforeValue();

    std::string m_out;
    std::vector<bool> m_hasItems;
    bool m_afterKey = false;
};

} // namespace kelmor::storage
