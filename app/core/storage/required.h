#pragma once

#include <stdexcept>
#include <utility>

namespace kelmor::storage {

// A property that has no default: it must be set before the object is first written.
// Reading it while unset is a programming error; a put of an object with an unset
// required property fails and stores nothing.
template <typename T>
class Required {
public:
    Required() = default;
    Required(T value) // NOLINT(google-explicit-constructor): assignment from the value reads naturally
        : m_value(std::move(value))
        , m_set(true)
    {
    }

    Required &operator=(T value)
    {
        m_value = std::move(value);
        m_set = true;
        return *this;
    }

    bool isSet() const { return m_set; }

    const T &value() const
    {
        if (!m_set)
            throw std::logic_error("read of a required store property that was never set");
        return m_value;
    }
    T &value()
    {
        if (!m_set)
            throw std::logic_error("read of a required store property that was never set");
        return m_value;
    }

    operator const T &() const { return value(); } // NOLINT(google-explicit-constructor)
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }

    bool operator==(const Required &other) const = default;
    friend bool operator==(const Required &a, const T &b) { return a.m_set && a.m_value == b; }

private:
    T m_value{};
    bool m_set = false;
};

} // namespace kelmor::storage
