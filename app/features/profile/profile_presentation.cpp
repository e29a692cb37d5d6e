/*
 * Turns a stored UserProfile, with the optional extras of a DmrStudentInfo, into texts, rows and
 * an avatar source ready to be shown. Apart from two constant patterns the functions keep nothing
 * between calls, and an avatar address is checked against the policy and handed back, not loaded.
 * Absent parts are left out through two tests: present accepts any text that is not empty, while
 * trimmedOrNone also drops blank text and cuts the white space at its ends.
 */
#include "features/profile/profile_presentation.h"

#include "core/network/trusted_uri_policy.h"
#include "core/utils/image_signature.h"
#include "core/utils/kelmor_date_utils.h"

#include <QRegularExpression>

namespace kelmor::profile_presentation {

namespace {

std::optional<QString> trimmedOrNone(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString value = text->trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

bool present(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// Standard base64 with its padding; nothing for any other text or an empty result.
QImage decodedPicture(const QString &text)
{
    // The length test is what demands the padding: "QUI=" has 4 characters and goes on, "QUI" has
    // 3 and gives a null image.
    if (text.isEmpty() || text.size() % 4 != 0)
        return {};
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    return decodeImage(decoded.decoded);
}

} // namespace

QString fullName(const UserProfile &profile)
{
    QStringList parts;
    for (const std::optional<QString> *part : {&profile.lastName, &profile.firstName, &profile.middleName}) {
        if (present(*part))
            parts.append(**part);
    }
    if (parts.isEmpty())
        return QStringLiteral("Безымянный студент");
    return parts.join(u' ');
}

QStringList chips(const UserProfile &profile)
{
    QStringList result;
    if (present(profile.group))
        result.append(*profile.group);
    // The semester hangs on the course: course "2" with semester 3 gives "2 курс · 3 семестр", and
    // a semester alone is not shown.
    if (present(profile.course)) {
        QString line = *profile.course + QStringLiteral(" курс");
        if (profile.semestrNum)
            line += QStringLiteral(" · ") + QString::number(*profile.semestrNum) + QStringLiteral(" семестр");
        result.append(line);
    }
    return result;
}

AvatarSource avatarSource(const std::optional<QString> &photoUrl, const TrustedUriPolicy &policy)
{
    static const QRegularExpression bareBase64(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$"));
    static const QRegularExpression whiteSpace(QStringLiteral("\\s"));
    AvatarSource source;
    if (!photoUrl || photoUrl->isEmpty())
        return source;
    const QString &text = *photoUrl;
    std::optional<QString> encoded;
    // Without a comma lastIndexOf gives -1, so mid(0) keeps the whole text; its ":" is no base64
    // character and no picture comes of it.
    if (text.startsWith(QStringLiteral("data:image")))
        encoded = text.mid(text.lastIndexOf(u',') + 1).remove(whiteSpace);
    else if (bareBase64.match(text).hasMatch())
        encoded = text;
    // The choice is final: a text taken for base64 is not tried as an address afterwards. "photo"
    // fits bareBase64, but its 5 characters fail the length test, so the placeholder stays.
    if (encoded) {
        source.image = decodedPicture(*encoded);
        if (!source.image.isNull())
            source.kind = AvatarSource::Kind::picture;
        return source;
    }
    if (const std::optional<QUrl> trusted = policy.trustedStudentPhoto(text)) {
        source.kind = AvatarSource::Kind::address;
        source.address = *trusted;
    }
    return source;
}

QString lastPathSegment(const QString &text) { return text.mid(text.lastIndexOf(u'/') + 1); }

std::optional<QString> period(const std::optional<QString> &start, const std::optional<QString> &finish)
{
    QStringList parts;
    for (const std::optional<QString> *part : {&start, &finish}) {
        if (const std::optional<QString> value = trimmedOrNone(*part))
            parts.append(longDateOfText(*value));
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" — "));
}

QList<InfoRow> studyRows(const UserProfile &profile, const std::optional<DmrStudentInfo> &extras)
{
    QList<InfoRow> rows;
    auto add = [&rows](const char *label, const std::optional<QString> &value) {
        if (const std::optional<QString> shown = trimmedOrNone(value))
            rows.append({QString::fromUtf8(label), *shown});
    };
    const std::optional<QString> none;
    add("Зачётная книжка", profile.studentNumber.value());
    add("Факультет", profile.faculty);
    add("Кафедра", profile.kafedra);
    std::optional<QString> specialty;
    // The name decides about the row: code "01.02" and name "Физика" give "01.02 Физика", the name
    // alone gives "Физика", and a code alone gives no row.
    if (trimmedOrNone(profile.specialty)) {
        specialty = trimmedOrNone(profile.specialtyCode)
                        ? *trimmedOrNone(profile.specialtyCode) + u' ' + *trimmedOrNone(profile.specialty)
                        : *trimmedOrNone(profile.specialty);
    }
    add("Специальность", specialty);
    add("Квалификация", profile.qualification);
    add("Форма обучения", profile.studyForm);
    if (extras) {
        add("Период обучения", period(extras->dateStart, extras->dateFinish));
        add("Финансирование", extras->funding);
        add("Категория финансирования", extras->budgetCategory);
        std::optional<QString> average = extras->diplomaAverage;
        // "4.5" becomes "4,5", on a copy, as extras is const.
        if (average)
            average->replace(u'.', u',');
        add("Средний балл", average);
    }
    // The stored status wins when it is not blank; otherwise the extras' state is used, and
    // without extras the empty value makes add skip the row.
    add("Статус", trimmedOrNone(profile.academicStatus) ? profile.academicStatus
                  : extras                        ? extras->academicState
                                                  : none);
    add("Эл. почта", profile.email);
    return rows;
}

} // namespace kelmor::profile_presentation
