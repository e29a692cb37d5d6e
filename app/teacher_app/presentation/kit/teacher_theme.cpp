/*
 * Computes the teacher side's fonts, colours and layout choices, and turns lessons and courses
 * into maps for QML. Fonts come from one table of roles, scaled first by the large-text factor and
 * then by the system text scale. The static functions take both settings as arguments, while the
 * object holds the current ones and emits changed() when either moves. The lesson helpers build on
 * each other: lessonView() settles the shown time first and splits that.
 */
#include "teacher_app/presentation/kit/teacher_theme.h"

#include "core/theme/kelm_theme.h"
#include "core/utils/kelmor_date_utils.h"
#include "teacher_app/domain/teacher_agenda.h"

#include <QRegularExpression>

#include <map>

namespace kelmor::teacher {

namespace {

struct TeacherTypeStyle {
    qreal size;
    int weight;
    qreal letterSpacing;
};

// Size, weight and letter spacing of each role; line heights are the views' business.
const std::map<QString, TeacherTypeStyle> &teacherTypeScale()
{
    static const std::map<QString, TeacherTypeStyle> scale{
        // The projected check-in code, read from the back of a room.
        {QStringLiteral("displayMedium"), {44, QFont::Bold, 0}},
        {QStringLiteral("headlineLarge"), {32, QFont::Bold, -0.6}},
        {QStringLiteral("headlineMedium"), {28, QFont::Bold, -0.4}},
        {QStringLiteral("headlineSmall"), {24, QFont::DemiBold, 0}},
        {QStringLiteral("titleLarge"), {21, QFont::DemiBold, 0}},
        {QStringLiteral("titleMedium"), {18, QFont::DemiBold, 0}},
        {QStringLiteral("titleSmall"), {16, QFont::DemiBold, 0}},
        {QStringLiteral("bodyLarge"), {18, QFont::Normal, 0}},
        {QStringLiteral("bodyMedium"), {17, QFont::Normal, 0}},
        {QStringLiteral("bodySmall"), {15, QFont::Normal, 0}},
        {QStringLiteral("labelLarge"), {17, QFont::DemiBold, 0}},
        {QStringLiteral("labelMedium"), {15, QFont::DemiBold, 0}},
        {QStringLiteral("labelSmall"), {14, QFont::Medium, 0}},
    };
    return scale;
}

// Repeats the size of labelSmall in the table above, so the two have to change together.
constexpr qreal kLabelSmallSize = 14;
constexpr qreal kCompactLabelLimit = 22;
constexpr qreal kLessonProbeSize = 17;
constexpr qreal kLessonProbeLimit = 26;

} // namespace

TeacherTheme::TeacherTheme(QObject *parent)
    : QObject(parent)
{
}

QString TeacherTheme::fontFamily()
{
    static const QString family = KelmTheme::resolveFontFamily({QStringLiteral("Roboto"), QStringLiteral("Inter")});
    return family;
}

const KelmColors &TeacherTheme::kitColors()
{
    // Built once, on the first call. Starting from the light set gives a light value to every
    // colour not replaced below.
    static const KelmColors colors = [] {
        KelmColors c = KelmColors::light();
        c.blue = primary();
        c.blueText = primary();
        c.blueSoft = primaryContainer();
        c.ink = ink();
        c.muted = secondaryText();
        c.background = background();
        c.surface = surface();
        c.outline = outline();
        c.line = outlineLight();
        c.onBlue = surface();
        c.scrim = scrim();
        c.isDark = false;
        return c;
    }();
    return colors;
}

QFont TeacherTheme::fontFor(const QString &role, bool largeText)
{
    const auto &scale = teacherTypeScale();
    auto it = scale.find(role);
    // bodyMedium has to stay in the table, because this fallback is used without another check.
    if (it == scale.end())
        it = scale.find(QStringLiteral("bodyMedium"));
    QFont font(fontFamily());
    // Pixel sizes are whole numbers: titleLarge with large text is 21 × 1.18 = 24.78, so 25.
    font.setPixelSize(qRound(it->second.size * scaleFor(largeText)));
    font.setWeight(QFont::Weight(it->second.weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, it->second.letterSpacing);
    return font;
}

QStringList TeacherTheme::roles()
{
    QStringList names;
    // The map is sorted by name, so bodyLarge comes first and titleSmall last, whatever order the
    // table is written in.
    for (const auto &entry : teacherTypeScale())
        names << entry.first;
    return names;
}

bool TeacherTheme::compactNavBarFor(bool largeText, qreal textScale)
{
    // At a text scale of 1.4 the label is 14 × 1.4 = 19.6 and the bar stays full; large text makes
    // it about 23.1, and the bar turns compact.
    return kLabelSmallSize * scaleFor(largeText) * textScale > kCompactLabelLimit;
}

bool TeacherTheme::wideLessonRowFor(qreal width, qreal textScale)
{
    // A width of exactly 480 is still narrow. A text scale of 1.5 gives 25.5 and passes, 1.6 gives
    // 27.2 and does not.
    return width > kWideBreak && kLessonProbeSize * textScale < kLessonProbeLimit;
}

bool TeacherTheme::wideLayoutFor(qreal width, qreal threshold, qreal textScale)
{
    // Unlike the lesson row, a width equal to the threshold already counts as wide.
    return width >= threshold && kLessonProbeSize * textScale < kLessonProbeLimit;
}

void TeacherTheme::setLargeText(bool on)
{
    if (m_largeText == on)
        return;
    m_largeText = on;
    Q_EMIT changed();
}

void TeacherTheme::setTextScale(qreal scale)
{
    // A zero or negative scale is ignored and the previous one stays, since font pixel sizes must
    // be positive.
    if (qFuzzyCompare(m_textScale, scale) || scale <= 0)
        return;
    m_textScale = scale;
    Q_EMIT changed();
}

QVariantMap TeacherTheme::fonts() const
{
    QVariantMap map;
    for (const QString &role : roles()) {
        QFont font = fontFor(role, m_largeText);
        // This rounds a size fontFor() has already rounded: bodySmall with large text is 17.7, so
        // 18, and a text scale of 1.25 makes it 22.5, so 23.
        font.setPixelSize(qRound(font.pixelSize() * m_textScale));
        map.insert(role, font);
    }
    return map;
}

LessonTimeParts splitLessonTime(const QString &time)
{
    // White space is required on both sides: "10:00 – 11:30" splits, while "10:00-11:30" stays
    // whole as the start.
    static const QRegularExpression spacedDash(QStringLiteral("\\s+[-–—]\\s+"));
    const QStringList pieces = time.split(spacedDash);
    if (pieces.size() < 2)
        return {time, {}};
    // With more than two pieces the middle ones are left out.
    return {pieces.first(), pieces.last()};
}

QString shownLessonTime(const QString &time)
{
    const QString trimmed = time.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Время не указано") : trimmed;
}

QString shownLessonKind(const TeacherLesson &lesson)
{
    const QString category = lesson.category.trimmed();
    // A kind that merely repeats the category, ignoring case and outer spaces, is a code and gets
    // its label. With an empty category the kind is shown as it is.
    if (!category.isEmpty() && lesson.kind.trimmed().compare(category, Qt::CaseInsensitive) == 0)
        return labelOf(agendaKindOfCategory(category));
    return lesson.kind;
}

QVariantMap lessonView(const TeacherLesson &lesson)
{
    const QString time = shownLessonTime(lesson.time);
    // Splits the shown text, so a lesson without a time has the placeholder as its start and an
    // empty end.
    const LessonTimeParts parts = splitLessonTime(time);
    return {
        {QStringLiteral("title"), lesson.title},
        {QStringLiteral("time"), time},
        {QStringLiteral("room"), lesson.room},
        {QStringLiteral("kind"), shownLessonKind(lesson)},
        {QStringLiteral("shortDate"), shortDate(lesson.date)},
        {QStringLiteral("teacherDate"), teacherDate(lesson.date)},
        {QStringLiteral("start"), parts.start},
        {QStringLiteral("until"), parts.until},
    };
}

QVariantMap courseView(const TeacherCourse &course)
{
    return {
        {QStringLiteral("id"), course.id},
        {QStringLiteral("fullname"), course.fullname},
        {QStringLiteral("shortname"), course.shortname},
    };
}

TeacherCourse courseOfView(const QVariantMap &view)
{
    // The keys must match those of courseView(); a missing one gives an id of 0 or an empty text.
    return {view.value(QStringLiteral("id")).toLongLong(), view.value(QStringLiteral("fullname")).toString(),
            view.value(QStringLiteral("shortname")).toString()};
}

} // namespace kelmor::teacher
