/*
 * Controllers behind three list pages, each of which starts its first read in its constructor and
 * is pushed onto the navigator by its static open(). A reload makes a fresh record vector and a
 * fresh pending list together; as the list turns each result into a row, the same callback stores
 * the raw record, so a row index from the page can be mapped back to its record. Opening an item
 * copies that record into the next controller. The coroutines that wait for the message editor
 * hold the controller through a QPointer, because the page may be gone when the editor closes.
 */
#include "teacher_app/presentation/communication/teacher_communication_screens.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/routes.h"
#include "teacher_app/presentation/communication/teacher_message_editor.h"

namespace kelmor::teacher {

namespace {

// A running read that yields either a vector of T or a failure; this is the form in which reload()
// hands a read to the pending list.
template <typename T>
using ListRead = async::SharedTask<TeacherResult<std::vector<T>>>;

// Pushes a page whose only property is its controller.
std::optional<Navigator::Route> pushPage(state::ProviderContainer &container, const QString &route, QObject *controller)
{
    // The property is stored as a plain QObject pointer whatever the concrete controller is, so
    // one helper serves all three pages.
    return container.read(navigatorProvider)
        ->push(route, {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

} // namespace

// The order of the members matters here: the parameter is moved into m_repository first, so the
// hub and the banner must be built from the member, as the parameter is empty by then.
TeacherCommunicationBase::TeacherCommunicationBase(state::ProviderContainer &container,
                                                   std::shared_ptr<TeacherRepository> repository, TeacherCourse course,
                                                   QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_course(std::move(course))
    , m_hub(m_repository)
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    // A change of look is passed on as this object's own signal, so bindings that listen to
    // changed are evaluated again.
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherCommunicationBase::changed);
}

// The slot is taken by reference so that each screen keeps its own typed member while the swap is
// done in one place. The signal comes last, when the slot already holds the new list, so a binding
// that reads it again gets the new pointer.
void TeacherCommunicationBase::replaceList(TeacherPendingList *&slot, TeacherPendingList *list)
{
    // The slot is null on the first load. Later the old list is deleted from the event loop rather
    // than at once, which keeps it alive while the page is still bound to it and until changed has
    // moved the bindings on.
    if (slot)
        slot->deleteLater();
    slot = list;
    connect(list, &TeacherPendingList::changed, this, &TeacherCommunicationBase::changed);
    Q_EMIT changed();
}

// ---------------------------------------------------------------------------------------

TeacherCommunicationController::TeacherCommunicationController(state::ProviderContainer &container,
                                                               std::shared_ptr<TeacherRepository> repository,
                                                               TeacherCourse course, QObject *parent)
    : TeacherCommunicationBase(container, std::move(repository), std::move(course), parent)
{
    // The base is complete at this point, so the hub can be used; this call also gives m_records
    // its first vector, which openForum() dereferences without a null check.
    reload();
}

std::optional<Navigator::Route> TeacherCommunicationController::open(state::ProviderContainer &container,
                                                                     std::shared_ptr<TeacherRepository> repository,
                                                                     const TeacherCourse &course)
{
    return pushPage(container, routes::teacherCommunication,
                    new TeacherCommunicationController(container, std::move(repository), course));
}

void TeacherCommunicationController::reload()
{
    // Each reload has its own vector, shared with the callback. If the read of a replaced list
    // still delivers rows, they go into the old vector and cannot mix with the new records.
    auto records = std::make_shared<std::vector<TeacherForum>>();
    m_records = records;
    replaceList(m_forums, TeacherPendingList::of<TeacherForum>(
                              ListRead<TeacherForum>::start(m_hub.forums(m_course.id)),
                              [records](const TeacherForum &forum) {
                                  // Stored in the same step that builds the row, so record i
                                  // belongs to row i.
                                  records->push_back(forum);
                                  return QVariant(QVariantMap{
                                      {QStringLiteral("name"), forum.name},
                                      {QStringLiteral("news"), forum.news},
                                      {QStringLiteral("subtitle"), forum.news ? QStringLiteral("Объявления курса")
                                                                              : QStringLiteral("Вопросы и обсуждения")}});
                              },
                              this));
}

void TeacherCommunicationController::openForum(int index)
{
    // While the read has delivered nothing the vector is empty, so this check also turns away an
    // index that arrives too early.
    if (index < 0 || index >= int(m_records->size()))
        return;
    TeacherForumController::open(m_container, m_repository, m_course, m_records->at(std::size_t(index)));
}

// ---------------------------------------------------------------------------------------

TeacherForumController::TeacherForumController(state::ProviderContainer &container,
                                               std::shared_ptr<TeacherRepository> repository, TeacherCourse course,
                                               TeacherForum forum, QObject *parent)
    : TeacherCommunicationBase(container, std::move(repository), std::move(course), parent)
    , m_forum(std::move(forum))
{
    reload();
}

std::optional<Navigator::Route> TeacherForumController::open(state::ProviderContainer &container,
                                                             std::shared_ptr<TeacherRepository> repository,
                                                             const TeacherCourse &course, const TeacherForum &forum)
{
    return pushPage(container, routes::teacherForum,
                    new TeacherForumController(container, std::move(repository), course, forum));
}

QString TeacherForumController::createText() const
{
    if (!m_forum.canCreateDiscussions)
        return {};
    return m_forum.news ? QStringLiteral("Написать объявление") : QStringLiteral("Начать обсуждение");
}

void TeacherForumController::reload()
{
    // The same pairing of a new vector with a new list as for the forums, here for the page number
    // held in m_page; the caller sets that number before calling.
    auto records = std::make_shared<std::vector<TeacherDiscussion>>();
    m_records = records;
    replaceList(m_discussions, TeacherPendingList::of<TeacherDiscussion>(
                                   ListRead<TeacherDiscussion>::start(m_hub.discussions(m_forum.id, m_page)),
                                   [records](const TeacherDiscussion &discussion) {
                                       records->push_back(discussion);
                                       // The list's own row is just the discussion's id. The text
                                       // on the page comes from rows(), which works on the stored
                                       // records because it has to filter them.
                                       return QVariant(discussion.discussion);
                                   },
                                   this));
}

void TeacherForumController::setSearch(const QString &text)
{
    // Lower-cased before the comparison, so going from "exam" to "Exam" changes nothing and sends
    // no signal. No read is started: the search works on the loaded page alone.
    const QString search = text.toLower();
    if (search == m_search)
        return;
    m_search = search;
    Q_EMIT changed();
}

// The common condition for rows and paging buttons. The state is checked as well as the records,
// because the vector is filled while rows are being made and its contents count only once the list
// is Ready.
bool TeacherForumController::pageWithRows() const
{
    return m_discussions && m_discussions->state() == TeacherPendingList::State::Ready && !m_records->empty();
}

// The pointers lead into *m_records and hold only until a reload replaces that vector, so callers
// use the result at once and do not keep it.
std::vector<const TeacherDiscussion *> TeacherForumController::shown() const
{
    std::vector<const TeacherDiscussion *> list;
    if (!pageWithRows())
        return list;
    // Title and author are joined with a space and searched as one string: "Exam" by "Ivanov"
    // becomes "exam ivanov", which matches "exam iv". An empty search is contained in any string,
    // so it keeps the whole page.
    for (const TeacherDiscussion &discussion : *m_records)
        if ((discussion.name + u' ' + discussion.author).toLower().contains(m_search))
            list.push_back(&discussion);
    return list;
}

// Built in the order of shown(), which openDiscussion() relies on to find the record behind a row.
QVariantList TeacherForumController::rows() const
{
    QVariantList rows;
    for (const TeacherDiscussion *discussion : shown())
        rows.append(QVariantMap{{QStringLiteral("name"), discussion->name},
                                {QStringLiteral("subtitle"), QStringLiteral("%1 · Ответов: %2")
                                                                 .arg(discussion->author)
                                                                 .arg(discussion->replies)}});
    return rows;
}

bool TeacherForumController::backShown() const
{
    return pageWithRows() && m_page > 0;
}

// No total is known here, so a full page is taken as the sign that more may follow: with pages of
// 20, 20 records show the button and 19 do not. The unfiltered records are counted, so a search
// does not hide it.
bool TeacherForumController::earlierShown() const
{
    return pageWithRows() && int(m_records->size()) == TeacherCommunication::kDiscussionsPerPage;
}

void TeacherForumController::back()
{
    // Keeps the page number from going below 0, the first page.
    if (m_page == 0)
        return;
    --m_page;
    reload();
}

void TeacherForumController::earlier()
{
    ++m_page;
    reload();
}

void TeacherForumController::openDiscussion(int index)
{
    // The index counts filtered rows, so the filter is run again: if A, B and C are loaded and the
    // search matches B and C, row 0 is B. The discussion is copied into the new controller, which
    // therefore does not depend on this page's records.
    const std::vector<const TeacherDiscussion *> list = shown();
    if (index < 0 || index >= int(list.size()))
        return;
    TeacherDiscussionController::open(m_container, m_repository, m_course, m_forum, *list[std::size_t(index)]);
}

void TeacherForumController::create()
{
    if (!m_forum.canCreateDiscussions)
        return;
    async::fireAndForget(editAndReload(QPointer<TeacherForumController>(this)), QStringLiteral("forum editor"));
}

// Static, with the controller in a QPointer, so that nothing after the wait touches a deleted
// object. Before the wait self needs no check, since the task starts running inside create().
QCoro::Task<> TeacherForumController::editAndReload(QPointer<TeacherForumController> self)
{
    std::optional<Navigator::Route> route =
        TeacherMessageEditorController::open(self->m_container, self->m_repository, self->m_course, self->m_forum);
    // Without a route there is no editor to wait for, and the list stays as it is.
    if (!route)
        co_return;
    const async::Deferred<QVariant> finished = route->finished;
    co_await finished;
    if (!self)
        co_return;
    // The editor's result is not looked at: closing it without publishing also returns to page 0
    // and reads it again.
    self->m_page = 0;
    self->reload();
}

// ---------------------------------------------------------------------------------------

TeacherDiscussionController::TeacherDiscussionController(state::ProviderContainer &container,
                                                         std::shared_ptr<TeacherRepository> repository,
                                                         TeacherCourse course, TeacherForum forum,
                                                         TeacherDiscussion discussion, QObject *parent)
    : TeacherCommunicationBase(container, std::move(repository), std::move(course), parent)
    , m_forum(std::move(forum))
    , m_discussion(std::move(discussion))
{
    reload();
}

std::optional<Navigator::Route> TeacherDiscussionController::open(state::ProviderContainer &container,
                                                                  std::shared_ptr<TeacherRepository> repository,
                                                                  const TeacherCourse &course,
                                                                  const TeacherForum &forum,
                                                                  const TeacherDiscussion &discussion)
{
    return pushPage(container, routes::teacherDiscussion,
                    new TeacherDiscussionController(container, std::move(repository), course, forum, discussion));
}

void TeacherDiscussionController::reload()
{
    // As in the other lists, a separate vector for each reload keeps late rows of an earlier read
    // out of the current records.
    auto records = std::make_shared<std::vector<TeacherPost>>();
    m_records = records;
    replaceList(m_posts, TeacherPendingList::of<TeacherPost>(
                             ListRead<TeacherPost>::start(m_hub.posts(m_discussion.discussion)),
                             [records](const TeacherPost &post) {
                                 records->push_back(post);
                                 return QVariant(QVariantMap{
                                     {QStringLiteral("author"), post.author},
                                     {QStringLiteral("message"), post.message},
                                     {QStringLiteral("private"), post.privateReply},
                                     {QStringLiteral("replyShown"), post.canReply && !post.privateReply}});
                             },
                             this));
}

void TeacherDiscussionController::reply(int index)
{
    // The records are matched to rows only when the list is Ready, so a call during loading is
    // ignored.
    if (!m_posts || m_posts->state() != TeacherPendingList::State::Ready || index < 0
        || index >= int(m_records->size()))
        return;
    const TeacherPost &post = m_records->at(std::size_t(index));
    // The same condition that sets "replyShown"; it is repeated because reply() can be invoked
    // with any index, whatever the page displays.
    if (!post.canReply || post.privateReply)
        return;
    async::fireAndForget(replyAndReload(QPointer<TeacherDiscussionController>(this), post),
                         QStringLiteral("discussion reply"));
}

// The post is taken by value: the caller holds a reference into m_records, which a reload may
// replace while this task is still waiting.
QCoro::Task<> TeacherDiscussionController::replyAndReload(QPointer<TeacherDiscussionController> self, TeacherPost post)
{
    std::optional<Navigator::Route> route = TeacherMessageEditorController::open(
        self->m_container, self->m_repository, self->m_course, self->m_forum, std::move(post));
    if (!route)
        co_return;
    const async::Deferred<QVariant> finished = route->finished;
    // Resumes once the editor's route has finished, whatever the outcome; by then this page may
    // itself be closed, hence the check before reading the posts again.
    co_await finished;
    if (self)
        self->reload();
}

} // namespace kelmor::teacher
