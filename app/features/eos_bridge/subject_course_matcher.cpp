/*
 * Finds the Moodle course that teaches a cabinet subject by scoring how alike their names are and
 * then correcting that score by teacher, semester and specialty. Courses are first prepared, so
 * that their text work is done once and can serve several subjects; ranking then yields candidates
 * from best to worst, and a separate choice accepts the first one only when it is strong and
 * clearly ahead. Subject and course names pass through the same normalisation, without which the
 * comparisons would not hold.
 */
#include "features/eos_bridge/subject_course_matcher.h"

#include <QRegularExpression>

#include <algorithm>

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
    QRegularExpression coursePrefix;
    QRegularExpression nameSeparators;
    QRegularExpression teacherSeparators;
};

// The expressions are built once, on first use, and shared by all callers. The initialisers follow
// the field order of Patterns; as all the fields have one type, a swapped pair would still
// compile.
const Patterns &patterns()
{
    static const Patterns p = [] {
        const QString ws = whiteSpace() + u'*';
        // The year tag matches forms such as "(2023/24)" and "( 2023 / 2024 )".
        return Patterns{
            QRegularExpression(QStringLiteral("\\(") + ws + QStringLiteral("[0-9]{4}") + ws + u'/' + ws
                               + QStringLiteral("[0-9]{2,4}") + ws + QStringLiteral("\\)")),
            QRegularExpression(QStringLiteral(u"[«»\"“”().,:;!?–—-]")),
            QRegularExpression(whiteSpace() + u'+'),
            QRegularExpression(QStringLiteral("^") + ws + QStringLiteral(u"\\(([0-9]{2}\\.[0-9]{2}\\.[0-9]{2})_([^_()]+)_([0-9]{1,2})")
                               + ws + QStringLiteral(u"сем(?:_([^)]*))?\\)")),
            QRegularExpression(QStringLiteral("(?:") + whiteSpace() + QStringLiteral("|\\.)+")),
            QRegularExpression(QStringLiteral("[;,]")),
        };
    }();
    return p;
}

} // namespace

QString SubjectCourseMatcher::normalize(const QString &text)
{
    // The order matters. Lower-casing first leaves one form of "ё" to replace, and the year tag
    // must go while its parentheses still stand, or "2023/24" would stay in the name. Blanks are
    // collapsed last because the earlier steps insert them. "Основы «Физики» (2023/24)" becomes
    // "основы физики".
    const Patterns &p = patterns();
    QString s = text.toLower();
    s.replace(u'ё', u'е');
    s.replace(p.yearTag, QStringLiteral(" "));
    s.replace(p.punctuation, QStringLiteral(" "));
    s.replace(p.whiteSpaceRun, QStringLiteral(" "));
    return s.trimmed();
}

QSet<QString> SubjectCourseMatcher::stems(const QString &text)
{
    static const QSet<QString> stopWords{QStringLiteral(u"и"),      QStringLiteral(u"в"),
                                         QStringLiteral(u"для"),    QStringLiteral(u"по"),
                                         QStringLiteral(u"на"),     QStringLiteral(u"основы"),
                                         QStringLiteral(u"введение")};
    // Five leading letters stand for a word, so that inflected forms meet: "данные" and "данных"
    // both give "данны". Repeated stems count once, and a text without usable words gives an empty
    // set.
    QSet<QString> out;
    for (const QString &word : normalize(text).split(u' ')) {
        if (word.size() < 3 || stopWords.contains(word))
            continue;
        out.insert(word.left(5));
    }
    return out;
}

std::optional<CoursePrefix> CoursePrefix::parse(const QString &fullName)
{
    // The pattern is anchored at the start, so a prefix further inside the name is not found.
    // Groups 1 and 3 are the specialty code and the semester; "03" is read as 3.
    const QRegularExpressionMatch match = patterns().coursePrefix.match(fullName);
    if (!match.hasMatch())
        return std::nullopt;
    return CoursePrefix{match.captured(1), match.captured(3).toInt()};
}

