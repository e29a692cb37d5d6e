/*
 * Opens one course file from its saved copy, downloading it first when there is none, and serves
 * the links and pictures of a page from the other files of the activity. Each load takes a new
 * generation number, fetches a local path, then checks the picture or reads the text on a worker
 * if the kind of file needs it. After each wait the coroutines compare the generation and drop
 * their result if the reader is gone or has been reloaded. Pictures inside a page follow the same
 * path, one shared object for each file.
 */
#include "teacher_app/presentation/materials/teacher_material_reader.h"

#include "core/async/fire_and_forget.h"
#include "core/config/service_endpoints.h"
#include "core/navigation/routes.h"
#include "core/storage/off_thread.h"
#include "core/widgets/snack_bars.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QQmlEngine>
#include <QStringDecoder>

namespace kelmor::teacher {

namespace {

const QStringList kPictureExtensions{QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                     QStringLiteral(".gif"), QStringLiteral(".webp")};

// The result keeps its dot and is lower case: "Scan.PDF" gives ".pdf", "a.tar.gz" gives ".gz", and
// a name without a dot gives an empty string.
QString extensionOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot).toLower();
}

QUrl bare(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// QUrl counts an empty address as invalid, so an empty link or picture source yields no URL here
// and matches no file.
std::optional<QUrl> strictUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

bool isPictureName(const QString &fileName)
{
    return kPictureExtensions.contains(extensionOf(fileName));
}

// The order decides between overlapping cases: a PDF or picture name wins over the Moodle document
// test, and that test wins over the .txt and .csv names.
MaterialView materialViewFor(const TeacherCourseFile &file, const TeacherMoodleSite &site)
{
    const QString extension = extensionOf(file.filename);
    if (extension == u".pdf")
        return MaterialView::Pdf;
    if (kPictureExtensions.contains(extension))
        return MaterialView::Picture;
    if (file.isMoodleDocument(site))
        return MaterialView::Html;
    if (extension == u".txt" || extension == u".csv")
        return MaterialView::Text;
    return MaterialView::Other;
}

std::optional<TeacherCourseFile> resolveMaterialSibling(const TeacherCourseFile &current,
                                                         const std::vector<TeacherCourseFile> &siblings,
                                                         const QString &address)
{
    const std::optional<QUrl> base = strictUrl(current.fileurl);
    const std::optional<QUrl> link = strictUrl(address);
    if (!base || !link)
        return std::nullopt;
    // Both sides lose query and fragment before they are compared, so "pics/1.png?rev=2" on a page
    // finds the file whose own address ends in "pics/1.png".
    const QUrl wanted = bare(base->resolved(*link));
    for (const TeacherCourseFile &sibling : siblings) {
        const std::optional<QUrl> url = strictUrl(sibling.fileurl);
        if (url && bare(*url) == wanted)
            return sibling;
    }
    // Only a truly relative path can be placed in the page's folder; an address with a scheme, a
    // host or a leading slash had its one chance in the comparison above.
    if (!link->scheme().isEmpty() || !link->authority().isEmpty() || link->path().startsWith(u'/'))
        return std::nullopt;
    // A relative path among the activity's files: against this file's folder and name.
    QUrl place;
    // The folder and name are joined without a separator, so filepath has to end in a slash. From
    // "/unit/" and "page.html", the link "../img/a.png" leads to "/img/a.png".
    place.setPath(current.filepath + current.filename);
    // path() returns decoded text, so a link to "my%20map.png" matches a file named "my map.png".
    const QString path = bare(place.resolved(*link)).path();
    for (const TeacherCourseFile &sibling : siblings)
        if (sibling.filepath + sibling.filename == path)
            return sibling;
    return std::nullopt;
}

Result<QString, QString> readMaterialText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QString, QString>::fail(file.errorString());
    if (file.size() > kMaxMaterialText)
        return Result<QString, QString>::fail(kMaterialTextTooLarge);
    // Read one byte past the limit, so a file that grew after the size check still fails.
    const QByteArray bytes = file.read(kMaxMaterialText + 1);
    if (bytes.size() > kMaxMaterialText)
        return Result<QString, QString>::fail(kMaterialTextTooLarge);
    // Stateless decoding treats the bytes as a complete text, so a character cut off at the end is
    // an error and is not held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result becomes a QString. The explicit type therefore
    // matters: with auto, hasError() would be asked before anything was decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Result<QString, QString>::fail(kMaterialTextInvalid);
    return Result<QString, QString>::ok(std::move(text));
}

std::optional<QSize> checkedPictureSize(const QString &path)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return std::nullopt;
    const QSize size = reader.size();
    // The product is taken in 64 bits, since a claimed 100000 × 100000 would overflow an int. 8000
    // × 5000 is exactly the limit and passes. The pixels themselves are not decoded here.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxPicturePixels)
        return std::nullopt;
    return size;
}

