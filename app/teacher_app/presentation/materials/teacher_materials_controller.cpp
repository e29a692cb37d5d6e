/*
 * Reads one course, lists its sections and activities under a search filter, and sends a tapped
 * row or link to the screen that suits it. load() starts readCourse() and watch(); once the list
 * has settled, watch() stores the sections and their search texts, and show() turns them into the
 * rows QML binds to. Those rows carry positions in the loaded sections, which openActivity() takes
 * back, so sections, texts and rows have to change together. Opening is asynchronous and guarded
 * by one flag, which has to be cleared on every way out. The coroutines hold the controller weakly
 * and look at it again after a wait.
 */
#include "teacher_app/presentation/materials/teacher_materials_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/config/service_endpoints.h"
#include "core/navigation/routes.h"
#include "core/widgets/snack_bars.h"
#include "teacher_app/data/teacher_material_html.h"
#include "teacher_app/domain/teacher_communication.h"
#include "teacher_app/presentation/communication/teacher_communication_screens.h"
#include "teacher_app/presentation/grading/teacher_submission_screen.h"
#include "teacher_app/presentation/materials/teacher_material_reader.h"
#include "teacher_app/presentation/materials/teacher_quiz_controller.h"

#include <QSet>
#include <QUrlQuery>

namespace kelmor::teacher {

namespace {

// The web service function readCourse() asks the repository about; without support for it the
// sections are returned as read.
const QString kQuizFunction = QStringLiteral("mod_quiz_get_quizzes_by_courses");

bool moodleDocument(const TeacherCourseFile &file, const QUrl &base)
{
    return file.isMoodleDocument(TeacherMoodleSite(base));
}

// Keeps the order of the activity's contents. openActivity() goes by the count: a page with
// exactly one document skips the file list.
std::vector<TeacherCourseFile> moodleDocuments(const TeacherCourseActivity &activity, const QUrl &base)
{
    std::vector<TeacherCourseFile> documents;
    for (const TeacherCourseFile &file : activity.contents)
        if (moodleDocument(file, base))
            documents.push_back(file);
    return documents;
}

} // namespace

std::vector<TeacherCourseSection> withCourseQuizzes(std::vector<TeacherCourseSection> sections,
                                                    const std::vector<TeacherQuiz> &quizzes)
{
    // Ids of the quizzes the sections already hold. A module counts by its instance, or by its own
    // id when the instance is below 1: a module with id 310 and instance 12 stands for quiz 12.
    QSet<qint64> present;
    for (const TeacherCourseSection &section : sections)
        for (const TeacherCourseActivity &module : section.modules)
            if (module.modname == u"quiz")
                present.insert(module.instance >= 1 ? module.instance : module.id);
    std::vector<TeacherCourseActivity> missing;
    for (const TeacherQuiz &quiz : quizzes) {
        if (present.contains(quiz.id))
            continue;
        // Noted at once, so a quiz listed twice in the answer is added once.
        present.insert(quiz.id);
        TeacherCourseActivity activity;
        // Both ids take the quiz's id, so running this again over its own result finds the quiz
        // present and adds nothing.
        activity.id = quiz.id;
        activity.instance = quiz.id;
        activity.name = quiz.name;
        activity.modname = QStringLiteral("quiz");
        activity.visible = true;
        activity.description = quiz.intro;
        missing.push_back(std::move(activity));
    }
    // Leaves early so that no empty quiz section is created.
    if (missing.empty())
        return sections;
    for (TeacherCourseSection &section : sections) {
        if (section.name == kCourseQuizSection) {
            section.modules.insert(section.modules.end(), missing.begin(), missing.end());
            return sections;
        }
    }
    TeacherCourseSection quizSection;
    quizSection.name = kCourseQuizSection;
    quizSection.modules = std::move(missing);
    sections.push_back(std::move(quizSection));
    return sections;
}

QString materialKindLabel(const QString &modname)
{
    // Built on the first call and then kept; a kind without an entry gets the second argument of
    // value().
    static const QHash<QString, QString> labels{
        {QStringLiteral("resource"), QStringLiteral("Файл")},   {QStringLiteral("folder"), QStringLiteral("Папка")},
        {QStringLiteral("page"), QStringLiteral("Страница")},   {QStringLiteral("book"), QStringLiteral("Книга")},
        {QStringLiteral("assign"), QStringLiteral("Задание")},  {QStringLiteral("quiz"), QStringLiteral("Тест")},
        {QStringLiteral("forum"), QStringLiteral("Форум")},     {QStringLiteral("url"), QStringLiteral("Ссылка")},
        {QStringLiteral("label"), QStringLiteral("Описание")},  {QStringLiteral("feedback"), QStringLiteral("Обратная связь")},
        {QStringLiteral("choice"), QStringLiteral("Опрос")},
    };
    return labels.value(modname, QStringLiteral("Материал"));
}

// The result runs parallel to the sections, index for index, and matchMaterials() depends on that.
// Stripping the markup and lowering the case happen here once per load, so a change of the search
// costs only substring tests.
std::vector<MaterialSearchTexts> materialSearchTexts(const std::vector<TeacherCourseSection> &sections)
{
    std::vector<MaterialSearchTexts> texts;
    texts.reserve(sections.size());
    for (const TeacherCourseSection &section : sections) {
        MaterialSearchTexts entry;
        // The space keeps the end of the name and the start of the summary from running together
        // into a false match.
        entry.section = (section.name + u' ' + teacherMaterialText(section.summary)).toLower();
        for (const TeacherCourseActivity &module : section.modules)
            entry.modules.push_back((module.name + u' ' + teacherMaterialText(module.description)).toLower());
        texts.push_back(std::move(entry));
    }
    return texts;
}

// The search has to be lower-case already, as setSearch() makes it, because contains() compares
// case exactly and the texts are lower-case.
std::vector<MaterialMatch> matchMaterials(const std::vector<TeacherCourseSection> &sections,
                                          const std::vector<MaterialSearchTexts> &texts, const QString &search)
{
    std::vector<MaterialMatch> matches;
    // Bounded by both lists, so a section without prepared texts is left out rather than read past
    // the end.
    for (std::size_t s = 0; s < sections.size() && s < texts.size(); ++s) {
        const TeacherCourseSection &section = sections[s];
        MaterialMatch match;
        match.section = int(s);
        // A hit in the section's own text keeps all its modules. With a section "Алгебра" holding
        // "Лекция" and "Тест", the search "алгебра" keeps both, while "тест" keeps module 1 alone
        // and drops the summary.
        const bool whole = search.isEmpty() || texts[s].section.contains(search);
        match.summary = whole;
        for (std::size_t m = 0; m < section.modules.size() && m < texts[s].modules.size(); ++m)
            if (whole || texts[s].modules[m].contains(search))
                match.modules.push_back(int(m));
        // Without a search even a bare section stays. With one, a section has to have something
        // left to show: a hit on its name alone, with no summary and no modules, is dropped.
        if (search.isEmpty() || (whole && !section.summary.isEmpty()) || !match.modules.empty())
            matches.push_back(std::move(match));
    }
    return matches;
}

std::optional<TeacherCourseActivity> linkedActivity(const QString &link, const std::vector<TeacherCourseSection> &sections,
                                                    const QUrl &moodleBase)
{
    // Strict mode makes a malformed link invalid instead of having QUrl repair it into something
    // else.
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // A relative link has neither host nor scheme and is taken as belonging to the site.
    const bool hostOk = url.host().isEmpty() || url.host().compare(moodleBase.host(), Qt::CaseInsensitive) == 0;
    const bool schemeOk = url.scheme().isEmpty() || url.scheme() == moodleBase.scheme();
    // A port left out counts as the scheme's default, so an https link that spells out 443 matches
    // a base that names no port.
    const int basePort = moodleBase.port(moodleBase.scheme() == u"http" ? 80 : 443);
    const bool portOk = url.authority().isEmpty() || url.port(url.scheme() == u"http" ? 80 : 443) == basePort;
    if (!hostOk || !schemeOk || !url.userInfo().isEmpty() || !portOk)
        return std::nullopt;
    bool numeric = false;
    // A missing id yields an empty string, which fails the conversion just as a non-numeric one
    // does.
    const qint64 id = QUrlQuery(url).queryItemValue(QStringLiteral("id")).toLongLong(&numeric);
    if (!numeric)
        return std::nullopt;
    // Id and kind both have to agree: "/mod/page/view.php?id=42" finds module 42 if it is a page,
    // and nothing if module 42 is a forum.
    for (const TeacherCourseSection &section : sections)
        for (const TeacherCourseActivity &module : section.modules)
            if (module.id == id && url.path() == u"/mod/" + module.modname + u"/view.php")
                return module;
    return std::nullopt;
}

// The banner is given the member m_repository, since the parameter has been moved from by then;
// this relies on m_repository being declared before m_banner. Loading begins here, before the
// screen is pushed.
TeacherMaterialsController::TeacherMaterialsController(state::ProviderContainer &container,
                                                       std::shared_ptr<TeacherRepository> repository,
                                                       TeacherCourse course, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_course(std::move(course))
    , m_moodleBase(container.read(serviceEndpointsProvider)->moodle)
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    // changed() is the notify signal of the sections, the rows and the opening flag, so a change
    // of appearance makes QML read those again.
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherMaterialsController::changed);
    load();
}

