#pragma once

// What the activity API objects share when they read a reply: the lenient integer and
// flag readers of activity settings, and the warning check every activity reply passes.

#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "features/elearning/client/moodle_failure.h"

#include <QString>

#include <initializer_list>
#include <optional>

namespace kelmor::activity_replies {

// A JSON number cut to its integer part; any other value read from its text form as a
// decimal integer; 0 when missing or unreadable.
qint64 integer(const Json &value);
// True for the JSON true, a number equal to 1 and anything whose text form is "1"; false
// otherwise (the text "true" included).
bool flag(const Json &value);
// The text form of a value, empty when it is missing or null.
QString text(const Json &value);

// The member `name` of an object, or null.
const Json &member(const Json &object, const char *name);

// When the reply's "warnings" is a non-empty list: a validation failure with the first
// warning's "message" (when that warning is an object with one), else "Moodle отклонил
// операцию.". Nothing otherwise.
std::optional<ApiFailure> firstWarning(const Json &reply);

// The failure of replies read together: the first failed call, else the first warning,
// each in the order given.
std::optional<MoodleFailure> firstFailure(std::initializer_list<const MoodleResult<Json> *> replies);

// The first object of a reply's list whose "id" reads as `id`; nothing when the value is
// not a list or none matches.
const Json *objectWithId(const Json &list, qint64 id);

ApiFailure contract(QString message);
ApiFailure validation(QString message);

} // namespace kelmor::activity_replies
