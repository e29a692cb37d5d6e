#pragma once

// The course screen's rules without the screen: which view a module tap opens, the labels,
// icons and colours of module tiles and files, the listed sections, the error and failure
// texts, the main offline button and the matching of saved forum attachments.

#include "features/elearning/courses/moodle_course_models.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// What a tap on a module opens; the rules are tried in the order of the enumerators.
enum class ModuleAction {
    savedForum,       // a forum on an offline screen: the saved discussions
    activityView,     // page, book, label, an unknown type, or an offline feedback/choice/quiz
    localLinkDialog,  // a link of a saved-only copy: the saved texts and addresses
    savedAssignment,  // an assignment of cached or saved contents: the saved assignment sheet
    folderSheet,      // the folder's files
    fileSheet,        // the primary file of a module with a file (not assign, not forum)
    assignmentScreen, // the live screens, pushed by route
    forumScreen,
    quizScreen,
    externalBrowser, // a link with an address: asked before the browser opens it
    choiceScreen,
    feedbackScreen,
    shortMessage, // the rest (a resource without a file): "<label>: <name>" for a second
    nothing,      // a link without an address
};

struct ModuleTapInput {
    QString modname;
    bool localOnly = false;       // a saved-only screen or an imported copy
    bool offlineContents = false; // the contents shown are cached or saved
    bool hasFile = false;         // a content of type "file"
    bool hasUrl = false;          // the module's own address
};

ModuleAction moduleAction(const ModuleTapInput &input);

// The eleven types the dispatch knows by name.
bool isKnownModuleType(const QString &modname);
// "Задание", "Форум" …; empty for a resource and every type without a label.
QString moduleSubtitle(const QString &modname);
// The outline name of a module type's icon (CourseIcon) and its palette role.
QString moduleIconName(const QString &modname);
QString moduleColourRole(const QString &modname);

// The last "."-piece of a file name in upper case; empty without a dot.
QString fileExtension(const QString &fileName);
// "<EXT>  •  <size>".
QString fileSizeLine(const ModuleContent &file);
// The outline name of a file's icon, from its MIME type.
QString fileIconName(const QString &mimetype);

// The second line of a module's tile, saying what the module is: a file (a resource with its
// file) gives its extension and size; a folder the number of its files ("3 файла", or
// "Папка" while it lists none); any other module its kind ("Форум", "Тест" …, empty for a
// kind without a label), whatever files it holds or has saved.
struct ModuleRowLine {
    QString extension; // only for a file
    QString line;
    bool isFile = false;
};
ModuleRowLine moduleRowLine(const ModuleItem &module);

// A listed section: visible, with a visible module; its tiles leave labels out.
struct ListedSection {
    QString title; // the name, or "Раздел <number>"
    QList<ModuleItem> modules;
};
QList<ListedSection> listedSections(const QList<CourseSection> &sections);
// Contents of type "url" with an address, over all sections and modules, hidden ones too.
int externalLinkCount(const QList<CourseSection> &sections);

// The error view's text for a failure of the contents load (its text form).
QString humanizeCourseError(const QString &failureText);
// The message of a failed file request.
QString fileFailureText(const QString &failureText, bool localOnly);

// The main offline button.
struct OfflineStatusView {
    bool saved = false;
    bool needsUpdate = false;
    qint64 missingFiles = 0;
};
struct MainOfflineButton {
    QString label;
    QString icon; // "progress", "offline_pin" or "download"
    bool enabled = false;
    bool shares = false; // a tap shares the archive; otherwise it saves the course
    bool operator==(const MainOfflineButton &) const = default;
};
MainOfflineButton mainOfflineButton(std::optional<double> syncProgress, bool sharing, bool localOnly,
                                    std::optional<OfflineStatusView> status);

// The local link dialog's paragraphs: the plain text of the description and contents,
// every saved address, the note when there is neither, and the closing note.
QString localLinkText(const ModuleItem &module);
// "Данный материал ("<name>") будет открыт в браузере вашего устройства."
QString externalBrowserText(const ModuleItem &module);

} // namespace kelmor
