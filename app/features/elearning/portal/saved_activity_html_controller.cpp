/*
 * Turns saved markup into rich text in repeated passes over one parsed document. The constructor
 * parses short markup at once and hands longer markup to readAside; both end in render, which
 * writes m_text and m_links and notes in m_pending the images without an entry in m_checks.
 * checkPending sends those to a worker, and checkAside merges the results and renders again, so
 * the text settles once no image is left unchecked. The workers get copies and touch no member;
 * the coroutines write the results back after their co_await.
 */
#include "features/elearning/portal/saved_activity_html_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/html/html.h"
#include "core/html/rich_text.h"
#include "features/offline_courses/offline_file_policy.h"

#include <QCoro/QCoroFuture>
#include <QImage>
#include <QImageReader>
#include <QUrl>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

namespace kelmor {

namespace {

// Markup up to this length is read at once; longer markup is read on a worker thread.
constexpr qsizetype kReadAtOnce = 256 * 1024;

// Elements a saved text never shows, with their content.
const QStringList kSavedDropped{QStringLiteral("iframe"), QStringLiteral("video"), QStringLiteral("audio"),
                                QStringLiteral("script"), QStringLiteral("style"), QStringLiteral("form"),
                                QStringLiteral("input")};

// The trimmed "alt" text, or `fallback` when it is absent or blank.
QString altOr(const html::Node &image, const QString &fallback)
{
    const QString alt = image.attribute(u"alt").trimmed();
    return alt.isEmpty() ? fallback : alt;
}

// The image's own size, narrowed to the box with its proportions kept.
QSize fittedInto(const QSize &natural, int box)
{
    // A box of 0 means that no width has been set yet, so the natural size stands. Past this test
    // the width is greater than a positive box, so the division below never meets zero.
    if (box <= 0 || natural.width() <= box)
        return natural;
    // Widened before multiplying, so that a tall image cannot overflow int. 4000x3000 in a box of
    // 400 gives 400x300; 5000x3 would give a height of 0, which is raised to 1.
    const qint64 height = qint64(natural.height()) * box / natural.width();
    return QSize(box, int(std::max<qint64>(1, height)));
}

std::shared_ptr<html::Document> readSavedMarkup(const QString &markup)
{
    return std::shared_ptr<html::Document>(html::parseFragment(markup));
}

} // namespace

const QString SavedActivityHtml::kImageNotSaved = QStringLiteral("Иллюстрация не сохранена");
const QString SavedActivityHtml::kImageUnsupported = QStringLiteral("Изображение не поддерживается");
const QString SavedActivityHtml::kTooLong = QStringLiteral("Текст слишком длинный, чтобы его показать.");

SavedActivityHtml::SavedActivityHtml(QString html, QList<ModuleContent> files, FileOpener onOpenFile, QObject *parent)
    : QObject(parent)
    , m_files(std::move(files))
    , m_onOpenFile(std::move(onOpenFile))
{
    // No document is made here, so render would return early and never clear m_checking; it is
    // cleared by hand.
    if (html.size() > html::kMaxMarkupLength) {
        m_text = kTooLong;
        m_checking = false;
        return;
    }
    // Rendered inside the constructor, so text() is ready when it returns, though checking() stays
    // true if images wait for their check.
    if (html.size() <= kReadAtOnce) {
        m_document = readSavedMarkup(html);
        render();
        return;
    }
    // Set before the task starts, so that checking() stays true until readAside has its document.
    m_reading = true;
    async::fireAndForget(readAside(this, std::move(html)), QStringLiteral("saved text"));
}

SavedActivityHtml::~SavedActivityHtml() = default;

// Gives an index rather than the file, because m_checks and m_pending are keyed by the position in
// m_files.
std::optional<qsizetype> SavedActivityHtml::resolveIndex(const QList<ModuleContent> &files, const QString &reference)
{
    QStringList paths;
    const QUrl url(reference);
    if (url.isValid()) {
        // The path leaves out the query and the fragment. "/x/a%20b.pdf?d=1" is tried as
        // "/x/a%20b.pdf" and as "/x/a b.pdf", so a file name matches whether it is kept encoded or
        // decoded.
        paths.append(url.path(QUrl::FullyEncoded));
        const QString decoded = url.path(QUrl::FullyDecoded);
        if (decoded != paths.first())
            paths.append(decoded);
    } else {
        paths.append(reference);
    }
    std::optional<qsizetype> found;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const ModuleContent &file = files.at(i);
        // An empty name would make the tail a bare "/" and match any path that ends in a slash.
        if (file.filename.isEmpty())
            continue;
        // The slash keeps "plan.pdf" from matching "/x/myplan.pdf".
        const QString tail = QLatin1Char('/') + file.filename;
        const bool names = std::any_of(paths.cbegin(), paths.cend(), [&file, &tail](const QString &path) {
            return path == file.filename || path == file.filepath + file.filename || path.endsWith(tail);
        });
        if (!names)
            continue;
        if (found)
            return std::nullopt; // several files: none is meant for sure
        found = i;
    }
    return found;
}

std::optional<ModuleContent> SavedActivityHtml::resolve(const QList<ModuleContent> &files, const QString &reference)
{
    const std::optional<qsizetype> index = resolveIndex(files, reference);
    if (!index)
        return std::nullopt;
    return files.at(*index);
}

