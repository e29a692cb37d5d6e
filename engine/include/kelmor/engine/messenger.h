#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>

namespace kelmor::engine {

struct MethodCall {
    QString method;
    QVariant arguments; // integers travel as qint64
};

// The answer to one method call. "No handler" (nobody listens on the channel) is kept
// apart from "not implemented" (the handler does not know the method).
struct MethodResponse {
    enum class Kind { Success, Error, NotImplemented, NoHandler };

    Kind kind = Kind::NotImplemented;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    static MethodResponse success(QVariant value = {});
    static MethodResponse error(QString code, QString message = {}, QVariant details = {});
    static MethodResponse notImplemented();
    static MethodResponse noHandler();

    bool isSuccess() const { return kind == Kind::Success; }
};

class Messenger;

// The one-shot responder a handler receives. Only the first answer counts; a responder
// dropped without an answer replies "not implemented", so every caller hears exactly once.
class MethodResult {
public:
    MethodResult(const MethodResult &) = delete;
    MethodResult &operator=(const MethodResult &) = delete;
    ~MethodResult();

    void success(QVariant value = {});
    void error(QString code, QString message = {}, QVariant details = {});
    void notImplemented();
    bool answered() const { return m_answered; }

private:
    friend class Messenger;
    using Reply = std::function<void(MethodResponse)>;
    explicit MethodResult(Reply reply);
    void answer(MethodResponse response);

    Reply m_reply;
    bool m_answered = false;
};

using MethodCallHandler = std::function<void(const MethodCall &, std::unique_ptr<MethodResult>)>;
using MethodReplyCallback = std::function<void(const MethodResponse &)>;

// Routes method calls by channel name. Handlers run and replies are delivered from the
// event loop (queued), never inside the caller's own stack.
class Messenger : public QObject {
    Q_OBJECT
public:
    explicit Messenger(QObject *parent = nullptr);
    ~Messenger() override;

    void setMethodCallHandler(const QString &channel, MethodCallHandler handler);
    bool hasHandler(const QString &channel) const;

    // The reply reaches `callback` exactly once, on the event loop, while `context` lives.
    void invokeMethod(const QString &channel, MethodCall call, QObject *context,
                      MethodReplyCallback callback);

private:
    std::map<QString, std::shared_ptr<MethodCallHandler>> m_handlers;
};

// A named channel on a messenger, the form plug-ins and the application use.
class MethodChannel {
public:
    MethodChannel(Messenger *messenger, QString name);

    const QString &name() const { return m_name; }
    void setMethodCallHandler(MethodCallHandler handler);
    void invokeMethod(const QString &method, QVariant arguments, QObject *context,
                      MethodReplyCallback callback) const;

private:
    Messenger *m_messenger;
    QString m_name;
};

} // namespace kelmor::engine
