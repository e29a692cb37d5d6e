#pragma once

// Readers of the fake Moodle's form fields and canned objects, shared by its files.

#include "sandbox/services/moodle_fake.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kelmor::sandbox::moodle_fields {

// A decimal integer that is the whole text; nothing otherwise.
std::optional<std::int64_t> integerParam(const std::optional<std::string> &text);
// The call's integer field `name`, or `fallback` when it was not sent; a field that is not
// an integer is refused as Moodle refuses it (invalid_parameter_exception).
std::int64_t requireInteger(const MoodleFake::Call &call, const std::string &name, std::int64_t fallback);
// The call's integer field `name`, which must be sent.
std::int64_t requireInteger(const MoodleFake::Call &call, const std::string &name);
// An integer member of a canned object; 0 when it is missing or not an integer.
std::int64_t member(const MoodleFake::Json &object, const char *name);
// A path of the site's files as its addresses spell it: every byte outside the unreserved
// characters and "/" percent-encoded.
std::string encodedPath(const std::string &path);
// The type a file of that name is served as: a PDF, a Word document, plain text, or bytes.
std::string mimeTypeOf(const std::string &name);

} // namespace kelmor::sandbox::moodle_fields