void SavedActivityHtml::setBoxWidth(int width)
{
    if (width == m_boxWidth)
        return;
    m_boxWidth = width;
    Q_EMIT boxWidthChanged();
    // The width enters the text through the image sizes alone, so a text without shown images
    // needs no new pass. The results in m_checks are reused, and no image is decoded again for a
    // resize.
    if (m_showsImages)
        render();
}

void SavedActivityHtml::openLink(const QString &target)
{
    if (target.trimmed().isEmpty() || !m_onOpenFile)
        return;
    if (const std::optional<ModuleContent> file = resolve(m_files, target))
        m_onOpenFile(*file);
}

void SavedActivityHtml::render()
{
    // There is no document while the worker still reads long markup; readAside sets it and then
    // calls render itself.
    if (!m_document)
        return;
    // Collected afresh in each pass, so an index whose result has arrived since the last one is
    // not asked for again.
    m_pending.clear();
    html::RichTextPolicy policy;
    policy.dropElements = kSavedDropped;
    policy.acceptLink = [this](const QString &target) { return resolveIndex(m_files, target).has_value(); };
    bool shows = false;
    policy.image = [this, &shows](const html::Node &image) {
        const std::optional<qsizetype> index = resolveIndex(m_files, image.attribute(u"src"));
        if (!index)
            return html::ImageReplacement{QString(), altOr(image, kImageNotSaved), {}};
        const auto checked = m_checks.constFind(*index);
        // Until its check ends, the image is shown by its alternative text. The set keeps a file
        // used twice in the text from being checked twice.
        if (checked == m_checks.cend()) {
            m_pending.insert(*index);
            return html::ImageReplacement{QString(), altOr(image, kImageNotSaved), {}};
        }
        switch (checked->state) {
        case Image::State::missing:
            return html::ImageReplacement{QString(), altOr(image, kImageNotSaved), {}};
        // Unlike altOr, this keeps an empty "alt" empty: the message appears only when the
        // attribute is absent.
        case Image::State::undecodable:
            return html::ImageReplacement{
                QString(), image.hasAttribute(u"alt") ? image.attribute(u"alt").trimmed() : kImageUnsupported, {}};
        case Image::State::shown:
            break;
        }
        shows = true;
        return html::ImageReplacement{checked->path, QString(), fittedInto(checked->size, m_boxWidth)};
    };
    m_text = html::sanitizeForRichText(m_document->root(), policy);
    // A web link stays in the text but opens nothing here, so the keyboard is not offered it.
    m_links.clear();
    for (const QVariant &link : html::richTextLinks(m_text)) {
        if (resolveIndex(m_files, link.toMap().value(QStringLiteral("url")).toString()))
            m_links.append(link);
    }
    m_showsImages = shows;
    // Runs before m_checking is worked out, because it moves the pending images into a running
    // check and sets m_checkRunning.
    checkPending();
    m_checking = m_reading || m_checkRunning || !m_pending.isEmpty();
    Q_EMIT textChanged();
}

void SavedActivityHtml::checkPending()
{
    // One check runs at a time. Images met during it are not lost: the render at the end of
    // checkAside finds them again, since they still have no entry in m_checks.
    if (m_checkRunning || m_pending.isEmpty())
        return;
    Wanted wanted;
    for (const qsizetype index : std::as_const(m_pending))
        wanted.append({index, m_files.at(index)});
    m_pending.clear();
    // Set now rather than when the queued call runs, so that a render in between, for instance
    // after a width change, does not queue the same images a second time.
    m_checkRunning = true;
    // Started from the event loop, so that a check ending at once never re-enters this render.
    QMetaObject::invokeMethod(
        this,
        [this, wanted]() { async::fireAndForget(checkAside(this, wanted), QStringLiteral("saved images")); },
        Qt::QueuedConnection);
}

// Runs on a worker thread and works from its argument alone. Each wanted index gets an entry, a
// missing file too; without one the next render would ask for it again and the passes would never
// end.
SavedActivityHtml::Checks SavedActivityHtml::checkImages(const Wanted &wanted)
{
    Checks checks;
    for (const auto &[index, file] : wanted) {
        Image image;
        if (const std::optional<QString> path = validOfflinePath(file.localPath, file.filesize)) {
            QImageReader reader(*path);
            // The image is decoded in full, so a file with a readable header but broken content is
            // found here, and the size kept is that of the decoded picture.
            const QImage decoded = reader.read();
            if (decoded.isNull()) {
                image.state = Image::State::undecodable;
            } else {
                image.state = Image::State::shown;
                image.path = *path;
                image.size = decoded.size();
            }
        }
        checks.insert(index, image);
    }
    return checks;
}

QCoro::Task<> SavedActivityHtml::readAside(QPointer<SavedActivityHtml> self, QString html)
{
    QFuture<std::shared_ptr<html::Document>> reading = QtConcurrent::run(readSavedMarkup, html);
    std::shared_ptr<html::Document> document = co_await reading;
    // The object may have been destroyed during the wait; the QPointer is then null and no member
    // may be touched.
    if (!self)
        co_return;
    self->m_reading = false;
    self->m_document = std::move(document);
    self->render();
}

QCoro::Task<> SavedActivityHtml::checkAside(QPointer<SavedActivityHtml> self, Wanted wanted)
{
    QFuture<Checks> checking = QtConcurrent::run(checkImages, wanted);
    const Checks checks = co_await checking;
    if (!self)
        co_return;
    // Cleared before render, which can then start the next check and work out m_checking from the
    // new state.
    self->m_checkRunning = false;
    self->m_checks.insert(checks);
    self->render();
}

} // namespace kelmor
