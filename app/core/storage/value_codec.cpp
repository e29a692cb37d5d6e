/*
 * Carries values between the program, SQLite statements and JSON text. RowWriter binds consecutive
 * parameters and RowReader reads one column of the current row, while appendRowBytes flattens the
 * columns of a row into a tagged byte string. JsonWriter appends to one output and places commas
 * with a stack holding a flag for each open container, plus a flag that says a key has just been
 * written. NaN has no form of its own in either direction of output: it becomes NULL in SQLite and
 * null in JSON.
 */
#include "core/storage/value_codec.h"

#include "core/storage/collection_schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <stdexcept>

namespace kelmor::storage {

// ---- RowWriter ---------------------------------------------------------------------

RowWriter::RowWriter(sqlite3_stmt *statement, int firstParameter)
    : m_statement(statement)
    , m_index(firstParameter)
{
}

// Keeps the first error and ignores later ones. The index advances even after a failure, so later
// values still land on their own parameters: starting at 3, three writes use 3, 4 and 5.
void RowWriter::record(int rc)
{
    if (rc != SQLITE_OK && m_status == 0)
        m_status = rc;
    ++m_index;
}

void RowWriter::writeNull()
{
    record(sqlite3_bind_null(m_statement, m_index));
}

void RowWriter::writeInteger(qint64 value)
{
    record(sqlite3_bind_int64(m_statement, m_index, value));
}

void RowWriter::writeDouble(double value)
{
    if (std::isnan(value))
        record(sqlite3_bind_null(m_statement, m_index));
    else
        record(sqlite3_bind_double(m_statement, m_index, value));
}

void RowWriter::writeText(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which is needed because the
    // local buffer dies on return. The length is in bytes, not in UTF-16 units.
    record(sqlite3_bind_text64(m_statement, m_index, utf8.constData(),
                               static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void RowWriter::writeUtf8(const std::string &value)
{
    record(sqlite3_bind_text64(m_statement, m_index, value.data(),
                               static_cast<sqlite3_uint64>(value.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void RowWriter::writeValue(const QueryValue &value)
{
    if (std::holds_alternative<qint64>(value))
        writeInteger(std::get<qint64>(value));
    else if (std::holds_alternative<double>(value))
        writeDouble(std::get<double>(value));
    else if (std::holds_alternative<QString>(value))
        writeText(std::get<QString>(value));
    else
        writeNull();
}

// ---- RowReader ---------------------------------------------------------------------

RowReader::RowReader(sqlite3_stmt *statement, int column)
    : m_statement(statement)
    , m_column(column)
{
}

// Ask this before reading the value: SQLite leaves the column type undefined once a getter has
// converted the column. The numeric getters return 0 for NULL, so they cannot tell it from a
// stored zero.
bool RowReader::isNull() const
{
    return sqlite3_column_type(m_statement, m_column) == SQLITE_NULL;
}

qint64 RowReader::integer() const
{
    return sqlite3_column_int64(m_statement, m_column);
}

double RowReader::real() const
{
    return sqlite3_column_double(m_statement, m_column);
}

// The view points into memory owned by SQLite. It ends with the next step, reset or finalize of
// the statement, or a type conversion of this column; text() returns a copy instead.
std::string_view RowReader::utf8() const
{
    // The text is fetched before the size, so that the byte count refers to the UTF-8 form.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, m_column));
    const int size = sqlite3_column_bytes(m_statement, m_column);
    if (!data)
        return {};
    return std::string_view(data, static_cast<std::size_t>(size));
}

QString RowReader::text() const
{
    const std::string_view bytes = utf8();
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Each column becomes a type byte followed by its payload, and NULL is the type byte alone. An
// integer takes 1 + 8 = 9 bytes. Numbers and lengths are in the machine's own byte order, so the
// result is not a portable format.
void appendRowBytes(sqlite3_stmt *statement, int first, std::string &out)
{
    const auto appendPlain = [&out](const void *data, std::size_t size) {
        out.append(static_cast<const char *>(data), size);
    };
    const int columns = sqlite3_column_count(statement);
    for (int i = first; i < columns; ++i) {
        const int type = sqlite3_column_type(statement, i);
        out += static_cast<char>(type);
        switch (type) {
        case SQLITE_INTEGER: {
            const sqlite3_int64 value = sqlite3_column_int64(statement, i);
            appendPlain(&value, sizeof value);
            break;
        }
        case SQLITE_FLOAT: {
            const double value = sqlite3_column_double(statement, i);
            appendPlain(&value, sizeof value);
            break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const void *data = type == SQLITE_TEXT ? static_cast<const void *>(sqlite3_column_text(statement, i))
                                                   : sqlite3_column_blob(statement, i);
            const auto size = static_cast<std::uint64_t>(sqlite3_column_bytes(statement, i));
            // The length prefix keeps column boundaries distinct: without it, "ab","c" and
            // "a","bc" would differ only by where the type byte falls.
            appendPlain(&size, sizeof size);
            // SQLite returns a null pointer for an empty blob; its zero length has already been
            // written.
            if (data)
                appendPlain(data, static_cast<std::size_t>(size));
            break;
        }
        default:
            break;
        }
    }
}

// ---- JsonWriter --------------------------------------------------------------------

namespace {
// Copies unescaped stretches whole. For a"b the quote at index 1 flushes a, adds the escaped quote
// and moves the start to 2; the final append adds b.
void appendEscaped(std::string &out, std::string_view text)
{
    out += '"';
    std::size_t plain = 0; // start of the run of characters that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Plain char may be signed, and UTF-8 bytes from 0x80 up would then compare below 0x20 and
        // be escaped one by one.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 0xf];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}
} // namespace

// Runs once before each value. After a key it only clears the flag, since key() has already dealt
// with the comma; inside an array the first value sets the container's flag and later ones get a
// comma. With no container open it writes nothing.
void JsonWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_hasItems.empty()) {
        if (m_hasItems.back())
            m_out += ',';
        m_hasItems.back() = true;
    }
}

void JsonWriter::beginArray()
{
    beforeValue();
    m_out += '[';
    m_hasItems.push_back(false);
}

// Drops only the closing container's flag; the parent's was set when this array began. Calls must
// pair up, because popping an empty stack is undefined.
void JsonWriter::endArray()
{
    m_hasItems.pop_back();
    m_out += ']';
}

void JsonWriter::beginObject()
{
    beforeValue();
    m_out += '{';
    m_hasItems.push_back(false);
}

void JsonWriter::endObject()
{
    m_hasItems.pop_back();
    m_out += '}';
}

// Needs an open object, since it reads the top of the stack. It marks the object as non-empty
// itself, and the next value must follow before another key.
void JsonWriter::key(std::string_view name)
{
    const bool comma = m_hasItems.back();
    m_hasItems.back() = true;
    m_afterKey = true;
    // Keys are the short plain names of a schema: written in one piece, without the
    // character-by-character escape that values need.
    char plain[64];
    // The 4 covers a comma, two quotes and a colon, so names of up to 60 bytes fit the buffer.
    // Longer names, or ones needing an escape, take the path below.
    if (name.size() + 4 <= sizeof plain
        && std::all_of(name.begin(), name.end(), [](char c) {
               const auto u = static_cast<unsigned char>(c);
               return u >= 0x20 && c != '"' && c != '\\';
           })) {
        std::size_t n = 0;
        if (comma)
            plain[n++] = ',';
        plain[n++] = '"';
        std::memcpy(plain + n, name.data(), name.size());
        n += name.size();
        plain[n++] = '"';
        plain[n++] = ':';
        m_out.append(plain, n);
        return;
    }
    if (comma)
        m_out += ',';
    appendEscaped(m_out, name);
    m_out += ':';
}

void JsonWriter::null()
{
    beforeValue();
    m_out += "null";
}

void JsonWriter::integer(qint64 value)
{
    beforeValue();
    char buffer[32];
    // The longest qint64, with its sign, has 20 characters, so the conversion cannot run out of
    // room.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, end);
}

void JsonWriter::real(double value)
{
    // Handled before beforeValue() because null() calls it too; a second call would put an extra
    // comma into an array.
    if (std::isnan(value)) {
        null();
        return;
    }
    beforeValue();
    // JSON has no literal for infinity, so it is written as a quoted string.
    if (std::isinf(value)) {
        m_out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        return;
    }
    char buffer[64];
    // to_chars gives the shortest text that reads back as the same double, whatever the locale.
    // 1.0 comes out as 1, so the text does not show that it was a double.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, end);
}

void JsonWriter::boolean(bool value)
{
    beforeValue();
    m_out += value ? "true" : "false";
}

void JsonWriter::text(const QString &value)
{
    beforeValue();
    // The named buffer keeps the bytes alive while the view is being escaped.
    const QByteArray utf8 = value.toUtf8();
    appendEscaped(m_out, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// ---- CollectionSchemaInfo ----------------------------------------------------------

int CollectionSchemaInfo::propertyIndex(QStringView property) const
{
    for (int i = 0; i < properties.size(); ++i) {
        if (properties[i].name == property)
            return i;
    }
    return -1;
}

// Unlike propertyIndex(), which returns -1, this treats an unknown name as a programming error and
// throws. The reference points into the properties list, so it lasts only while that list is
// unchanged.
const PropertyInfo &CollectionSchemaInfo::property(QStringView property) const
{
    const int index = propertyIndex(property);
    if (index < 0)
        throw std::logic_error("unknown property " + property.toString().toStdString() + " of "
                               + name.toStdString());
    return properties[index];
}

} // namespace kelmor::storage
