#pragma once

// The look of the teacher side: a light theme with a navy accent, generous text and a
// large-text mode, apart from the student side's palettes (it stays light under the dark
// style). QML reads it as the singleton TeacherTheme; the sizes are its tokens.

#include "core/theme/kelm_colors.h"
#include "teacher_app/data/teacher_records.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kelmor::teacher {

class TeacherTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT)
    Q_PROPERTY(QColor outline READ outline CONSTANT)
    Q_PROPERTY(QColor outlineLight READ outlineLight CONSTANT)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor fieldBorder READ fieldBorder CONSTANT)
    Q_PROPERTY(QColor navy READ navy CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor onNavyMuted READ onNavyMuted CONSTANT)
    Q_PROPERTY(QColor scrim READ scrim CONSTANT)
    Q_PROPERTY(QColor focusRing READ focusRing CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(kelmor::KelmColors kitColors READ kitColors CONSTANT)

    Q_PROPERTY(bool largeText READ largeText WRITE setLargeText NOTIFY changed)
    Q_PROPERTY(qreal textScale READ textScale WRITE setTextScale NOTIFY changed)
    Q_PROPERTY(qreal scale READ scale NOTIFY changed)
    Q_PROPERTY(QVariantMap fonts READ fonts NOTIFY changed)
    Q_PROPERTY(int buttonHeight READ buttonHeight NOTIFY changed)
    // Course text (pages, chapters, descriptions) under the system text scale.
    Q_PROPERTY(int materialTextSize READ materialTextSize NOTIFY changed)
    Q_PROPERTY(bool compactNavBar READ compactNavBar NOTIFY changed)

    Q_PROPERTY(int buttonMinWidth READ buttonMinWidth CONSTANT)
    Q_PROPERTY(int buttonPaddingH READ buttonPaddingH CONSTANT)
    Q_PROPERTY(int buttonPaddingV READ buttonPaddingV CONSTANT)
    Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT)
    Q_PROPERTY(int iconButtonSize READ iconButtonSize CONSTANT)
    Q_PROPERTY(int appBarHeight READ appBarHeight CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int cardGap READ cardGap CONSTANT)
    Q_PROPERTY(int fieldRadius READ fieldRadius CONSTANT)
    Q_PROPERTY(int panelRadius READ panelRadius CONSTANT)
    Q_PROPERTY(int panelPadding READ panelPadding CONSTANT)
    Q_PROPERTY(int tileSize READ tileSize CONSTANT)
    Q_PROPERTY(int tileRadius READ tileRadius CONSTANT)
    Q_PROPERTY(int listPaddingH READ listPaddingH CONSTANT)
    Q_PROPERTY(int listPaddingV READ listPaddingV CONSTANT)
    Q_PROPERTY(int noticeIconSize READ noticeIconSize CONSTANT)
    Q_PROPERTY(int navItemHeight READ navItemHeight CONSTANT)
    Q_PROPERTY(int lessonTimeWidth READ lessonTimeWidth CONSTANT)
    Q_PROPERTY(int lessonRuleWidth READ lessonRuleWidth CONSTANT)
    Q_PROPERTY(int lessonRuleHeight READ lessonRuleHeight CONSTANT)
    Q_PROPERTY(int lessonGap READ lessonGap CONSTANT)
    Q_PROPERTY(int contentMaxWidth READ contentMaxWidth CONSTANT)
    Q_PROPERTY(int wideBreak READ wideBreak CONSTANT)
    Q_PROPERTY(int dialogWidth READ dialogWidth CONSTANT)

