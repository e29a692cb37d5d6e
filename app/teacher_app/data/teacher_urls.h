#pragma once

// The addresses the teacher side keeps and shows: the cacheable form of an address (no
// credentials in its query) and the check that an address is a file of the build's
// Moodle site.

#include "core/config/service_endpoints.h"
#include "core/network/form_encoding.h"
#include "core/network/trusted_uri_policy.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace kelmor::teacher {

// Whether a query parameter carries credentials: "token", "wstoken", "sesskey" or
// "password", compared in lower case.
bool isTeacherTokenParameter(QStringView name);

// Percent-decoded as UTF-8, "+" a blank only when `plusIsBlank`; nothing when an escape is
// cut short or not hexadecimal, or the bytes are not UTF-8.
std::optional<QString> teacherPercentDecoded(QByteArrayView part, bool plusIsBlank);

// The query of an address read as form pairs ("+" a blank, escapes as UTF-8), one per
// name: the last value, at the place the name first appeared. Nothing when an escape does
// not decode as UTF-8.
std::optional<FormFields> teacherQueryFields(const QUrl &url);

// An address without its credentials, or nothing when it is unusable:
// - an address that does not parse (strictly) or carries user information is unusable;
// - the query is read as form pairs ("+" a blank, escapes as UTF-8), one value per name
//   (the last when a name repeats, at the place the name first appeared); a query whose
//   escapes do not decode as UTF-8 makes the address unusable, so that nothing in it can
//   hide a credential;
// - the token-like parameters go, the others are written back form-encoded in their
//   order; with none left the query is empty and the text keeps a bare "?" (before the
//   fragment, which stays).
// Applying it to its own result gives the same text.
std::optional<QUrl> teacherStrippedUrl(const QString &text);

// The cacheable form of an address: "" for a blank or unusable one, else the text of
// teacherStrippedUrl.
QString teacherCacheableUrl(const QString &text);

// The Moodle site of the build, whose files the teacher side reads and keeps. An address
// is one of its files when scheme, host (in any case) and port are those of the
// configured Moodle base address and it carries no user information; a release base is
// https on port 443, so only such addresses pass there.
class TeacherMoodleSite {
public:
    explicit TeacherMoodleSite(QUrl base);
    static TeacherMoodleSite fromEndpoints(const ServiceEndpoints &endpoints);

    // The address, parsed, when it is on the site; nothing otherwise.
    std::optional<QUrl> file(const QString &url) const;

    const QUrl &base() const { return m_policy.endpoints().moodle; }

private:
    TrustedUriPolicy m_policy;
};

} // namespace kelmor::teacher
