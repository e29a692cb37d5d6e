#pragma once

#include <utility>
#include <variant>

namespace kelmor {

// A two-sided result: either a value or an error. The engine's services return
// Result<T, <service>Error>; the application adds AppError as the default error side
// (core/utils/result.h) and its clients use their own (ApiFailure, StoreError).
template <typename T, typename E>
class Result {
public:
    using ValueType = T;
    using ErrorType = E;

    static Result ok(T value = T{}) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result fail(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isOk() const { return m_data.index() == 0; }
    bool isError() const { return m_data.index() == 1; }
    explicit operator bool() const { return isOk(); }

    const T &value() const & { return std::get<0>(m_data); }
    T &value() & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    const E &error() const & { return std::get<1>(m_data); }
    E &&error() && { return std::get<1>(std::move(m_data)); }

    template <typename U>
    T valueOr(U &&fallback) const
    {
        return isOk() ? value() : T(std::forward<U>(fallback));
    }

    // One callback per side; both return the same type.
    template <typename OnError, typename OnValue>
    auto fold(OnError &&onError, OnValue &&onValue) const
    {
        return isOk() ? onValue(value()) : onError(error());
    }

    bool operator==(const Result &other) const = default;

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> tag, V &&v)
        : m_data(tag, std::forward<V>(v))
    {
    }

    std::variant<T, E> m_data;
};

// A result with no value on success.
struct Unit {
    bool operator==(const Unit &) const = default;
};

} // namespace kelmor