// Either argument may be absent; ranking then leaves out the correction that depends on it.
SubjectCourseMatcher::SubjectCourseMatcher(std::optional<qint64> semester, std::optional<QString> specialtyCode)
    : m_semester(semester)
    , m_specialtyCode(std::move(specialtyCode))
{
}

QList<MatchableCourse> SubjectCourseMatcher::prepare(const QList<Course> &courses)
{
    QList<MatchableCourse> prepared;
    prepared.reserve(courses.size());
    for (const Course &course : courses) {
        const QString display = course.displayName();
        // Name and stems come from the display name, but the prefix is parsed from `fullname`.
        prepared.append({course, normalize(display), stems(display), CoursePrefix::parse(course.fullname)});
    }
    return prepared;
}

namespace {

// The words of a person's name: lower case, "ё" as "е", split at blanks and full stops.
QStringList personNameWords(const QString &name)
{
    QString lowered = name.toLower();
    lowered.replace(u'ё', u'е');
    return lowered.split(patterns().nameSeparators, Qt::SkipEmptyParts);
}

enum class TeacherFit { none, loose, exact };

// An exact fit ends the search, since nothing can beat it; a loose one is only noted, as a later
// pair may still be exact. Loose means that the first word of the subject's teacher occurs among
// the course teacher's words: "Иванов А.А." against "Иванов Борис Петрович".
TeacherFit teacherFit(const QStringList &subjectTeachers, const QStringList &courseTeachers)
{
    TeacherFit best = TeacherFit::none;
    for (const QString &t : subjectTeachers) {
        const QStringList subjectWords = personNameWords(t);
        for (const QString &c : courseTeachers) {
            if (teacherNameMatches(t, c))
                return TeacherFit::exact;
            if (!subjectWords.isEmpty()) {
                const QStringList courseWords = personNameWords(c);
                if (!courseWords.isEmpty() && courseWords.contains(subjectWords.first()))
                    best = TeacherFit::loose;
            }
        }
    }
    return best;
}

} // namespace

QList<CourseCandidate> SubjectCourseMatcher::rank(const CabinetSubject &subject, const QList<Course> &courses) const
{
    // Prepares the courses anew on each call; for several subjects, prepare once and use the other
    // overload.
    return rank(subject, prepare(courses));
}

QList<CourseCandidate> SubjectCourseMatcher::rank(const CabinetSubject &subject,
                                                  const QList<MatchableCourse> &courses) const
{
    const QString subjectName = normalize(subject.name);
    const QSet<QString> subjectStems = stems(subject.name);
    const QString similar = QStringLiteral(u"Похожее название");
    QList<CourseCandidate> candidates;
    for (const MatchableCourse &entry : courses) {
        const QString &courseName = entry.normalizedName;
        // Every string contains the empty one, so an empty name would otherwise pass the
        // containment test or equal another empty name.
        if (courseName.isEmpty() || subjectName.isEmpty())
            continue;
        double score = 0.0;
        QStringList reasons;
        if (courseName == subjectName) {
            score = 1.0;
            reasons << QStringLiteral(u"Совпадает название");
        } else if (subjectName.size() >= 5 && (courseName.contains(subjectName) || subjectName.contains(courseName))) {
            // The minimum of five characters applies to the subject's name, which keeps a very
            // short one from matching inside unrelated words.
            score = 0.8;
            reasons << similar;
        } else if (!subjectStems.isEmpty() && !entry.stems.isEmpty()) {
            // Both set operations change their object, hence the copies. "Данные и анализ" against
            // "Анализ больших данных" shares 2 of 3 stems: 0.7 × 2 / 3 ≈ 0.47. Even equal stem
            // sets reach only 0.7, below containment.
            const qsizetype common = QSet<QString>(subjectStems).intersect(entry.stems).size();
            const qsizetype all = QSet<QString>(subjectStems).unite(entry.stems).size();
            score = 0.7 * double(common) / double(all);
            if (common > 0)
                reasons << similar;
        }
        // Without any likeness of names the course is out, whatever its teacher or semester.
        if (score <= 0.0)
            continue;

        const QStringList courseTeachers = entry.course.teacherNames();
        // Teachers unknown on either side leave the score unchanged, and so do known teachers that
        // differ.
        if (!subject.teachers.isEmpty() && !courseTeachers.isEmpty()) {
            const TeacherFit fit = teacherFit(subject.teachers, courseTeachers);
            if (fit == TeacherFit::exact) {
                score += 0.3;
                reasons << QStringLiteral(u"Совпадает преподаватель");
            } else if (fit == TeacherFit::loose) {
                score += 0.15;
                reasons << QStringLiteral(u"Похожий преподаватель");
            }
        }
        if (entry.prefix && m_semester) {
            const QString number = QString::number(entry.prefix->semester);
            if (entry.prefix->semester == *m_semester) {
                score += 0.15;
                reasons << number + QStringLiteral(u" семестр");
            } else {
                // Another semester weighs more than a matching one: an equal name drops to 0.6,
                // too low for the automatic choice unless the teacher makes up for it.
                score -= 0.4;
                reasons << QStringLiteral(u"Другой семестр (") + number + u')';
            }
        }
        if (entry.prefix && m_specialtyCode && !m_specialtyCode->isEmpty()
            && entry.prefix->specialtyCode != *m_specialtyCode) {
            // A matching specialty earns nothing; only a different one costs.
            score -= 0.2;
            reasons << QStringLiteral(u"Другая специальность");
        }
        // Drops weak leftovers: the 0.47 from shared stems falls to about 0.07 in another
        // semester.
        if (score > 0.2)
            candidates.append({entry.course, score, reasons});
    }
    // The choice relies on this descending order; equal scores keep the order of the given
    // courses.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CourseCandidate &a, const CourseCandidate &b) { return a.score > b.score; });
    return candidates;
}

