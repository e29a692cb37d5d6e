#include "core/logging/sensitive_data_redactor.h"

#include <QList>
#include <QPair>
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

QString componentOf(const char *category)
{
    QString name = QString::fromLatin1(category ? category : "");
    if (name.startsWith(QStringLiteral("kelmor.")))
        name = name.mid(7);
    return name;
}

void messageHandler(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const QStringList &components = shownComponents();
    if (components.isEmpty())
        return;
    const QString component = componentOf(context.category);
    if (!components.contains(QStringLiteral("*")) && !components.contains(component))
        return;
    // A message that begins with a bracketed name continues the component's own:
    // "[Grades] …" of SyncManager prints as "[SyncManager Grades] …".
    QString line;
    const qsizetype close = message.indexOf(QStringLiteral("] "));
    if (message.startsWith(u'[') && close > 1 && !message.left(close).contains(u' '))
        line = u'[' + component + u' ' + message.mid(1, close - 1) + QStringLiteral("] ")
            + redactSecrets(message.mid(close + 2)) + u'\n';
    else
        line = u'[' + component + QStringLiteral("] ") + redactSecrets(message) + u'\n';
    std::fputs(line.toLocal8Bit().constData(), stderr);
}

// Key names whose values are secrets. Keys that are common words elsewhere ("code" in
// "statusCode") only count as a whole name.
const QString kSecretKey = QStringLiteral(
    R"((?:[A-Za-z0-9_\-]*(?:token|password|passwd|secret|api_?key|sesskey|code_verifier|moodlesession))"
    R"(|(?<![A-Za-z0-9_\-])(?:code|pwd|pin)))");

} // namespace

QString redactSecrets(const QString &line)
{
    static const QList<QPair<QRegularExpression, QString>> rules = [] {
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        const QString separator = QStringLiteral(R"((["']?\s*[:=]\s*))");
        return QList<QPair<QRegularExpression, QString>>{
            // Header lines carrying credentials: everything after the colon.
            {QRegularExpression(QStringLiteral(R"(\b((?:proxy-)?authorization|cookie|set-cookie)(\s*:\s*)(?!["'])[^\r\n]+)"), ci),
             QStringLiteral(R"(\1\2***)")},
            // Credentials after an authentication scheme.
            {QRegularExpression(QStringLiteral(R"(\b(bearer|basic)\s+[A-Za-z0-9\-._~+/]+=*)"), ci),
             QStringLiteral(R"(\1 ***)")},
            // Quoted values ("password": "a b c", password='x').
            {QRegularExpression(u'(' + kSecretKey + u')' + separator + QStringLiteral(R"("(?:[^"\\]|\\.)*")"), ci),
             QStringLiteral(R"(\1\2"***")")},
            {QRegularExpression(u'(' + kSecretKey + u')' + separator + QStringLiteral(R"('(?:[^'\\]|\\.)*')"), ci),
             QStringLiteral(R"(\1\2'***')")},
            // Bare values (query parameters, form fields, key: value).
            {QRegularExpression(u'(' + kSecretKey + u')' + separator + QStringLiteral(R"((?!["'\s])[^\s"'&;,}\]]+)"), ci),
             QStringLiteral(R"(\1\2***)")},
        };
    }();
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

void showLogComponents(const QStringList &components)
{
    for (const QString &component : components)
        shownComponents().append(component.trimmed());
}

} // namespace kelmor
