#pragma once

// The ways a credential travels in a line of text or in an address, for the tests of
// everything that must not let one through: the redaction of log lines and the cleaning
// of the text the application stores and exports. Each form carries kTokenFormSecret;
// an address form is also one that the cleaning of stored text rebuilds without it.
// Beside them, texts that hold no secret and that both leave exactly as they are.

#include <QString>
#include <QStringList>

#include <vector>

namespace kelmor::testing {

// A Moodle web service token's shape.
inline const QString kTokenFormSecret = QStringLiteral("9f8e7d6c5b4a39281706f5e4d3c2b1a0");

struct TokenForm {
    const char *form; // "{T}" stands for the secret
    bool address;     // a text holding an address whose parameters or path carry it

    QString text() const { return QString::fromUtf8(form).replace(QStringLiteral("{T}"), kTokenFormSecret); }
};

inline const std::vector<TokenForm> &tokenForms()
{
    static const std::vector<TokenForm> forms = {
        // Query parameters, as written and as a server reads a disguised name.
        {"GET https://eos.example/webservice/rest/server.php?wstoken={T}&wsfunction=core_webservice_get_site_info", true},
        {"https://eos.example/webservice/pluginfile.php/45/f.pdf?token={T}", true},
        {"https://eos.example/x?to+ken={T}&a=1", true},
        {"https://eos.example/x?%20token={T}", true},
        {"https://eos.example/x?wstoken[]={T}&id=2", true},
        {"https://eos.example/x?token%3D{T}", true},
        {"https://eos.example/cb#access_token={T}&state=ok", true},
        {"<img src=\"//eos.example/i.png?private_token={T}\">", true},
        // The token in the path of Moodle's file address.
        {"https://eos.example/tokenpluginfile.php/{T}/45/mod_resource/content/0/f.pdf", true},
        // An address percent-encoded into a parameter of another, once or twice.
        {"https://eos.example/login?redirect=https%3A%2F%2Feos.example%2Fx%3Ftoken%3D{T}", true},
        {"https://eos.example/login?redirect=https%3A%2F%2Feos.example%2Fx%3Fa%3D1%26wstoken%3D{T}", true},
        {"https://eos.example/login?next=https%253A%252F%252Feos.example%252Fx%253Fwstoken%253D{T}", true},
        {"https://eos.example/r?u=https%3A%2F%2Feos.example%2Ftokenpluginfile.php%2F{T}%2F45%2Ff.pdf", true},
        {"https://eos.example/r?next=%2Fmod%2Fpage.php%3Fid%3D3%26token%3D{T}", true},
        // Free text: request bodies, headers, JSON (also escaped inside a JSON text).
        {"username=ivanov&password={T}&service=moodle_mobile_app", false},
        {"body wsfunction%3Dcore_course_get_contents%26wstoken%3D{T}%26moodlewsrestformat%3Djson", false},
        {"redirect=https%3A%2F%2Feos.example%2Fx%3Fwstoken%3D{T}", false},
        {"retry wstoken[]={T} and to+ken={T}", false},
        {"Authorization: Bearer {T}", false},
        {"Authorization: Token {T}", false},
        {"header \"Token {T}\" sent", false},
        {"{\"Authorization\": \"{T}\"}", false},
        {"{\\\"token\\\":\\\"{T}\\\"}", false},
        {"{\"userprivateaccesskey\":\"{T}\",\"userid\":5}", false},
        {"{\"refreshToken\": \"{T}\", \"expiresIn\": 3600}", false},
        {"client_secret='{T}'", false},
        {"Cookie: MoodleSession={T}; other=1", false},
        {"MoodleSession={T}; path=/", false},
        {"x-api-key: {T}", false},
    };
    return forms;
}

// Texts without a secret, some much like a token form.
inline const QStringList &textsWithoutSecrets()
{
    static const QStringList texts = {
        QStringLiteral("statusCode=401 errorcode: invalidtoken"),
        QStringLiteral(R"({"token_type":"Bearer","expires_in":3600})"),
        QStringLiteral("stored token not cleared: denied"),
        QStringLiteral("token expired, signing in again"),
        QStringLiteral("Fetched 12 lessons for week 2026-09-01"),
        QStringLiteral("Курс «Базы данных», раздел 3: Нормальные формы"),
        QStringLiteral("Основы программирования (2024/2025)"),
        QStringLiteral("https://eos.example/course/view.php?id=5&section=2"),
        QStringLiteral("https://eos.example/x?tokens=kept"),
        QStringLiteral("https://eos.example/mod/forum/discuss.php?d=12#p34"),
        QStringLiteral("https://eos.example/login?redirect=https%3A%2F%2Feos.example%2Fcourse%2Fview.php%3Fid%3D5"),
        QStringLiteral("https://eos.example/pluginfile.php/45/mod_resource/content/0/f.pdf"),
    };
    return texts;
}

} // namespace kelmor::testing