std::optional<CourseCandidate> SubjectCourseMatcher::autoMatch(const CabinetSubject &subject,
                                                               const QList<Course> &courses) const
{
    // Saves the ranking for a subject known to have no course; choose() repeats the test because
    // it can be called with a ready ranking.
    if (subject.inMoodle == false)
        return std::nullopt;
    return choose(subject, rank(subject, courses));
}

std::optional<CourseCandidate> SubjectCourseMatcher::choose(const CabinetSubject &subject,
                                                            const QList<CourseCandidate> &ranked)
{
    if (subject.inMoodle == false || ranked.isEmpty())
        return std::nullopt;
    const CourseCandidate &best = ranked.first();
    // Containment alone (0.8) or stems alone (at most 0.7) are not enough: the first needs a
    // teacher or semester bonus, the second an exact teacher.
    if (best.score < 0.9)
        return std::nullopt;
    // A close runner-up makes the choice ambiguous. Two courses of equal name that differ only by
    // the semester bonus are 0.15 apart, so neither is taken; an exact teacher for one of them
    // makes the gap 0.3 and decides.
    if (ranked.size() >= 2 && best.score - ranked.at(1).score < 0.25)
        return std::nullopt;
    return best;
}

// Not symmetric: each word of `a` must find its own word in `b`, which may hold more, and only
// one-letter words of `a` are read as initials. "Иванов И.И." matches "Иванов Иван Иванович".
bool teacherNameMatches(const QString &a, const QString &b)
{
    const QStringList wordsA = personNameWords(a);
    QStringList rest = personNameWords(b);
    if (wordsA.isEmpty() || rest.isEmpty())
        return false;
    for (const QString &word : wordsA) {
        const auto found = std::find_if(rest.begin(), rest.end(), [&word](const QString &candidate) {
            return word.size() == 1 ? candidate.startsWith(word) : candidate == word;
        });
        if (found == rest.end())
            return false;
        // A used word is removed so that it cannot serve twice: "Иванов И.И." fails against
        // "Иванов Иван", where the second initial finds nothing left.
        rest.erase(found);
    }
    return true;
}

QStringList splitTeacherNames(const std::optional<QString> &text)
{
    QStringList names;
    if (!text)
        return names;
    // Empty pieces, as after a trailing semicolon, are dropped, so a text of separators alone
    // gives an empty list just as an absent one does.
    for (const QString &part : text->split(patterns().teacherSeparators)) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

} // namespace kelmor
