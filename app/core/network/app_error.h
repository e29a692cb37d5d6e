#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringBuilder>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelmor {

namespace app_error_detail {
// The project builds with QT_USE_QSTRINGBUILDER: a callback whose deduced return type is
// `a + b` hands back a lazy builder that still refers to the callback's dead temporaries.
// Matchers refuse such callbacks at compile time; give the lambda "-> QString".
template <typename T>
inline constexpr bool isStringBuilder = false;
template <typename A, typename B>
inline constexpr bool isStringBuilder<QStringBuilder<A, B>> = true;

template <typename F, typename... Args>
using CallbackResult = std::invoke_result_t<F, Args...>;

template <typename F, typename... Args>
constexpr bool returnsFinishedValue()
{
    return !isStringBuilder<std::decay_t<CallbackResult<F, Args...>>>;
}

// An optional callback of maybeWhen().
template <typename R, typename... Args>
class OptionalCallback {
public:
    OptionalCallback() = default;
    template <typename F>
        requires std::is_invocable_v<F &, Args...>
    OptionalCallback(F fn) // implicit: filled by designated initialisers
        : m_fn(std::move(fn))
    {
        static_assert(returnsFinishedValue<F, Args...>(),
                      "a callback returns a QStringBuilder; declare it \"-> QString\"");
    }
    explicit operator bool() const { return static_cast<bool>(m_fn); }
    R operator()(Args... args) const { return m_fn(std::forward<Args>(args)...); }

private:
    std::function<R(Args...)> m_fn;
};
} // namespace app_error_detail

// The error side of every repository result: one of five immutable variants with value
// equality. The text forms are read back by the offline indicator, so they stay exactly
// "AppError.network(message: …)", "AppError.serverError(message: …, statusCode: …)".
// `storage` is the device's own store refusing a read or a write: never the network's
// fault, so it neither marks the server unreachable nor reads as a network message.
struct AppError {
    struct Network {
        QString message;
        bool operator==(const Network &other) const = default;
    };
    struct Auth {
        QString message;
        bool operator==(const Auth &other) const = default;
    };
    struct Parsing {
        QString message;
        bool operator==(const Parsing &other) const = default;
    };
    struct ServerError {
        QString message;
        int statusCode = 0;
        bool operator==(const ServerError &other) const = default;
    };
    struct Storage {
        QString message;
        bool operator==(const Storage &other) const = default;
    };
    using Value = std::variant<Network, Auth, Parsing, ServerError, Storage>;

    // Optional callbacks for maybeWhen(); an empty one falls through to the fallback.
    template <typename R>
    struct Cases {
        app_error_detail::OptionalCallback<R, const QString &> network;
        app_error_detail::OptionalCallback<R, const QString &> auth;
        app_error_detail::OptionalCallback<R, const QString &> parsing;
        app_error_detail::OptionalCallback<R, const QString &, int> serverError;
        app_error_detail::OptionalCallback<R, const QString &> storage;
    };

    AppError(Network value) : m_value(std::move(value)) {}
    AppError(Auth value) : m_value(std::move(value)) {}
    AppError(Parsing value) : m_value(std::move(value)) {}
    AppError(ServerError value) : m_value(std::move(value)) {}
    AppError(Storage value) : m_value(std::move(value)) {}

    static AppError network(QString message) { return Network{std::move(message)}; }
    static AppError auth(QString message) { return Auth{std::move(message)}; }
    static AppError parsing(QString message) { return Parsing{std::move(message)}; }
    static AppError serverError(QString message, int statusCode)
    {
        return ServerError{std::move(message), statusCode};
    }
    static AppError storage(QString message) { return Storage{std::move(message)}; }

    const Value &value() const { return m_value; }
    template <typename V>
    bool is() const
    {
        return std::holds_alternative<V>(m_value);
    }
    // The variant's fields when it is a V, else nullptr.
    template <typename V>
    const V *as() const
    {
        return std::get_if<V>(&m_value);
    }

    const QString &message() const;

    QString toString() const;

    // One callback per variant: network(message), auth(message), parsing(message),
    // serverError(message, statusCode), storage(message). All return the same type.
    template <typename OnNetwork, typename OnAuth, typename OnParsing, typename OnServerError, typename OnStorage>
    auto when(OnNetwork &&network, OnAuth &&auth, OnParsing &&parsing, OnServerError &&serverError,
              OnStorage &&storage) const
    {
        static_assert(app_error_detail::returnsFinishedValue<OnNetwork, const QString &>()
                          && app_error_detail::returnsFinishedValue<OnAuth, const QString &>()
                          && app_error_detail::returnsFinishedValue<OnParsing, const QString &>()
                          && app_error_detail::returnsFinishedValue<OnServerError, const QString &, int>()
                          && app_error_detail::returnsFinishedValue<OnStorage, const QString &>(),
                      "a callback returns a QStringBuilder; declare it \"-> QString\"");
        using R = std::common_type_t<app_error_detail::CallbackResult<OnNetwork, const QString &>,
                                     app_error_detail::CallbackResult<OnAuth, const QString &>,
                                     app_error_detail::CallbackResult<OnParsing, const QString &>,
                                     app_error_detail::CallbackResult<OnServerError, const QString &, int>,
                                     app_error_detail::CallbackResult<OnStorage, const QString &>>;
        return std::visit(
            [&](const auto &v) -> R {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, Network>)
                    return std::invoke(network, v.message);
                else if constexpr (std::is_same_v<V, Auth>)
                    return std::invoke(auth, v.message);
                else if constexpr (std::is_same_v<V, Parsing>)
                    return std::invoke(parsing, v.message);
                else if constexpr (std::is_same_v<V, ServerError>)
                    return std::invoke(serverError, v.message, v.statusCode);
                else
                    return std::invoke(storage, v.message);
            },
            m_value);
    }

    // The matching callback when it is given, otherwise orElse():
    //   error.maybeWhen({.auth = [&](const QString &) { … }}, [&] { … });
    template <typename OrElse, typename R = app_error_detail::CallbackResult<OrElse>>
    R maybeWhen(const std::type_identity_t<Cases<R>> &cases, OrElse &&orElse) const
    {
        static_assert(app_error_detail::returnsFinishedValue<OrElse>(),
                      "orElse returns a QStringBuilder; declare it \"-> QString\"");
        if (const auto *v = as<Network>(); v && cases.network)
            return cases.network(v->message);
        if (const auto *v = as<Auth>(); v && cases.auth)
            return cases.auth(v->message);
        if (const auto *v = as<Parsing>(); v && cases.parsing)
            return cases.parsing(v->message);
        if (const auto *v = as<ServerError>(); v && cases.serverError)
            return cases.serverError(v->message, v->statusCode);
        if (const auto *v = as<Storage>(); v && cases.storage)
            return cases.storage(v->message);
        return std::invoke(std::forward<OrElse>(orElse));
    }

    bool operator==(const AppError &other) const = default;

private:
    Value m_value;
};

// Combines the variant and its fields.
std::size_t qHash(const AppError &error, std::size_t seed = 0) noexcept;

} // namespace kelmor

template <>
struct std::hash<kelmor::AppError> {
    std::size_t operator()(const kelmor::AppError &error) const noexcept { return kelmor::qHash(error); }
};
