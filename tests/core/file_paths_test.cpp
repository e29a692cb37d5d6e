// The safe names of saved course files and the one path join.

#include "core/utils/file_paths.h"

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace kelmor;

// The bare characters in an input become underscores or are cut, and a name left empty or made of
// dots falls back to "file". The 120-unit limit applies to that cleaned part alone, so the
// finished name may be longer by the length of its number prefix.
TEST(OfflineFileNameTest, UnsafeCharactersBlanksAndLengthGiveASafeNameOfAtMost120Units)
{
    // 130 units with a four-unit extension: the extension survives the cut, which leaves 120 - 4 =
    // 116 units for the stem.
    const QString long130 = QString(126, u'a') + QStringLiteral(".pdf");
    // A dot at position 0 starts no extension, so this is cut plainly, to the dot and 119 letters.
    const QString dotFirst = u'.' + QString(129, u'b');
    // 100 + 1 + 29 units: the part after the dot exceeds 16 units and earns no protection, so a
    // plain cut leaves the 100 letters, the dot and 19 more.
    const QString longExtension = QString(100, u'c') + u'.' + QString(29, u'd');
    // An emoji (two UTF-16 units) that the cut at 120 units would split.
    const QString splitPair = QString(119, u'e') + QStringLiteral("😀tail");
    struct Case {
        const char *name;
        QString input;
        QString safe;
    };
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("Лекция 1.pdf"), QStringLiteral("Лекция 1.pdf")},
        {"every unsafe character", QStringLiteral("a<b>c:d\"e/f\\g|h?i*j"), QStringLiteral("a_b_c_d_e_f_g_h_i_j")},
        {"control characters", QStringLiteral("a\tb\nc") + QChar(0x1f), QStringLiteral("a_b_c_")},
        {"trimmed", QStringLiteral("  name.txt  "), QStringLiteral("name.txt")},
        {"two dots between blanks", QStringLiteral(" .. "), QStringLiteral("file")},
        {"one dot", QStringLiteral("."), QStringLiteral("file")},
        {"empty", QString(), QStringLiteral("file")},
        {"130 units with a short extension", long130, QString(116, u'a') + QStringLiteral(".pdf")},
        {"exactly 120 units", QString(120, u'x'), QString(120, u'x')},
        {"the only dot first", dotFirst, dotFirst.left(120)},
        {"extension longer than 16 units", longExtension, longExtension.left(120)},
        {"no split surrogate pair", splitPair, QString(119, u'e')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix doesn't follow the argument order: the fourth argument comes first, then the
        // third, the first and the fifth, giving 7_42_3_0_.
        const QString built = buildOfflineFileName(3, c.input, 42, 7, 0);
        EXPECT_EQ(built, QStringLiteral("7_42_3_0_") + c.safe);
        EXPECT_LE(built.size() - QStringLiteral("7_42_3_0_").size(), kMaxOfflineFileNameLength);
    }
    // Negative and zero numbers are written as they are, and the last number must not be narrowed
    // to 32 bits.
    EXPECT_EQ(buildOfflineFileName(0, QStringLiteral("a.txt"), -5, 12, 1700000000123456),
              QStringLiteral("12_-5_0_1700000000123456_a.txt"));
}

TEST(OfflineFileNameTest, AJoinUsesOneSeparator)
{
    EXPECT_EQ(joinPath(QStringLiteral("/a/b"), QStringLiteral("c.json")), QStringLiteral("/a/b/c.json"));
    EXPECT_EQ(joinPath(QStringLiteral("/a/b/"), QStringLiteral("c.json")), QStringLiteral("/a/b/c.json"));
    // An empty folder adds no separator; "/c.json" would point at the root instead of a relative
    // file.
    EXPECT_EQ(joinPath(QString(), QStringLiteral("c.json")), QStringLiteral("c.json"));
}
