#pragma once

// The named character references of HTML (internal to the toolkit).

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelmor::html::detail {

struct EntityValue {
    char32_t first = 0;
    char32_t second = 0; // 0: the reference stands for one code point
    bool legacy = false; // also recognised without the closing ";"
};

// `name` without the leading "&" and the closing ";", e.g. "amp" or "NotEqualTilde".
std::optional<EntityValue> findNamedEntity(std::string_view name);

// The whole table, for checks.
std::size_t namedEntityCount();
std::string_view namedEntityName(std::size_t index);

} // namespace kelmor::html::detail
