#pragma once

// The failure of a university API model reader.

#include "core/utils/result.h"

#include <QString>

namespace kelmor {

class ApiFailure;

// Why a reply could not be read into a model: a value of the wrong kind somewhere in it
// (`type`), or a value of the right kind that the model cannot accept (`format`, such as
// a semester number of 0). Either way the reply breaks the contract; a repository reports
// it as a parsing failure (toApiFailure, then appErrorFromApiFailure).
struct JsonModelError {
    enum class Kind { type, format };

    Kind kind = Kind::type;
    // Where in the value read: "ExamDate", "Atts[1].MaxBall", "[3].CourseNum"; empty for
    // the value itself (an item that is not an object, a format rule of the whole model).
    QString path;
    // "expected integer, got string", "CourseSemestr.NumSemestr is invalid".
    QString detail;

    static JsonModelError typeError(QString path, QString detail);
    static JsonModelError formatError(QString detail);

    // "<path>: <detail>", or the detail alone without a path.
    QString message() const;
    // "TypeError: <message>" or "FormatException: <message>".
    QString toString() const;

    // The same error seen from the value that holds this one: within("Atts[1]") turns
    // "MaxBall" into "Atts[1].MaxBall", within("") leaves it, and a list position
    // ("[2]") joins without a point.
    JsonModelError within(const QString &parent) const;

    bool operator==(const JsonModelError &other) const = default;
};

template <typename T>
using ModelResult = Result<T, JsonModelError>;

// The contract failure a repository maps a reader's error to; the error's text stays as
// the cause.
ApiFailure toApiFailure(const JsonModelError &error);

} // namespace kelmor
