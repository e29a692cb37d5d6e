#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace kelmor {

using FormFields = QList<std::pair<QString, QString>>;

// The body of an application/x-www-form-urlencoded request, fields in the given order.
// Names and values are UTF-8, with letters, digits, "-", ".", "_" and "~" kept, a blank
// written as "+" and every other byte as "%XX" (capital hex digits), so "+", "&", "="
// and "%" inside a value always survive the trip. (QUrlQuery leaves "+" as it is, which a
// server reads back as a blank.)
QByteArray encodeFormBody(const FormFields &fields);

// One name or value encoded by the rule above.
QByteArray encodeFormComponent(const QString &text);

} // namespace kelmor
