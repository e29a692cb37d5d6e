#pragma once

// The course as its students see it: sections with their summaries and activities, a search
// over names and descriptions, and a way into each activity. Files and Moodle pages open in
// the material reader, assignments their submissions, quizzes their settings; links in course
// text open only activities of this course.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/kit/teacher_pending_list.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

inline const QString kCourseQuizSection = QStringLiteral("Тесты курса");
inline const QString kMaterialOpenFailed = QStringLiteral("Не удалось открыть материал. Обновите курс при доступной связи.");
inline const QString kMaterialLinkUnavailable = QStringLiteral("Для этой ссылки встроенный просмотр пока недоступен.");

// The sections with every quiz that Moodle left out of them, as activities of the section
// "Тесты курса" (appended to one of that name, else a new last section).
std::vector<TeacherCourseSection> withCourseQuizzes(std::vector<TeacherCourseSection> sections,
                                                    const std::vector<TeacherQuiz> &quizzes);

// The label of a module kind ("resource" → "Файл" …, any other "Материал").
QString materialKindLabel(const QString &modname);

// The lower-case search texts of one load: per section its name and summary, per module its
// name and description.
struct MaterialSearchTexts {
    QString section;
    std::vector<QString> modules;
};
std::vector<MaterialSearchTexts> materialSearchTexts(const std::vector<TeacherCourseSection> &sections);

// What the search keeps of one section: its place, whether its summary stays, and the
// places of its modules.
struct MaterialMatch {
    int section = 0;
    bool summary = true;
    std::vector<int> modules;
    bool operator==(const MaterialMatch &) const = default;
};
std::vector<MaterialMatch> matchMaterials(const std::vector<TeacherCourseSection> &sections,
                                          const std::vector<MaterialSearchTexts> &texts, const QString &search);

// The activity a link of course text names: "/mod/<kind>/view.php?id=<id>" on the Moodle
// site (no host, or the site's host, scheme and port, no user information).
std::optional<TeacherCourseActivity> linkedActivity(const QString &link, const std::vector<TeacherCourseSection> &sections,
                                                    const QUrl &moodleBase);

class TeacherMaterialsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherMaterialsController::open")
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherPendingList *sections READ sections NOTIFY changed)
    Q_PROPERTY(QVariantList shownSections READ shownSections NOTIFY changed)
    Q_PROPERTY(bool opening READ opening NOTIFY changed)
    Q_PROPERTY(bool demo READ demo CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherOfflineBannerController *banner READ banner CONSTANT)

public:
    TeacherMaterialsController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                               TeacherCourse course, QObject *parent = nullptr);

    // Pushes the materials screen of `course` over `repository`.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                std::shared_ptr<TeacherRepository> repository,
                                                const TeacherCourse &course);

    QString courseName() const { return m_course.fullname; }
    TeacherPendingList *sections() const { return m_sectionList; }
    QVariantList shownSections() const { return m_shown; }
    bool opening() const { return m_opening; }
    bool demo() const { return m_repository->isDemo(); }
    TeacherAppearance *appearance() const { return m_appearance.get(); }
    TeacherOfflineBannerController *banner() const { return m_banner; }
    const std::vector<TeacherCourseSection> &loadedSections() const { return m_loaded; }

    // "Обновить материалы": the offline repository's failed read sources first.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void setSearch(const QString &text);
    // An activity row, by its section's and its own place in the loaded sections.
    Q_INVOKABLE void openActivity(int section, int module);
    // A link tapped in course text (or one the reader could not follow).
    Q_INVOKABLE void openLink(const QString &link);

    // `_file`: the reader of one file of `activity`, its files as the siblings.
    void openFile(const TeacherCourseActivity &activity, const TeacherCourseFile &file);

Q_SIGNALS:
    void changed();

private:
    void load();
    void show();
    void open(const TeacherCourseActivity &activity);
    void openPage(const TeacherCourseActivity &activity);
    void failOpening();
    static QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> readCourse(
        std::shared_ptr<TeacherRepository> repository, qint64 courseId);
    static QCoro::Task<> watch(QPointer<TeacherMaterialsController> self, qint64 generation);
    static QCoro::Task<> openActivity(QPointer<TeacherMaterialsController> self, TeacherCourseActivity activity);
    static QCoro::Task<> finishOpening(QPointer<TeacherMaterialsController> self,
                                       std::optional<Navigator::Route> route);

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    TeacherCourse m_course;
    QUrl m_moodleBase;
    std::shared_ptr<TeacherAppearance> m_appearance;
    TeacherOfflineBannerController *m_banner = nullptr;
    TeacherPendingList *m_sectionList = nullptr;
    std::shared_ptr<std::vector<TeacherCourseSection>> m_pending;
    std::vector<TeacherCourseSection> m_loaded;
    std::vector<MaterialSearchTexts> m_texts;
    QString m_search;
    QVariantList m_shown;
    bool m_opening = false;
    qint64 m_generation = 0;
};

// The page of one activity that has no screen of its own: its description and its files.
class TeacherActivityPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the course materials")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QVariantList files READ files CONSTANT)
    Q_PROPERTY(bool contentsHeading READ contentsHeading CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(kelmor::teacher::TeacherMaterialsController *materials READ materials CONSTANT)

public:
    TeacherActivityPage(TeacherMaterialsController *materials, TeacherCourseActivity activity,
                        const TeacherMoodleSite &site, QObject *parent = nullptr);

    QString title() const { return m_activity.name; }
    QString description() const { return m_activity.description; }
    QVariantList files() const { return m_files; }
    bool contentsHeading() const { return m_contentsHeading; }
    QString note() const;
    TeacherMaterialsController *materials() const { return m_materials; }

    Q_INVOKABLE void openFile(int index);

private:
    QPointer<TeacherMaterialsController> m_materials;
    TeacherCourseActivity m_activity;
    QVariantList m_files;
    bool m_contentsHeading = false;
};

} // namespace kelmor::teacher