// All three values are set before the single signal, so a listener does not see a new state with
// an old source. States without a picture use the defaults, which clear source and width.
void TeacherReaderPicture::settle(State state, QUrl source, int decodeWidth)
{
    m_state = state;
    m_source = std::move(source);
    m_decodeWidth = decodeWidth;
    Q_EMIT changed();
}

// The parameters are moved into members first, so the later initializers read m_target and
// m_repository; this relies on the order in which the members are declared.
TeacherMaterialReaderController::TeacherMaterialReaderController(state::ProviderContainer &container,
                                                                 std::shared_ptr<TeacherRepository> repository,
                                                                 Target target, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_target(std::move(target))
    , m_view(materialViewFor(m_target.file, TeacherMoodleSite::fromEndpoints(*container.read(serviceEndpointsProvider))))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherMaterialReaderController::changed);
    load();
}

std::optional<Navigator::Route> TeacherMaterialReaderController::open(state::ProviderContainer &container,
                                                                      std::shared_ptr<TeacherRepository> repository,
                                                                      Target target)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    // The constructor already starts the load, so it is under way before the page is pushed.
    auto *controller = new TeacherMaterialReaderController(container, std::move(repository), std::move(target));
    return navigator->push(routes::teacherMaterialReader,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

QString TeacherMaterialReaderController::title() const
{
    if (!m_target.title.isEmpty())
        return m_target.title;
    return m_target.file.content.isEmpty() ? m_target.file.filename : m_target.file.content;
}

QString TeacherMaterialReaderController::viewName() const
{
    switch (m_view) {
    case MaterialView::Pdf:
        return QStringLiteral("pdf");
    case MaterialView::Picture:
        return QStringLiteral("picture");
    case MaterialView::Html:
        return QStringLiteral("html");
    case MaterialView::Text:
        return QStringLiteral("text");
    case MaterialView::Other:
        break;
    }
    return QStringLiteral("other");
}

void TeacherMaterialReaderController::retry()
{
    if (auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
        offline->retryReadSources();
    // Deletion waits for the event loop, so code still running with a picture does not lose it at
    // once. Loads in flight notice the new generation from load() or the cleared QPointer and
    // stop. The shared Outside picture stays, as it depends on no file.
    for (TeacherReaderPicture *picture : std::as_const(m_pictures))
        picture->deleteLater();
    m_pictures.clear();
    load();
}

void TeacherMaterialReaderController::load()
{
    // Raising the number makes every earlier run() and loadPicture() give up at its next check, so
    // their late results cannot mix with the new load.
    const qint64 generation = ++m_generation;
    m_loadState = LoadState::Loading;
    m_textState = LoadState::Loading;
    m_text.clear();
    m_path.clear();
    m_pictureWidth = 0;
    Q_EMIT changed();
    async::fireAndForget(run(QPointer<TeacherMaterialReaderController>(this), generation),
                         QStringLiteral("material reader"));
}

// Works on its own copies and touches no controller, so it can finish after the reader is closed.
// A saved copy is returned at once; only a lookup that succeeds and finds nothing leads to a
// download, while a failed lookup is returned as the error.
QCoro::Task<TeacherResult<QString>> TeacherMaterialReaderController::loadFile(
    std::shared_ptr<TeacherRepository> repository, qint64 courseId, qint64 moduleId, TeacherCourseFile file,
    std::optional<QString> identityScope)
{
    const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(repository);
    if (!offline)
        co_return TeacherResult<QString>::fail(TeacherFailure::state(kMaterialDemoRefusal));
    QCoro::Task<TeacherResult<std::optional<QString>>> looking =
        offline->localMaterial(courseId, moduleId, file, identityScope);
    TeacherResult<std::optional<QString>> saved = co_await std::move(looking);
    if (saved.isError())
        co_return TeacherResult<QString>::fail(std::move(saved).error());
    if (saved.value())
        co_return TeacherResult<QString>::ok(*saved.value());
    QCoro::Task<TeacherResult<QString>> saving = offline->saveMaterial(courseId, moduleId, file, identityScope);
    TeacherResult<QString> result = co_await std::move(saving);
    co_return result;
}

QCoro::Task<> TeacherMaterialReaderController::run(QPointer<TeacherMaterialReaderController> self, qint64 generation)
{
    // The coroutine runs at once up to its first wait, so self is still alive here. The reference
    // must not be used after that wait, when the controller may be gone; loadFile() takes copies.
    const Target &target = self->m_target;
    QCoro::Task<TeacherResult<QString>> loading =
        loadFile(self->m_repository, target.courseId, target.moduleId, target.file, target.identityScope);
    const TeacherResult<QString> loaded = co_await std::move(loading);
    if (!self || self->m_generation != generation)
        co_return;
    if (loaded.isError()) {
        self->m_loadState = LoadState::Failed;
        Q_EMIT self->changed();
        co_return;
    }
    const QString path = loaded.value();
    self->m_path = path;
    self->m_loadState = LoadState::Ready;
    // Announced before the second step, so the file's address is available while a picture is
    // checked or text is read. The Pdf and Other views need nothing more and end here.
    Q_EMIT self->changed();
    if (self->m_view == MaterialView::Picture) {
        QCoro::Task<std::optional<QSize>> checking = storage::runOffThread([path] { return checkedPictureSize(path); });
        const std::optional<QSize> size = co_await std::move(checking);
        if (!self || self->m_generation != generation)
            co_return;
        // Wide pictures are decoded smaller and narrow ones are not enlarged: 6000 gives 2400, 800
        // stays 800. A width of 0 is what pictureReadable() reports as unreadable.
        self->m_pictureWidth = size ? std::min(size->width(), kPictureWidth) : 0;
        self->m_textState = size ? LoadState::Ready : LoadState::Failed;
        Q_EMIT self->changed();
    } else if (self->m_view == MaterialView::Text || self->m_view == MaterialView::Html) {
        QCoro::Task<Result<QString, QString>> reading = storage::runOffThread([path] { return readMaterialText(path); });
        const Result<QString, QString> text = co_await std::move(reading);
        if (!self || self->m_generation != generation)
            co_return;
        self->m_textState = text.isOk() ? LoadState::Ready : LoadState::Failed;
        self->m_text = text.isOk() ? text.value() : QString();
        Q_EMIT self->changed();
    }
}

void TeacherMaterialReaderController::openLink(const QString &address)
{
    if (const std::optional<TeacherCourseFile> sibling =
            resolveMaterialSibling(m_target.file, m_target.siblings, address)) {
        // The next reader inherits the siblings, the scope and the link handler, so links keep
        // working from page to page. The title is cleared because it belongs to the current file;
        // title() then falls back to the new file's own.
        Target next = m_target;
        next.file = *sibling;
        next.title.clear();
        open(m_container, m_repository, std::move(next));
        return;
    }
    if (m_target.linkHandler) {
        m_target.linkHandler(address);
        return;
    }
    m_container.read(snackBarsProvider)->show(kMaterialLinkRefused);
}

TeacherReaderPicture *TeacherMaterialReaderController::picture(const QString &address)
{
    const std::optional<TeacherCourseFile> sibling = resolveMaterialSibling(m_target.file, m_target.siblings, address);
    // A sibling that is not a picture by name, such as another page used as an image source, is
    // treated like an address outside the activity. All such addresses share one object, which
    // starts no load.
    if (!sibling || !isPictureName(sibling->filename)) {
        if (!m_outside) {
            m_outside = new TeacherReaderPicture(this);
            m_outside->settle(TeacherReaderPicture::State::Outside);
            QQmlEngine::setObjectOwnership(m_outside, QQmlEngine::CppOwnership);
        }
        return m_outside;
    }
    // Keyed by the file's address and not by the one in the page, so "a.png" and "a.png?v=2" share
    // one object and one load.
    if (TeacherReaderPicture *known = m_pictures.value(sibling->fileurl))
        return known;
    auto *picture = new TeacherReaderPicture(this);
    // QML may otherwise take ownership of an object returned by an invokable and collect it while
    // m_pictures still points to it.
    QQmlEngine::setObjectOwnership(picture, QQmlEngine::CppOwnership);
    m_pictures.insert(sibling->fileurl, picture);
    async::fireAndForget(loadPicture(QPointer<TeacherMaterialReaderController>(this), m_generation,
                                     QPointer<TeacherReaderPicture>(picture), *sibling),
                         QStringLiteral("material picture"));
    return picture;
}

// The caller already holds the picture in its Loading state; this settles it once. The picture is
// guarded separately from the controller because retry() deletes pictures while the reader lives
// on.
QCoro::Task<> TeacherMaterialReaderController::loadPicture(QPointer<TeacherMaterialReaderController> self,
                                                           qint64 generation, QPointer<TeacherReaderPicture> picture,
                                                           TeacherCourseFile file)
{
    const Target &target = self->m_target;
    QCoro::Task<TeacherResult<QString>> loading =
        loadFile(self->m_repository, target.courseId, target.moduleId, std::move(file), target.identityScope);
    const TeacherResult<QString> loaded = co_await std::move(loading);
    if (!self || !picture || self->m_generation != generation)
        co_return;
    if (loaded.isError()) {
        picture->settle(TeacherReaderPicture::State::Failed);
        co_return;
    }
    const QString path = loaded.value();
    QCoro::Task<std::optional<QSize>> checking = storage::runOffThread([path] { return checkedPictureSize(path); });
    const std::optional<QSize> size = co_await std::move(checking);
    if (!self || !picture || self->m_generation != generation)
        co_return;
    // Undecodable means that the copy was obtained but checkedPictureSize() refused it, by format
    // or by size; Failed above means that there is no copy to check.
    if (!size)
        picture->settle(TeacherReaderPicture::State::Undecodable);
    else
        picture->settle(TeacherReaderPicture::State::Ready, QUrl::fromLocalFile(path),
                        std::min(size->width(), kPagePictureWidth));
}

} // namespace kelmor::teacher
