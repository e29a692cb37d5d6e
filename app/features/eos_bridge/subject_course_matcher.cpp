#include "features/eos_bridge/subject_course_matcher.h"

#include <QRegularExpression>

namespace kelmor {

namespace {

// One character of white space as subject names carry it: the ASCII blanks and the
// Unicode spaces (no-break, the typographic ones, the byte-order mark).
QString whiteSpace()
{
    return QStringLiteral(u"[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
                          u"\\x{205F}\\x{3000}\\x{FEFF}]");
}

struct Patterns {
    QRegularExpression yearTag;
    QRegularExpression punctuation;
    QRegularExpression whiteSpaceRun;
};

const Patterns &patterns()
{
    static const Patterns p = [] {
        const QString ws = whiteSpace() + u'*';
        return Patterns{
            QRegularExpression(QStringLiteral("\\(") + ws + QStringLiteral("[0-9]{4}") + ws + u'/' + ws
                               + QStringLiteral("[0-9]{2,4}") + ws + QStringLiteral("\\)")),
            QRegularExpression(QStringLiteral(u"[«»\"“”().,:;!?–—-]")),
            QRegularExpression(whiteSpace() + u'+'),
        };
    }();
    return p;
}

} // namespace

QString SubjectCourseMatcher::normalize(const QString &text)
{
    const Patterns &p = patterns();
    QString s = text.toLower();
    s.replace(u'ё', u'е');
    s.replace(p.yearTag, QStringLiteral(" "));
    s.replace(p.punctuation, QStringLiteral(" "));
    s.replace(p.whiteSpaceRun, QStringLiteral(" "));
    return s.trimmed();
}

} // namespace kelmor
