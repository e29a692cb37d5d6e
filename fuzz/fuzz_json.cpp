// The JSON layer on any bytes: parse, the dump round trip, the conversions for QML and every
// strict reader over every key of every object.

#include "core/json/json.h"
#include "core/json/json_reader.h"

#include <nlohmann/json.hpp>

#include <QVariant>

#include <cstdlib>
#include <vector>

using namespace kelmor;

namespace {

// Aborts by hand because assert disappears when NDEBUG is defined, while an abort is reported by
// the fuzzer as a crash in every build.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Every reader of every key matching on one object.
void readAll(const Json &object)
{
    for (const json::KeyMatch keys :
         {json::KeyMatch::PascalOrCamel, json::KeyMatch::PascalOrCamelNullFallback, json::KeyMatch::Exact}) {
        // The keys come from the object itself, so an empty object makes no reader at all. Each
        // key gets a fresh reader, and its error is asked for only at the end, so the calls after
        // a failed one still run.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const std::string &key = it.key();
            json::JsonReader r(object, keys);
            r.optInt(key);
            r.optReal(key);
            r.optBool(key);
            r.optString(key);
            r.optDateTime(key);
            r.optObject(key);
            r.optArray(key);
            r.requireInt(key);
            r.requireReal(key);
            r.requireBool(key);
            r.requireString(key);
            r.requireDateTime(key);
            // The loop runs whatever type the key holds, so requireArray has to return something
            // that can be walked even after a mismatch.
            for (const Json &element : r.requireArray(key))
                json::kindName(element);
            r.requireObject(key);
            r.has(key);
            (void)r.error();
            json::lookup(object, key);
            json::present(object, key);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Json> value = json::parse(text);
    if (!value)
        return 0;

    const QByteArray compact = json::dump(*value);
    const std::optional<Json> again = json::parse(compact);
    check(again.has_value());
    // Compared with the first dump and not with the input, whose spacing a dump need not keep.
    check(json::dump(*again) == compact);
    check(json::parse(json::dumpIndented(*value)).has_value());
    // The trip through QVariant is only required to give JSON that dumps and parses; equality with
    // the original is not asked for.
    const Json back = json::fromVariant(json::toVariant(*value));
    check(json::parse(json::dump(back)).has_value());

    // An explicit stack, so deep nesting costs heap and not call depth. It holds pointers into the
    // parsed value, which must stay alive and unchanged during the walk.
    std::vector<const Json *> pending{&*value};
    while (!pending.empty()) {
        const Json *at = pending.back();
        pending.pop_back();
        if (at->is_object())
            readAll(*at);
        else
            json::JsonReader(*at).optInt("x"); // not an object: fails at once
        // Needed for the walk to end: nlohmann iterates a number, string or boolean as one
        // element, itself, which would be pushed again forever.
        if (at->is_structured()) {
            for (const Json &child : *at)
                pending.push_back(&child);
        }
    }
    return 0;
}
