#include "core/logging/sensitive_data_redactor.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace kelmor {

namespace {

QStringList &shownComponents()
{
    static QStringList components;
    return components;
}

bool shows(const char *category)
{
    const QStringList &components = shownComponents();
    if (components.isEmpty())
        return false;
    if (components.contains(QStringLiteral("*")))
        return true;
    QString name = QString::fromLatin1(category ? category : "");
    if (name.startsWith(QStringLiteral("kelmor.")))
        name = name.mid(7);
    return components.contains(name);
}

void messageHandler(QtMsgType, const QMessageLogContext &context, const QString &message)
{
#ifdef KELMOR_DEV_BUILD
    if (!shows(context.category))
        return;
    QString component = QString::fromLatin1(context.category ? context.category : "");
    if (component.startsWith(QStringLiteral("kelmor.")))
        component = component.mid(7);
    const QString line = u'[' + component + QStringLiteral("] ") + redactSecrets(message) + u'\n';
    std::fputs(line.toLocal8Bit().constData(), stderr);
#else
    Q_UNUSED(context)
    Q_UNUSED(message)
#endif
}

} // namespace

QString redactSecrets(const QString &line)
{
    static const QList<QPair<QRegularExpression, QString>> rules = {
        {QRegularExpression(QStringLiteral(R"((bearer\s+)[A-Za-z0-9\-._~+/=]+)"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral(R"(\1***)")},
        {QRegularExpression(
             QStringLiteral(
                 R"(((?:access_?token|refresh_?token|wstoken|token|password|passwd|secret|code_verifier|client_secret|cookie|set-cookie|authorization|privatetoken)"
                 R"(["']?\s*[:=]\s*["']?))[^\s"'&;,]+)"),
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral(R"(\1***)")},
    };
    QString out = line;
    for (const auto &[pattern, replacement] : rules)
        out.replace(pattern, replacement);
    return out;
}

void configureSecureDebugLogging()
{
    shownComponents().clear();
#ifdef KELMOR_DEV_BUILD
    const QString wanted = qEnvironmentVariable("KELMOR_LOG");
    for (const QString &part : wanted.split(u',', Qt::SkipEmptyParts))
        shownComponents().append(part.trimmed());
#endif
    qInstallMessageHandler(messageHandler);
}

} // namespace kelmor