std::optional<Navigator::Route> TeacherMaterialsController::open(state::ProviderContainer &container,
                                                                 std::shared_ptr<TeacherRepository> repository,
                                                                 const TeacherCourse &course)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    // Created without a parent and handed to push() twice, as the property the screen reads and as
    // the last argument.
    auto *controller = new TeacherMaterialsController(container, std::move(repository), course);
    return navigator->push(routes::teacherMaterials,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

void TeacherMaterialsController::refresh()
{
    // The cast gives null for other kinds of repository, which are simply read again. The retry
    // comes first so that the read started by load() can profit from it.
    if (auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
        offline->retryReadSources();
    load();
}

// Static, with the repository taken by value: the coroutine's frame keeps it alive even if the
// controller goes while an answer is awaited.
QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> TeacherMaterialsController::readCourse(
    std::shared_ptr<TeacherRepository> repository, qint64 courseId)
{
    QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> reading = repository->contents(courseId);
    TeacherResult<std::vector<TeacherCourseSection>> sections = co_await std::move(reading);
    if (sections.isError() || !repository->supports(kQuizFunction))
        co_return sections;
    QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> quizReading = repository->quizzes(courseId);
    const TeacherResult<std::vector<TeacherQuiz>> quizzes = co_await std::move(quizReading);
    // Quizzes are an addition to the course. When they can't be read, the sections still count as
    // a success and no error is passed on.
    if (quizzes.isError())
        co_return sections;
    co_return TeacherResult<std::vector<TeacherCourseSection>>::ok(
        withCourseQuizzes(std::move(sections).value(), quizzes.value()));
}

void TeacherMaterialsController::load()
{
    // Numbers this load. If a refresh raises the count from 3 to 4, the watch() started with 3
    // finds the difference after its wait and stops.
    const qint64 generation = ++m_generation;
    // A fresh vector for this load, shared with the callback below, so a late answer to an earlier
    // load fills its own vector and not this one. m_loaded stays untouched meanwhile, and the old
    // rows remain visible until watch() replaces them.
    auto pending = std::make_shared<std::vector<TeacherCourseSection>>();
    m_pending = pending;
    // Deleted later, not now, because QML may still be bound to the old list until changed() is
    // emitted below.
    if (m_sectionList)
        m_sectionList->deleteLater();
    m_sectionList = TeacherPendingList::of<TeacherCourseSection>(
        async::SharedTask<TeacherResult<std::vector<TeacherCourseSection>>>::start(readCourse(m_repository, m_course.id)),
        [pending](const TeacherCourseSection &section) {
            pending->push_back(section);
            return QVariant(section.name);
        },
        this);
    Q_EMIT changed();
    async::fireAndForget(watch(QPointer<TeacherMaterialsController>(this), generation),
                         QStringLiteral("course materials"));
}

// The first use of self needs no check, as load() passes a live controller and a QCoro task runs
// at once up to its first suspension.
QCoro::Task<> TeacherMaterialsController::watch(QPointer<TeacherMaterialsController> self, qint64 generation)
{
    TeacherPendingList::Read read = self->m_sectionList->read();
    co_await read;
    // After the wait the controller may be gone, or a newer load may own m_pending and
    // m_sectionList.
    if (!self || self->m_generation != generation)
        co_return;
    // The list settles on the same answer; its sections are kept for search and links.
    self->m_loaded = *self->m_pending;
    // Rebuilt together with m_loaded and before show(), which uses one index for both.
    self->m_texts = materialSearchTexts(self->m_loaded);
    self->show();
}

void TeacherMaterialsController::setSearch(const QString &text)
{
    // Brought to the same lower-case form as the search texts. Typing "Тест " after "тест" changes
    // nothing and rebuilds nothing.
    const QString search = text.trimmed().toLower();
    if (search == m_search)
        return;
    m_search = search;
    show();
}

void TeacherMaterialsController::show()
{
    m_shown.clear();
    for (const MaterialMatch &match : matchMaterials(m_loaded, m_texts, m_search)) {
        const TeacherCourseSection &section = m_loaded[std::size_t(match.section)];
        QVariantList modules;
        for (const int m : match.modules) {
            const TeacherCourseActivity &module = section.modules[std::size_t(m)];
            const QString kind = materialKindLabel(module.modname);
            // "section" and "module" are places in m_loaded, not in the filtered rows. If a search
            // leaves module 5 of section 2 as the sole row, that row still carries 2 and 5, which
            // openActivity() needs.
            modules.append(QVariantMap{
                {QStringLiteral("section"), match.section},
                {QStringLiteral("module"), m},
                {QStringLiteral("name"), module.name},
                {QStringLiteral("label"), module.modname == u"label"},
                {QStringLiteral("description"), module.description},
                {QStringLiteral("subtitle"), module.visible ? kind : kind + QStringLiteral(" · Скрыто от студентов")},
            });
        }
        // A section kept only for its modules shows no summary, since the search did not match
        // there.
        const QString summary = match.summary ? section.summary : QString();
        // "empty" looks at all the section's modules, not the filtered ones. It can be true only
        // without a search, because matchMaterials() otherwise drops a section with nothing to
        // show.
        m_shown.append(QVariantMap{
            {QStringLiteral("name"), section.name},
            {QStringLiteral("summary"), summary},
            {QStringLiteral("empty"), summary.isEmpty() && section.modules.empty()},
            {QStringLiteral("modules"), modules},
        });
    }
    Q_EMIT changed();
}

void TeacherMaterialsController::openActivity(int section, int module)
{
    // The positions come back from QML, possibly from rows built before a reload, so both are
    // checked against what is loaded now.
    if (section < 0 || section >= int(m_loaded.size()))
        return;
    const auto &modules = m_loaded[std::size_t(section)].modules;
    // A label has no screen to open.
    if (module < 0 || module >= int(modules.size()) || modules[std::size_t(module)].modname == u"label")
        return;
    open(modules[std::size_t(module)]);
}

void TeacherMaterialsController::openLink(const QString &link)
{
    if (const std::optional<TeacherCourseActivity> activity = linkedActivity(link, m_loaded, m_moodleBase))
        open(*activity);
    else
        m_container.read(snackBarsProvider)->show(kMaterialLinkUnavailable);
}

void TeacherMaterialsController::open(const TeacherCourseActivity &activity)
{
    // One opening at a time: further taps are ignored until the flag falls. For an assignment or a
    // forum that is when the pushed screen has finished, for the other kinds just before their
    // screen opens.
    if (m_opening)
        return;
    // Has to be set before the coroutine starts. For a quiz, openActivity() runs to its end within
    // the call and clears the flag; set afterwards, it would stay up and block further openings.
    m_opening = true;
    Q_EMIT changed();
    async::fireAndForget(openActivity(QPointer<TeacherMaterialsController>(this), activity),
                         QStringLiteral("course activity"));
}

QCoro::Task<> TeacherMaterialsController::finishOpening(QPointer<TeacherMaterialsController> self,
                                                        std::optional<Navigator::Route> route)
{
    // Without a route nothing was pushed, and the flag is cleared straight away.
    if (route)
        co_await route->finished;
    if (self) {
        self->m_opening = false;
        Q_EMIT self->changed();
    }
}

// The activity is taken by value because a reload during a wait can replace m_loaded, where the
// caller's reference points.
QCoro::Task<> TeacherMaterialsController::openActivity(QPointer<TeacherMaterialsController> self,
                                                       TeacherCourseActivity activity)
{
    // Copies of its own, so the reads below do not depend on the controller outliving them.
    const std::shared_ptr<TeacherRepository> repository = self->m_repository;
    const qint64 courseId = self->m_course.id;
    if (activity.modname == u"assign") {
        QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> reading = repository->assignments(courseId);
        const TeacherResult<std::vector<TeachingAssignment>> assignments = co_await std::move(reading);
        if (!self)
            co_return;
        if (assignments.isError())
            co_return self->failOpening();
        // Matched by the course module id, not the assignment's own id. If none fits, control
        // falls through to the general part below and the activity gets its plain page.
        for (const TeachingAssignment &assignment : assignments.value()) {
            if (assignment.cmid != activity.id)
                continue;
            // Started here but not awaited, so the submission screen opens without waiting for the
            // participants.
            const auto participants =
                async::SharedTask<TeacherResult<std::vector<CourseParticipant>>>::start(repository->participants(courseId));
            const auto route = SubmissionController::open(self->m_container, repository, assignment, participants);
            QCoro::Task<> waiting = finishOpening(self, route);
            co_await std::move(waiting);
            co_return;
        }
    } else if (activity.modname == u"forum") {
        // Lives in the coroutine's frame, so it is still there while its forums are awaited.
        const TeacherCommunication communication(repository);
        QCoro::Task<TeacherResult<std::vector<TeacherForum>>> reading = communication.forums(courseId);
        const TeacherResult<std::vector<TeacherForum>> forums = co_await std::move(reading);
        if (!self)
            co_return;
        if (forums.isError())
            co_return self->failOpening();
        for (const TeacherForum &forum : forums.value()) {
            if (forum.cmid != activity.id)
                continue;
            const auto route = TeacherForumController::open(self->m_container, repository, self->m_course, forum);
            QCoro::Task<> waiting = finishOpening(self, route);
            co_await std::move(waiting);
            co_return;
        }
    } else if (activity.modname == u"quiz") {
        // The quiz screen is not waited for, so the flag is cleared before it opens.
        self->m_opening = false;
        Q_EMIT self->changed();
        TeacherQuizController::open(self->m_container, repository, self->m_course, activity);
        co_return;
    }
    // Reached by the remaining kinds, and by an assignment or forum missing from its list. The
    // controller is still there, as the branches that wait have checked it.
    self->m_opening = false;
    Q_EMIT self->changed();
    // Pages are judged by their documents, resources by all their files. A page with one Moodle
    // document and two other files goes straight to the reader; a resource with two files gets a
    // page listing them.
    const std::vector<TeacherCourseFile> documents = moodleDocuments(activity, self->m_moodleBase);
    if (activity.modname == u"page" && documents.size() == 1)
        self->openFile(activity, documents.front());
    else if (activity.modname == u"resource" && activity.contents.size() == 1)
        self->openFile(activity, activity.contents.front());
    else
        self->openPage(activity);
}

void TeacherMaterialsController::failOpening()
{
    // Cleared before the message, so the row can be tapped again.
    m_opening = false;
    Q_EMIT changed();
    m_container.read(snackBarsProvider)->show(kMaterialOpenFailed);
}

void TeacherMaterialsController::openFile(const TeacherCourseActivity &activity, const TeacherCourseFile &file)
{
    TeacherMaterialReaderController::Target target;
    target.courseId = m_course.id;
    target.moduleId = activity.id;
    target.file = file;
    target.siblings = activity.contents;
    // The reader may outlast this controller; a link tapped then does nothing.
    target.linkHandler = [self = QPointer<TeacherMaterialsController>(this)](const QString &link) {
        if (self)
            self->openLink(link);
    };
    // A page, and the one file of a resource, are known by the activity's name.
    if ((moodleDocument(file, m_moodleBase) && file.content.isEmpty())
        || (activity.modname == u"resource" && activity.contents.size() == 1))
        target.title = activity.name;
    TeacherMaterialReaderController::open(m_container, m_repository, std::move(target));
}

void TeacherMaterialsController::openPage(const TeacherCourseActivity &activity)
{
    // The page gets this controller as its first argument, not as its parent, and holds it weakly.
    auto *page = new TeacherActivityPage(this, activity, TeacherMoodleSite(m_moodleBase));
    m_container.read(navigatorProvider)
        ->push(routes::teacherCourseHtml, {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(page)}}, page);
}

TeacherActivityPage::TeacherActivityPage(TeacherMaterialsController *materials, TeacherCourseActivity activity,
                                         const TeacherMoodleSite &site, QObject *parent)
    : QObject(parent)
    , m_materials(materials)
    , m_activity(std::move(activity))
{
    // Counts documents only, titled ones included. Untitled contents of document, image, document
    // become "Страница 1", the image's file name and "Страница 2".
    int documentNumber = 0;
    for (const TeacherCourseFile &file : m_activity.contents) {
        const bool document = file.isMoodleDocument(site);
        if (document)
            ++documentNumber;
        m_contentsHeading = m_contentsHeading || document;
        // A content's own text comes first, then the number for a document, then the file name.
        const QString title = !file.content.isEmpty() ? file.content
                              : document              ? QStringLiteral("Страница %1").arg(documentNumber)
                                                      : file.filename;
        // One row for each content, in the same order, so a row's index is the one openFile()
        // expects.
        m_files.append(QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("document"), document}});
    }
}

QString TeacherActivityPage::note() const
{
    static const QStringList withContents{QStringLiteral("page"), QStringLiteral("book"), QStringLiteral("folder"),
                                          QStringLiteral("resource")};
    // For these kinds the files are the material itself, so a note is needed only when there are
    // none.
    if (withContents.contains(m_activity.modname))
        return m_activity.contents.empty()
                   ? QStringLiteral("Moodle не вернул содержимое этого материала. Обновите курс при доступной связи.")
                   : QString();
    if (m_activity.modname == u"label")
        return {};
    return QStringLiteral("Описание доступно в приложении. Работа с этим видом активности пока не реализована.");
}

void TeacherActivityPage::openFile(int index)
{
    // m_materials turns null once the course screen's controller is gone, and a tap then has no
    // effect.
    if (m_materials && index >= 0 && index < int(m_activity.contents.size()))
        m_materials->openFile(m_activity, m_activity.contents[std::size_t(index)]);
}

} // namespace kelmor::teacher
