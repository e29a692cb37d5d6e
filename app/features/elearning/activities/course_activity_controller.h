#pragma once

// The read-only page of one course activity from its saved or captured snapshot: its
// texts, feedback questions, choice options, quiz figures and attempts, book chapters and
// saved files.

#include "core/state/provider_container.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/offline_courses/course_activity_snapshot.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace kelmor {

// One chapter of a saved book.
struct SavedChapter {
    QString name;
    QString html;
    bool operator==(const SavedChapter &) const = default;
};

// A chapter file read is at most this large; larger files are left out.
inline constexpr qint64 kMaxChapterFileBytes = 4 * 1024 * 1024;

// The chapters of a book's contents, in order: each inline text, else each saved ".html"
// file (any letter case) of at most kMaxChapterFileBytes, named after its first title
// element or its file name. Blocks: reads files; run it off the UI thread. A file that
// cannot be read is left out.
QList<SavedChapter> readSavedChapters(const QList<ModuleContent> &contents);

// The page's blocks, top to bottom, each a map with "kind":
//   "note" {text}, "warning" {text}, "html" {text: rich text, source: the saved markup}, "heading" {text},
//   "option" {text, icon: "check_box" | "radio" (+ "_checked" when chosen), chosen: the student's saved
//   answer}, "pair" {label, value},
//   "attempt" {title, subtitle}, "progress", "file" {title, subtitle, index}.
// `chapters`: none while a book's chapters are read.
QVariantList activityBlocks(const ModuleItem &module, const CourseActivitySnapshot &snapshot, bool readOnly,
                            const std::optional<QList<SavedChapter>> &chapters);

class CourseActivityController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The activity page's controller comes with its page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY changed)

public:
    using FileOpener = std::function<void(const ModuleContent &file)>;

    // With `savedText`, each "html" block also carries its view, "content", made once per
    // block; without it the page shows the sanitised text alone.
    CourseActivityController(ModuleItem module, CourseActivitySnapshot snapshot, FileOpener onOpenFile, bool readOnly,
                             SavedTextFactory savedText = {}, QObject *parent = nullptr);

    // Pushes the page; false when the navigator refused it.
    static bool open(state::ProviderContainer &container, ModuleItem module, CourseActivitySnapshot snapshot,
                     FileOpener onOpenFile, bool readOnly, SavedTextFactory savedText = {});

    QString title() const { return m_module.cleanName(); }
    QVariantList blocks() const { return m_blocks; }
    bool chaptersRead() const { return m_chapters.has_value(); }

    // A file row: its content goes to the opener.
    Q_INVOKABLE void openFile(int index);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> readChapters(QPointer<CourseActivityController> self, QList<ModuleContent> contents);
    // Builds the blocks again, each "html" block's view kept while its markup stays.
    void rebuild();

    ModuleItem m_module;
    CourseActivitySnapshot m_snapshot;
    FileOpener m_onOpenFile;
    bool m_readOnly = false;
    SavedTextFactory m_savedText;
    std::optional<QList<SavedChapter>> m_chapters;
    // The views of the "html" blocks by their place, with the markup each was made from.
    QHash<qsizetype, std::pair<QString, QPointer<QObject>>> m_texts;
    QVariantList m_blocks;
};

} // namespace kelmor