public:
    static constexpr qreal kLargeTextFactor = 1.18;
    static constexpr int kButtonHeight = 52;
    static constexpr int kMaterialTextSize = 17;
    static constexpr int kLargeButtonHeight = 58;
    static constexpr int kButtonMinWidth = 48;
    static constexpr int kButtonPaddingH = 20;
    static constexpr int kButtonPaddingV = 14;
    static constexpr int kButtonRadius = 14;
    static constexpr int kIconButtonSize = 48;
    static constexpr int kAppBarHeight = 68;
    static constexpr int kCardRadius = 18;
    static constexpr int kCardGap = 12;
    static constexpr int kFieldRadius = 12;
    static constexpr int kPanelRadius = 20;
    static constexpr int kPanelPadding = 24;
    static constexpr int kTileSize = 44;
    static constexpr int kTileRadius = 12;
    static constexpr int kListPaddingH = 20;
    static constexpr int kListPaddingV = 12;
    static constexpr int kNoticeIconSize = 22;
    static constexpr int kNavItemHeight = 80;
    static constexpr int kLessonTimeWidth = 104;
    static constexpr int kLessonRuleWidth = 3;
    static constexpr int kLessonRuleHeight = 80;
    static constexpr int kLessonGap = 22;
    static constexpr int kContentMaxWidth = 900;
    static constexpr int kWideBreak = 480;
    static constexpr int kDialogWidth = 400;

    explicit TeacherTheme(QObject *parent = nullptr);

    // The sizes as QML reads them.
    static int buttonMinWidth() { return kButtonMinWidth; }
    static int buttonPaddingH() { return kButtonPaddingH; }
    static int buttonPaddingV() { return kButtonPaddingV; }
    static int buttonRadius() { return kButtonRadius; }
    static int iconButtonSize() { return kIconButtonSize; }
    static int appBarHeight() { return kAppBarHeight; }
    static int cardRadius() { return kCardRadius; }
    static int cardGap() { return kCardGap; }
    static int fieldRadius() { return kFieldRadius; }
    static int panelRadius() { return kPanelRadius; }
    static int panelPadding() { return kPanelPadding; }
    static int tileSize() { return kTileSize; }
    static int tileRadius() { return kTileRadius; }
    static int listPaddingH() { return kListPaddingH; }
    static int listPaddingV() { return kListPaddingV; }
    static int noticeIconSize() { return kNoticeIconSize; }
    static int navItemHeight() { return kNavItemHeight; }
    static int lessonTimeWidth() { return kLessonTimeWidth; }
    static int lessonRuleWidth() { return kLessonRuleWidth; }
    static int lessonRuleHeight() { return kLessonRuleHeight; }
    static int lessonGap() { return kLessonGap; }
    static int contentMaxWidth() { return kContentMaxWidth; }
    static int wideBreak() { return kWideBreak; }
    static int dialogWidth() { return kDialogWidth; }

    static QColor primary() { return QColor::fromRgb(0x254F91); }
    static QColor surface() { return QColor::fromRgb(0xFFFFFF); }
    static QColor ink() { return QColor::fromRgb(0x192D46); }
    static QColor secondaryText() { return QColor::fromRgb(0x536276); }
    static QColor outline() { return QColor::fromRgb(0x718094); }
    static QColor outlineLight() { return QColor::fromRgb(0xDFE4EA); }
    static QColor primaryContainer() { return QColor::fromRgb(0xEDF2FA); }
    static QColor background() { return QColor::fromRgb(0xF4F5F7); }
    static QColor fieldBorder() { return QColor::fromRgb(0x8995A5); }
    static QColor navy() { return QColor::fromRgb(0x192D46); }
    // A confirmed presence.
    static QColor success() { return QColor::fromRgb(0x1E7B34); }
    // Secondary text on the navy panel.
    static QColor onNavyMuted() { return QColor::fromRgb(0xC9D4E3); }
    static QColor scrim() { return QColor::fromRgba(0x66192D46); }
    // The keyboard's ring: the accent, unlike the pale hover tint.
    static QColor focusRing() { return primary(); }
    // A failure's text on the page background or a card.
    static QColor error() { return QColor::fromRgb(0xB3261E); }
    // "Roboto", or the student theme's stand-in where it is not installed.
    static QString fontFamily();
    // The student kit's colour set in these light tones, for the kit's pieces a teacher
    // page borrows (the period's month grid): the kit follows the dark style otherwise.
    static const KelmColors &kitColors();

    // 1.18 with large text, else 1.
    static qreal scaleFor(bool largeText) { return largeText ? kLargeTextFactor : 1.0; }
    static int buttonHeightFor(bool largeText) { return largeText ? kLargeButtonHeight : kButtonHeight; }
    // The role's text in the teacher type scale; an unknown role is bodyMedium.
    static QFont fontFor(const QString &role, bool largeText);
    // The roles of the type scale, headlineLarge … labelSmall.
    static QStringList roles();
    // The section bar's compact form: the label-small size under the system text scale
    // is more than 22.
    static bool compactNavBarFor(bool largeText, qreal textScale);
    // The lesson row's wide form: more than 480 wide while 17 under the text scale stays below 26.
    static bool wideLessonRowFor(qreal width, qreal textScale);
    // A screen's wide layout: at least `threshold` wide while 17 under the text scale
    // stays below 26.
    static bool wideLayoutFor(qreal width, qreal threshold, qreal textScale);

    bool largeText() const { return m_largeText; }
    void setLargeText(bool on);
    // The one source of the system text scale: 1 on the desktop, where the toolkit scales
    // the whole window and never text alone; tests set it.
    qreal textScale() const { return m_textScale; }
    void setTextScale(qreal scale);
    qreal scale() const { return scaleFor(m_largeText); }
    QVariantMap fonts() const;
    int buttonHeight() const { return buttonHeightFor(m_largeText); }
    int materialTextSize() const { return qRound(kMaterialTextSize * m_textScale); }
    bool compactNavBar() const { return compactNavBarFor(m_largeText, m_textScale); }
    Q_INVOKABLE bool wideLessonRow(qreal width) const { return wideLessonRowFor(width, m_textScale); }
    Q_INVOKABLE bool wideLayout(qreal width, qreal threshold) const
    {
        return wideLayoutFor(width, threshold, m_textScale);
    }

Q_SIGNALS:
    void changed();

private:
    bool m_largeText = false;
    qreal m_textScale = 1.0;
};

// What the lesson row shows of a time text: the start, and "до " with the last piece when
// the text has a dash with white space on both sides.
struct LessonTimeParts {
    QString start;
    QString until; // empty without a spaced dash

    bool operator==(const LessonTimeParts &) const = default;
};
LessonTimeParts splitLessonTime(const QString &time);

// A time text as a lesson or agenda card shows it: "Время не указано" when there is none.
QString shownLessonTime(const QString &time);
// The kind a lesson card names: the lesson's own, or, for an entry that carries only its
// category's code ("event", "exam"), the word for that category ("Событие", "Экзамен").
QString shownLessonKind(const TeacherLesson &lesson);
// A lesson as the lesson views read it: "title", "time", "room", "kind", "shortDate",
// "teacherDate", "start", "until"; the time and the kind as the two functions above give them.
QVariantMap lessonView(const TeacherLesson &lesson);
// A course as the course card reads it: "id", "fullname", "shortname".
QVariantMap courseView(const TeacherCourse &course);
// The course a view of courseView() stands for (a page hands it back from QML).
TeacherCourse courseOfView(const QVariantMap &view);

} // namespace kelmor::teacher
