#include "core/logging/sensitive_data_redactor.h"

#include "core/network/secret_names.h"

#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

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

// The name a "name=value" pair of a line goes by, as a server would read it: the part of
// the decoded run after its last character that cannot stand in a name, so that
// "https%3A%2F%2Fh%2F%3Fwstoken" (a nested address's parameter), "to+ken" and "token[]"
// are read as "wstoken" and "token".
QString pairName(const QString &run)
{
    QString decoded = run;
    for (int round = 0; round < 4; ++round) {
        decoded.replace(u'+', u' ');
        const QString next = QUrl::fromPercentEncoding(decoded.toUtf8());
        if (next == decoded)
            break;
        decoded = next;
    }
    qsizetype start = decoded.size();
    while (start > 0) {
        const QChar c = decoded[start - 1];
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'[' || c == u']' || c.isSpace()
              || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format))
            break;
        --start;
    }
    return serverParameterName(decoded.mid(start));
}

// A "name", a separator and a value: "password=x", "token: x", "\"token\":\"x\"" (also
// escaped inside a JSON text), "wstoken%3Dx" (percent-encoded, also twice), "token[]=x".
// The name is a whole run of name characters and escapes (an escaped "=" ends it),
// starting where no such run goes on, or right after an escaped "=".
const QRegularExpression &pairPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(
            R"((?:(?<![A-Za-z0-9_+\-\[\]%])|(?<=%3[Dd])|(?<=%253[Dd])))"
            R"(((?:[A-Za-z0-9_+\-\[\]]|%(?!3[Dd]|253[Dd])[0-9A-Fa-f]{2})++))"
            R"(((?:\\?["'])?\s*(?::|=|%3[Dd]|%253[Dd])\s*))"
            R"((\\"(?:(?!\\").)*+\\"|"(?:[^"\\]|\\.)*+"|'(?:[^'\\]|\\.)*+')"
            R"(|(?:(?!%(?:25)?(?:26|3[Bb])|\\["'])[^\s"'&;,}\]])++)?)"));
    return pattern;
}

// Masks the values of the pairs whose name is a secret's. A pair of another name is
// passed over from its separator on, so that its value is looked into as well (a nested
// address: "redirect=https%3A%2F%2F…%3Fwstoken%3Dx").
QString maskSecretPairs(const QString &line)
{
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    while (from < line.size()) {
        const QRegularExpressionMatch pair = pairPattern().match(line, from);
        if (!pair.hasMatch())
            break;
        const qsizetype valueStart = pair.capturedStart(3);
        if (pair.capturedLength(3) == 0 || !isSecretName(pairName(pair.captured(1)))) {
            from = pair.capturedEnd(2) > from ? pair.capturedEnd(2) : from + 1;
            continue;
        }
        const QString value = pair.captured(3);
        QString masked = QStringLiteral("***");
        if (value.startsWith(QStringLiteral("\\\"")))
            masked = QStringLiteral("\\\"***\\\"");
        else if (value.startsWith(u'"') || value.startsWith(u'\''))
            masked = value.front() + masked + value.front();
        out += QStringView(line).mid(copied, valueStart - copied);
        out += masked;
        copied = pair.capturedEnd(3);
        from = copied;
    }
    out += QStringView(line).mid(copied);
    return out;
}

} // namespace

QString redactSecrets(const QString &line)
{
    static const QList<QPair<QRegularExpression, QString>> rules = [] {
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        return QList<QPair<QRegularExpression, QString>>{
            // Header lines carrying credentials: everything after the colon.
            {QRegularExpression(QStringLiteral(R"(\b((?:proxy-)?authorization|cookie|set-cookie)(\s*:\s*)(?!["'])[^\r\n]+)"), ci),
             QStringLiteral(R"(\1\2***)")},
            // Credentials after an authentication scheme.
            {QRegularExpression(QStringLiteral(R"(\b(bearer|basic)\s+[A-Za-z0-9\-._~+/]+=*)"), ci),
             QStringLiteral(R"(\1 ***)")},
            // "Token <value>", the scheme of some services, when what follows is a credential's
            // shape (16 or more of its characters, a digit among them) and not a word: "token
            // expired" stays.
            {QRegularExpression(
                 QStringLiteral(R"(\b(token)\s+(?=[A-Za-z0-9\-._~+/]{16})(?=[A-Za-z\-._~+/]*[0-9])[A-Za-z0-9\-._~+/]+=*)"), ci),
             QStringLiteral(R"(\1 ***)")},
            // Moodle's file address with the token in its path, also percent-encoded.
            {QRegularExpression(
                 QStringLiteral(R"((tokenpluginfile\.php(?:/|%2F|%252F))(?:(?!%2F|%252F)[^/\s?#"'&<>\\])+)"), ci),
             QStringLiteral(R"(\1***)")},
        };
    }();
    QString out = line;
    for (const auto &[pattern, replacement] : rules)
        out.replace(pattern, replacement);
    return maskSecretPairs(out);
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
