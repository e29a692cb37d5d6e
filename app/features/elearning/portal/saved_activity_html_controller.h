#pragma once

// The saved HTML text of an activity (a page, a label, a forum post) with its images and
// file links resolved to the module's saved files. Nothing here reaches the network: an
// image shows only from its saved file, and a tapped link opens only a saved file.

#include "features/elearning/courses/moodle_course_models.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

namespace html {
class Document;
}


class SavedActivityHtml : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A saved text comes from its page's controller")
    // The text for a Text item in rich-text mode.
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    // The text's links that name a saved file, in its order, for the keyboard: [{text, url}].
    Q_PROPERTY(QVariantList links READ links NOTIFY textChanged)
    // True while the text is read or its images are checked.
    Q_PROPERTY(bool checking READ checking NOTIFY textChanged)
    // The width the text is laid out in; a wider image is scaled down to it.
    Q_PROPERTY(int boxWidth READ boxWidth WRITE setBoxWidth NOTIFY boxWidthChanged)
public:
    using FileOpener = std::function<void(const ModuleContent &)>;

    // Shown in place of an image that was not saved, or whose saved file is missing or of
    // another size, when it has no "alt" text.
    static const QString kImageNotSaved;
    // Shown in place of a saved image that cannot be decoded, when it has no "alt".
    static const QString kImageUnsupported;
    // Shown instead of a text too long to lay out.
    static const QString kTooLong;

    SavedActivityHtml(QString html, QList<ModuleContent> files, FileOpener onOpenFile, QObject *parent = nullptr);
    ~SavedActivityHtml() override;

    // The one file an image source or a link names: by its path as written (percent-encoded)
    // or decoded, when the reference parses as an address, else by the reference itself;
    // a path naming a file is its file name, its folder and name, or anything ending in
    // "/" and its name. None when no file or several files match.
    static std::optional<ModuleContent> resolve(const QList<ModuleContent> &files, const QString &reference);

    QString text() const { return m_text; }
    QVariantList links() const { return m_links; }
    bool checking() const { return m_checking; }
    int boxWidth() const { return m_boxWidth; }
    void setBoxWidth(int width);

    // A tapped link: opens the saved file it names; any other target does nothing.
    Q_INVOKABLE void openLink(const QString &target);

Q_SIGNALS:
    void textChanged();
    void boxWidthChanged();

private:
    struct Image {
        enum class State { missing, undecodable, shown };
        State state = State::missing;
        QString path;
        QSize size;
    };
    using Checks = QHash<qsizetype, Image>;
    using Wanted = QList<std::pair<qsizetype, ModuleContent>>;

    static std::optional<qsizetype> resolveIndex(const QList<ModuleContent> &files, const QString &reference);
    static Checks checkImages(const Wanted &wanted);
    static QCoro::Task<> readAside(QPointer<SavedActivityHtml> self, QString html);
    static QCoro::Task<> checkAside(QPointer<SavedActivityHtml> self, Wanted wanted);
    void render();
    void checkPending();

    QList<ModuleContent> m_files;
    FileOpener m_onOpenFile;
    std::shared_ptr<html::Document> m_document;
    Checks m_checks;           // by index into m_files, once checked
    QSet<qsizetype> m_pending; // images met while rendering and not yet checked
    bool m_reading = false;
    bool m_checkRunning = false;
    QString m_text;
    QVariantList m_links;
    bool m_checking = true;
    int m_boxWidth = 0;
    bool m_showsImages = false;
};

} // namespace kelmor
