#include "core/network/secret_names.h"

#include <QStringList>
#include <QUrl>

namespace kelmor {

const QSet<QString> &tokenParameterNames()
{
    static const QSet<QString> names{
        QStringLiteral("token"),         QStringLiteral("wstoken"),      QStringLiteral("access_token"),
        QStringLiteral("refresh_token"), QStringLiteral("sesskey"),      QStringLiteral("private_token"),
        QStringLiteral("privatetoken"),  QStringLiteral("password"),     QStringLiteral("authorization"),
        QStringLiteral("cookie"),
    };
    return names;
}

bool isTokenParameterName(const QString &name)
{
    return tokenParameterNames().contains(name.toLower());
}

QString serverParameterName(QString piece)
{
    // Four rounds of decoding reach a name escaped four times over; the name ends at its
    // first "=", also one that decoding brought out.
    for (int round = 0;; ++round) {
        if (const qsizetype equals = piece.indexOf(u'='); equals >= 0)
            piece.truncate(equals);
        if (round == 4)
            break;
        piece.replace(u'+', u' ');
        const QString decoded = QUrl::fromPercentEncoding(piece.toUtf8());
        if (decoded == piece)
            break;
        piece = decoded;
    }
    if (const qsizetype bracket = piece.indexOf(u'['); bracket > 0)
        piece.truncate(bracket);
    QString name;
    for (const QChar c : std::as_const(piece)) {
        if (!c.isSpace() && c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            name += c;
    }
    return name;
}

bool isSecretName(const QString &name)
{
    // The word of a secret at the end of a longer name.
    static const QStringList endings{
        QStringLiteral("token"),         QStringLiteral("password"),      QStringLiteral("passwd"),
        QStringLiteral("secret"),        QStringLiteral("apikey"),        QStringLiteral("api_key"),
        QStringLiteral("api-key"),       QStringLiteral("accesskey"),     QStringLiteral("access_key"),
        QStringLiteral("sesskey"),       QStringLiteral("sessid"),        QStringLiteral("code_verifier"),
        QStringLiteral("moodlesession"), QStringLiteral("authorization"), QStringLiteral("cookie"),
    };
    // Words that are a secret's name only alone: "statusCode" is none.
    static const QSet<QString> alone{QStringLiteral("code"), QStringLiteral("pwd"), QStringLiteral("pin")};
    const QString lower = name.toLower();
    if (isTokenParameterName(lower) || alone.contains(lower))
        return true;
    for (const QString &ending : endings) {
        if (lower.endsWith(ending))
            return true;
    }
    return false;
}

} // namespace kelmor
