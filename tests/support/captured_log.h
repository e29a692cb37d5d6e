#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

namespace kelmor::testing {

// Records the log lines of one category ("kelmor.SyncManager"), or of every category when
// none is named, while it lives; the handler installed before it gets nothing meanwhile.
// One at a time.
class CapturedLog {
public:
    explicit CapturedLog(const char *category = nullptr)
    {
        s_every = category == nullptr;
        s_category = category;
        s_lines.clear();
        m_previous = qInstallMessageHandler(&CapturedLog::handle);
    }
    ~CapturedLog() { qInstallMessageHandler(m_previous); }
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (s_every || (context.category && s_category == context.category))
            s_lines << message;
    }
    static inline bool s_every = false;
    static inline QByteArray s_category;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace kelmor::testing
