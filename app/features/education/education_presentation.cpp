/*
 * Converts a profile and a list of plan rows into display text, then into the maps and lists that
 * QML can read. programmeHeader() and groupBySemester() do the first step and fill plain structs;
 * the two toVariant() overloads do the second and only copy and label. The functions keep no
 * state, so the same input gives the same output, which lets a caller compare results to detect a
 * change. Missing optional values are replaced or left out here, so the maps carry no nulls.
 */
#include "features/education/education_presentation.h"

#include "features/education/education_schema.h"
#include "features/profile/profile_schema.h"

#include <map>

namespace kelmor::education_presentation {

namespace {

// The word for a count: one, a few (2 to 4) or many.
QString counted(qint64 n, const char16_t *one, const char16_t *few, const char16_t *many)
{
    if (n == 1)
        return QString::fromUtf16(one);
    if (n >= 2 && n <= 4)
        return QString::fromUtf16(few);
    return QString::fromUtf16(many);
}

bool filled(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

// Years are written even when they are 0, while months appear from 1 up: (3, 0) gives "3 года" and
// (3, 10) gives "3 года 10 месяцев".
QString formatDuration(qint64 years, qint64 months)
{
    QString text = QString::number(years) + u' ' + counted(years, u"год", u"года", u"лет");
    if (months >= 1)
        text += u' ' + QString::number(months) + u' ' + counted(months, u"месяц", u"месяца", u"месяцев");
    return text;
}

std::optional<QColor> controlColor(const QString &controlName)
{
    const QString name = controlName.toLower();
    if (name.contains(u"экзамен"))
        return QColor::fromRgba(0xFFEF5350);
    // Must stand before the plain "зачет" test, which would match these names too: "Зачет с
    // оценкой" contains both parts and becomes orange, while "Зачет" falls through to green.
    if (name.contains(u"зачет") && name.contains(u"оценк"))
        return QColor::fromRgba(0xFFFFA726);
    if (name.contains(u"зачет"))
        return QColor::fromRgba(0xFF66BB6A);
    if (name.contains(u"курсов"))
        return QColor::fromRgba(0xFF42A5F5);
    return std::nullopt;
}

qint64 courseOfSemester(qint64 semester)
{
    // Integer division pairs the semesters: 5 gives 4 / 2 + 1 = 3, and 6 gives 5 / 2 + 1 = 3. For
    // 0, -1 / 2 truncates to 0, so the course is 1.
    return (semester - 1) / 2 + 1;
}

ProgrammeHeader programmeHeader(const UserProfile &profile)
{
    ProgrammeHeader header;
    header.code = profile.specialtyCode.value_or(QString());
    // The specialty stands in only when the standard's name is absent; a present but empty name is
    // kept.
    header.name = profile.standardName ? *profile.standardName : profile.specialty.value_or(QString());
    if (profile.qualification)
        header.chips << *profile.qualification;
    if (profile.studyForm)
        header.chips << *profile.studyForm;
    if (profile.studyDurationYears)
        header.chips << formatDuration(*profile.studyDurationYears, profile.studyDurationMonth.value_or(0));
    // An empty specialty gets no row, whereas the two rows below are checked for presence only.
    // Without a standard's name the specialty is shown both as the name and here.
    if (filled(profile.specialty))
        header.details.append({QStringLiteral("Профиль"), *profile.specialty});
    if (profile.studyFormTypeName)
        header.details.append({QStringLiteral("Технология обучения"), *profile.studyFormTypeName});
    if (profile.kafedra)
        header.details.append({QStringLiteral("Выпускающая кафедра"), *profile.kafedra});
    return header;
}

QList<SemesterGroup> groupBySemester(const QList<StudyPlanItem> &items)
{
    // The map keeps its keys sorted, which gives the list its ascending order without a separate
    // sort.
    std::map<qint64, SemesterGroup> groups;
    for (const StudyPlanItem &item : items) {
        const qint64 semester = item.numSemestr.value_or(0);
        // Creates the group at the semester's first row; later rows find it, add their hours and
        // append themselves.
        SemesterGroup &group = groups[semester];
        group.semester = semester;
        group.course = courseOfSemester(semester);
        group.hoursTotal += item.hoursTotal.value_or(0);

        Discipline row;
        row.subjectName = item.subjectName.value_or(QStringLiteral("—"));
        row.control = item.subjectTypeControlName.value_or(QString());
        if (const std::optional<QColor> colour = controlColor(row.control))
            row.controlColor = colour->name(QColor::HexArgb);
        const std::pair<const char16_t *, std::optional<qint64>> hours[] = {
            {u"Лекции", item.hoursLec},
            {u"Практики", item.hoursPrac},
            {u"Лабораторные", item.hoursLab},
            {u"Сам. работа", item.hoursSelfWork},
        };
        for (const auto &[label, value] : hours) {
            // Both missing and zero hours are skipped: 36 lectures, no practice value, 0
            // laboratory and 72 self-study hours give "Лекции: 36" and "Сам. работа: 72".
            if (value && *value != 0)
                row.hours << QString::fromUtf16(label) + QStringLiteral(": ") + QString::number(*value);
        }
        row.total = QString::number(item.hoursTotal.value_or(0)) + QStringLiteral(" ч.");
        row.kafedra = item.kafedraNameFull.value_or(QString());
        group.disciplines.append(row);
    }
    QList<SemesterGroup> list;
    for (auto &[semester, group] : groups)
        list.append(std::move(group));
    return list;
}

QVariantMap toVariant(const ProgrammeHeader &header)
{
    QVariantList details;
    for (const auto &[label, value] : header.details)
        details << QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
    return {{QStringLiteral("code"), header.code},
            {QStringLiteral("name"), header.name},
            {QStringLiteral("chips"), header.chips},
            {QStringLiteral("details"), details}};
}

QVariantMap toVariant(const SemesterGroup &group)
{
    QVariantList rows;
    for (const Discipline &row : group.disciplines)
        rows << QVariantMap{{QStringLiteral("subjectName"), row.subjectName},
                            {QStringLiteral("control"), row.control},
                            {QStringLiteral("controlColor"), row.controlColor},
                            {QStringLiteral("hours"), row.hours},
                            {QStringLiteral("total"), row.total},
                            {QStringLiteral("kafedra"), row.kafedra}};
    // Semester 3 with two rows and 144 hours reads "Сем 3", "Курс 2", "2 дисц." and "Всего часов:
    // 144". The QString(...) around each sum makes sure the map receives a finished string and not
    // a string-builder expression.
    return {{QStringLiteral("semester"), group.semester},
            {QStringLiteral("chip"), QString(QStringLiteral("Сем ") + QString::number(group.semester))},
            {QStringLiteral("course"), QString(QStringLiteral("Курс ") + QString::number(group.course))},
            {QStringLiteral("count"), QString(QString::number(group.disciplines.size()) + QStringLiteral(" дисц."))},
            {QStringLiteral("hours"), QString(QStringLiteral("Всего часов: ") + QString::number(group.hoursTotal))},
            {QStringLiteral("disciplines"), rows}};
}

} // namespace kelmor::education_presentation
