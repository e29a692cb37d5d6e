/*
 * Carries method calls to the handler registered for a channel name and brings the replies back.
 * invokeMethod() picks the handler at once but queues the call; the handler receives a
 * MethodResult, whose answer is queued again on its way to the callback. A result that is
 * destroyed unanswered replies "not implemented", and a channel without a handler gets a reply of
 * its own kind. MethodChannel only ties a messenger to one name.
 */
#include "kelmor/engine/messenger.h"

#include <QPointer>

namespace kelmor::engine {

MethodResponse MethodResponse::success(QVariant value)
{
    MethodResponse r;
    r.kind = Kind::Success;
    r.value = std::move(value);
    return r;
}

MethodResponse MethodResponse::error(QString code, QString message, QVariant details)
{
    MethodResponse r;
    r.kind = Kind::Error;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.errorDetails = std::move(details);
    return r;
}

MethodResponse MethodResponse::notImplemented()
{
    // Relies on a default-made response being the "not implemented" one, so the defaults of
    // MethodResponse must keep that meaning.
    return MethodResponse{};
}

MethodResponse MethodResponse::noHandler()
{
    MethodResponse r;
    r.kind = Kind::NoHandler;
    return r;
}

MethodResult::MethodResult(Reply reply)
    : m_reply(std::move(reply))
{
}

// A handler may simply let go of the result for a method it does not know; the caller is still
// answered.
MethodResult::~MethodResult()
{
    if (!m_answered)
        answer(MethodResponse::notImplemented());
}

void MethodResult::success(QVariant value)
{
    answer(MethodResponse::success(std::move(value)));
}

void MethodResult::error(QString code, QString message, QVariant details)
{
    answer(MethodResponse::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented()
{
    answer(MethodResponse::notImplemented());
}

void MethodResult::answer(MethodResponse response)
{
    // The first answer wins: after success(), a call of error() does nothing. The flag is set
    // before the reply runs, so an answer given from inside the reply is ignored too.
    if (m_answered)
        return;
    m_answered = true;
    if (m_reply)
        m_reply(std::move(response));
}

Messenger::Messenger(QObject *parent)
    : QObject(parent)
{
}

Messenger::~Messenger() = default;

void Messenger::setMethodCallHandler(const QString &channel, MethodCallHandler handler)
{
    // An empty handler removes the channel's entry. The shared pointer lets a call already queued
    // keep the handler it was meant for, even if the channel is given another one meanwhile.
    if (handler)
        m_handlers[channel] = std::make_shared<MethodCallHandler>(std::move(handler));
    else
        m_handlers.erase(channel);
}

bool Messenger::hasHandler(const QString &channel) const
{
    return m_handlers.count(channel) != 0;
}

void Messenger::invokeMethod(const QString &channel, MethodCall call, QObject *context,
                             MethodReplyCallback callback)
{
    QPointer<QObject> guard(context);
    // A null guard alone could mean that no context was given or that it has since been destroyed.
    // Only in the second case must the callback be skipped, so the difference is recorded now.
    const bool hasContext = context != nullptr;
    // Every reply travels through the event loop, so a handler that answers at once
    // still reaches the caller after invokeMethod has returned.
    QPointer<Messenger> self(this);
    auto deliver = [self, guard, hasContext, callback](MethodResponse response) {
        if (!self)
            return; // the engine is gone; nobody is left to hear the reply
        QMetaObject::invokeMethod(
            self.data(),
            [guard, hasContext, callback, response = std::move(response)]() {
                if (hasContext && !guard)
                    return;
                if (callback)
                    callback(response);
            },
            Qt::QueuedConnection);
    };

    // The lookup happens now, not when the event loop comes round: a handler registered just after
    // this call does not receive it, and the caller hears that there was none.
    const auto it = m_handlers.find(channel);
    if (it == m_handlers.end()) {
        deliver(MethodResponse::noHandler());
        return;
    }
    std::shared_ptr<MethodCallHandler> handler = it->second;
    QMetaObject::invokeMethod(
        this,
        [handler, call = std::move(call), deliver]() mutable {
            (*handler)(call, std::unique_ptr<MethodResult>(new MethodResult(deliver)));
        },
        Qt::QueuedConnection);
}

// The methods below use the messenger without checking it, so it has to outlive the last call made
// through the channel.
MethodChannel::MethodChannel(Messenger *messenger, QString name)
    : m_messenger(messenger)
    , m_name(std::move(name))
{
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    m_messenger->setMethodCallHandler(m_name, std::move(handler));
}

void MethodChannel::invokeMethod(const QString &method, QVariant arguments, QObject *context,
                                 MethodReplyCallback callback) const
{
    m_messenger->invokeMethod(m_name, MethodCall{method, std::move(arguments)}, context,
                              std::move(callback));
}

} // namespace kelmor::engine
