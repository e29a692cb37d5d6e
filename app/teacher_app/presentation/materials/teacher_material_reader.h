#pragma once

// One file of a course (or of a student's attempt) read from the copy saved on this
// computer: PDF, pictures, plain text and CSV, and Moodle pages and book chapters. The first
// open downloads and saves it through the offline repository. Links and pictures of a page
// lead only to the other files of the same activity; any other link goes to the opener's
// handler, or nowhere.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

inline const QString kMaterialDemoRefusal = QStringLiteral("Загрузка файлов недоступна в демонстрации.");
inline const QString kMaterialTextTooLarge = QStringLiteral("Текст слишком большой для просмотра.");
inline const QString kMaterialTextInvalid = QStringLiteral("Текст материала не в кодировке UTF-8.");
inline const QString kMaterialLinkRefused = QStringLiteral("Эта ссылка не относится к сохранённым материалам курса.");

// The longest text file the reader shows.
inline constexpr qint64 kMaxMaterialText = 2 * 1024 * 1024;
// The most pixels a picture may claim before the reader decodes it.
inline constexpr qint64 kMaxPicturePixels = 40'000'000;

// How the reader shows a file, by the lower-case extension of its name.
enum class MaterialView { Pdf, Picture, Html, Text, Other };
MaterialView materialViewFor(const TeacherCourseFile &file, const TeacherMoodleSite &site);
bool isPictureName(const QString &fileName);

// The sibling a link or picture address of `current` names: by its address without query
// and fragment, else (a relative path) by its file path and name.
std::optional<TeacherCourseFile> resolveMaterialSibling(const TeacherCourseFile &current,
                                                         const std::vector<TeacherCourseFile> &siblings,
                                                         const QString &address);

// The whole file as strict UTF-8, at most kMaxMaterialText bytes; blocks (run it on a worker).
Result<QString, QString> readMaterialText(const QString &path);

// The size a picture file claims in its header, when it is one that can be decoded and has
// at most kMaxPicturePixels; blocks (run it on a worker).
std::optional<QSize> checkedPictureSize(const QString &path);

// One picture of a page: its file's saved copy, loaded once however often the page shows it.
class TeacherReaderPicture : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the material reader")
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QUrl source READ source NOTIFY changed)
    Q_PROPERTY(int decodeWidth READ decodeWidth NOTIFY changed)

public:
    enum class State { Loading, Failed, Undecodable, Ready, Outside };
    Q_ENUM(State)

    using QObject::QObject;
    State state() const { return m_state; }
    QUrl source() const { return m_source; }
    int decodeWidth() const { return m_decodeWidth; }
    void settle(State state, QUrl source = {}, int decodeWidth = 0);

Q_SIGNALS:
    void changed();

private:
    State m_state = State::Loading;
    QUrl m_source;
    int m_decodeWidth = 0;
};

class TeacherMaterialReaderController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherMaterialReaderController::open")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(LoadState loadState READ loadState NOTIFY changed)
    Q_PROPERTY(QString view READ viewName CONSTANT)
    Q_PROPERTY(QUrl source READ source NOTIFY changed)
    Q_PROPERTY(LoadState textState READ textState NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool pictureReadable READ pictureReadable NOTIFY changed)
    Q_PROPERTY(int pictureDecodeWidth READ pictureDecodeWidth NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)

public:
    enum class LoadState { Loading, Failed, Ready };
    Q_ENUM(LoadState)

    using LinkHandler = std::function<void(const QString &link)>;
    static constexpr int kPictureWidth = 2400;
    static constexpr int kPagePictureWidth = 1600;

    struct Target {
        qint64 courseId = 0;
        qint64 moduleId = 0;
        TeacherCourseFile file;
        // Every file of the activity, this one too; none for an attempt's files.
        std::vector<TeacherCourseFile> siblings;
        // An attempt's fileScope; none for course materials.
        std::optional<QString> identityScope;
        LinkHandler linkHandler;
        QString title;
    };

    TeacherMaterialReaderController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                    Target target, QObject *parent = nullptr);

    // Pushes the reader of `target.file` over `repository`.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository, Target target);

    QString title() const;
    LoadState loadState() const { return m_loadState; }
    MaterialView view() const { return m_view; }
    QString viewName() const;
    QUrl source() const { return m_path.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_path); }
    QString localPath() const { return m_path; }
    LoadState textState() const { return m_textState; }
    QString text() const { return m_text; }
    bool pictureReadable() const { return m_pictureWidth > 0; }
    int pictureDecodeWidth() const { return m_pictureWidth; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }
    int pictureLoads() const { return int(m_pictures.size()); }

    // "Повторить загрузку": the offline repository's failed read sources, the text and every
    // picture are forgotten, and the file loads again.
    Q_INVOKABLE void retry();
    // A link tapped in the page.
    Q_INVOKABLE void openLink(const QString &address);
    // The picture a page's source names (one per file), or an Outside one.
    Q_INVOKABLE kelmor::teacher::TeacherReaderPicture *picture(const QString &address);

Q_SIGNALS:
    void changed();

private:
    void load();
    static QCoro::Task<TeacherResult<QString>> loadFile(std::shared_ptr<TeacherRepository> repository,
                                                        qint64 courseId, qint64 moduleId, TeacherCourseFile file,
                                                        std::optional<QString> identityScope);
    static QCoro::Task<> run(QPointer<TeacherMaterialReaderController> self, qint64 generation);
    static QCoro::Task<> loadPicture(QPointer<TeacherMaterialReaderController> self, qint64 generation,
                                     QPointer<TeacherReaderPicture> picture, TeacherCourseFile file);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    Target m_target;
    MaterialView m_view = MaterialView::Other;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
    qint64 m_generation = 0;
    LoadState m_loadState = LoadState::Loading;
    QString m_path;
    LoadState m_textState = LoadState::Loading;
    QString m_text;
    int m_pictureWidth = 0;
    QHash<QString, TeacherReaderPicture *> m_pictures;
    TeacherReaderPicture *m_outside = nullptr;
};

} // namespace kelmor::teacher
