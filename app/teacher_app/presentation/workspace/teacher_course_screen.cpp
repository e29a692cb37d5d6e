/*
 * Backs a course page: it reads participants, groups and assignments, shows the offline
 * repository's saved rows while the live reads run, and hands the course on to the screens opened
 * from it. load() starts these reads and raises a generation, so a late groups answer from an
 * earlier load is dropped, while the two lists are replaced as whole objects. The read of all
 * participants is shared by the ungrouped list, the submission screen and the review queue.
 * Changes in the lists and the appearance are passed on as the controller's own changed signal.
 */
#include "teacher_app/presentation/workspace/teacher_course_screen.h"

#include "core/json/json.h"
#include "core/navigation/routes.h"
#include "core/utils/kelmor_date_utils.h"
#include "teacher_app/presentation/attendance/teacher_attendance_controller.h"
#include "teacher_app/presentation/materials/teacher_materials_controller.h"
#include "teacher_app/presentation/communication/teacher_communication_screens.h"
#include "teacher_app/presentation/grading/teacher_review_queue.h"
#include "teacher_app/presentation/grading/teacher_submission_screen.h"

namespace kelmor::teacher {

namespace {

ParticipantsRead startParticipants(const std::shared_ptr<TeacherRepository> &repository, qint64 courseId,
                                   qint64 groupId)
{
    return ParticipantsRead::start(repository->participants(courseId, groupId));
}

QVariant participantView(const CourseParticipant &participant)
{
    return QVariantMap{{QStringLiteral("id"), participant.id}, {QStringLiteral("fullname"), participant.fullname}};
}

QVariant courseAssignmentView(const TeachingAssignment &assignment)
{
    return QVariantMap{{QStringLiteral("name"), assignment.name},
                       {QStringLiteral("subtitle"), assignment.due
                                                        ? QString(QStringLiteral("Срок: ") + shortDate(*assignment.due))
                                                        : QStringLiteral("Без срока сдачи")}};
}

// The stored lookup in load() and the live request in readGroups() both use this name with
// courseGroupParams(), so they ask for the same read. Change them together, or the saved groups
// will no longer match the request.
const QString kCourseScreenGroupsRead = QStringLiteral("core_group_get_course_groups");

MoodleParams courseGroupParams(qint64 courseId)
{
    return {{QStringLiteral("courseid"), QString::number(courseId)}};
}

} // namespace

// The entry with id 0 is put in before the answer is looked at, so the result is never empty and
// an answer of the wrong shape still leaves a usable choice.
QVariantList courseGroupItems(const Json &answer)
{
    QVariantList items{QVariantMap{{QStringLiteral("id"), 0}, {QStringLiteral("name"), QStringLiteral("Все участники")}}};
    if (!answer.is_object())
        return items;
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_array())
        return items;
    for (const Json &entry : *data) {
        if (!entry.is_object())
            continue;
        const auto id = entry.find("id");
        // An entry without an integer id could not be selected, so it is skipped, while a missing
        // name only leaves the text empty. Entries with id 4 and no name and with id "5" as a
        // string give one added item, 4 with an empty name.
        if (id == entry.end() || !id->is_number_integer())
            continue;
        const auto name = entry.find("name");
        items.append(QVariantMap{
            {QStringLiteral("id"), id->get<qint64>()},
            {QStringLiteral("name"),
             name != entry.end() && name->is_string() ? QString::fromStdString(name->get<std::string>()) : QString()}});
    }
    return items;
}

// Only the names are lower-cased here, so the search must arrive in lower case, as setSearch()
// stores it: "ива" finds "Иванова", while "Ива" finds nobody.
QVariantList matchingParticipants(const QVariantList &participants, const QString &search)
{
    if (search.isEmpty())
        return participants;
    QVariantList matching;
    for (const QVariant &participant : participants)
        if (participant.toMap().value(QStringLiteral("fullname")).toString().toLower().contains(search))
            matching.append(participant);
    return matching;
}

TeacherCourseController::TeacherCourseController(state::ProviderContainer &container,
                                                 std::shared_ptr<TeacherRepository> repository, TeacherCourse course,
                                                 QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_repository(std::move(repository))
    , m_course(std::move(course))
    , m_appearance(container.read(teacherAppearanceProvider))
    , m_banner(new TeacherOfflineBannerController(container, m_repository, this))
{
    connect(m_appearance.get(), &TeacherAppearance::changed, this, &TeacherCourseController::changed);
    // Preparation needs the offline repository, so the controller is made only for that kind;
    // prepareShown() tests the pointer.
    if (auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
        m_preparation = new TeacherPrepareCourseController(std::move(offline), m_course.id, this);
    load();
}

std::optional<Navigator::Route> TeacherCourseController::open(state::ProviderContainer &container,
                                                              std::shared_ptr<TeacherRepository> repository,
                                                              const TeacherCourse &course)
{
    const std::shared_ptr<Navigator> navigator = container.read(navigatorProvider);
    // The constructor calls load(), so the reads are already under way when the route is pushed.
    auto *controller = new TeacherCourseController(container, std::move(repository), course);
    return navigator->push(routes::teacherCourse,
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
}

void TeacherCourseController::load()
{
    const qint64 generation = ++m_generation;
    const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository);
    // Must be set before showGroup(), which uses this read when no group is selected; the other
    // way round it would list the participants of the previous load.
    m_participants = startParticipants(m_repository, m_course.id, 0);
    showGroup();
    m_groupsShown = false;
    // The saved groups show at once; the site's answer replaces them.
    if (offline) {
        if (const std::optional<Json> stored = offline->storedMoodleRead(kCourseScreenGroupsRead, courseGroupParams(m_course.id))) {
            m_groups = courseGroupItems(*stored);
            m_groupsShown = true;
        }
    }
    async::fireAndForget(readGroups(QPointer<TeacherCourseController>(this), generation, m_repository, m_course.id),
                         QStringLiteral("course groups"));
    // The row converter below adds each assignment here as it builds the row, which keeps the
    // records in line with the rows for openAssignment(). Every load makes new vectors, so a list
    // from an earlier load cannot add to the current records.
    auto records = std::make_shared<std::vector<TeachingAssignment>>();
    auto saved = std::make_shared<std::vector<TeachingAssignment>>();
    auto *list = TeacherPendingList::of<TeachingAssignment>(
        async::SharedTask<TeacherResult<std::vector<TeachingAssignment>>>::start(m_repository->assignments(m_course.id)),
        [records](const TeachingAssignment &assignment) {
            records->push_back(assignment);
            return courseAssignmentView(assignment);
        },
        this);
    if (offline) {
        if (auto stored = offline->storedAssignments(m_course.id)) {
            // Shown before the rows are moved out on the next line; after the move there would be
            // nothing left to show.
            showStoredRows(*list, offline, *stored, courseAssignmentView);
            *saved = std::move(stored->rows);
        }
    }
    // Both record vectors change together with the list, so an index from the page is looked up in
    // the records of the same load.
    m_assignmentRecords = records;
    m_savedAssignments = saved;
    replaceList(m_assignments, list);
    Q_EMIT changed();
}

void TeacherCourseController::showGroup()
{
    // Group 0 reuses the course-wide read and sends no second request; group 12, for instance,
    // starts a read of its own. The selection is kept across load(), so a refresh stays on the
    // chosen group.
    const ParticipantsRead read =
        m_selectedGroup == 0 ? m_participants : startParticipants(m_repository, m_course.id, m_selectedGroup);
    auto *list = TeacherPendingList::of<CourseParticipant>(read, participantView, this);
    if (const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
        if (const auto stored = offline->storedParticipants(m_course.id, m_selectedGroup))
            showStoredRows(*list, offline, *stored, participantView);
    replaceList(m_groupParticipants, list);
}

void TeacherCourseController::replaceList(TeacherPendingList *&slot, TeacherPendingList *list)
{
    // Deleted later because the old list may be in the middle of emitting the signal that led
    // here. The slot is a reference to the member, so the assignment below updates the controller
    // itself.
    if (slot)
        slot->deleteLater();
    slot = list;
    connect(list, &TeacherPendingList::changed, this, &TeacherCourseController::changed);
}

QCoro::Task<> TeacherCourseController::readGroups(QPointer<TeacherCourseController> self, qint64 generation,
                                                  std::shared_ptr<TeacherRepository> repository, qint64 courseId)
{
    QCoro::Task<TeacherResult<Json>> reading = repository->moodleRead(kCourseScreenGroupsRead, courseGroupParams(courseId));
    const TeacherResult<Json> answer = co_await std::move(reading);
    // The controller may have been deleted during the await, so self is tested before its
    // generation. An error leaves the groups as they are, and saved ones stay on screen.
    if (!self || self->m_generation != generation || answer.isError())
        co_return;
    self->m_groups = courseGroupItems(answer.value());
    self->m_groupsShown = true;
    Q_EMIT self->changed();
}

// Falls back to 0, the entry for all participants, when the selected id is not in the list or no
// groups have been loaded yet.
int TeacherCourseController::groupIndex() const
{
    for (int i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].toMap().value(QStringLiteral("id")).toLongLong() == m_selectedGroup)
            return i;
    return 0;
}

QVariantList TeacherCourseController::shownParticipants() const
{
    if (!m_groupParticipants || m_groupParticipants->state() != TeacherPendingList::State::Ready)
        return {};
    return matchingParticipants(m_groupParticipants->items(), m_search);
}

bool TeacherCourseController::prepareShown() const
{
    return m_appearance->advancedTools() && m_preparation;
}

void TeacherCourseController::refresh()
{
    // Done before load(), which starts its reads at once.
    if (const auto offline = std::dynamic_pointer_cast<OfflineTeacherRepository>(m_repository))
        offline->retryReadSources();
    load();
}

void TeacherCourseController::selectGroup(qint64 groupId)
{
    if (groupId == m_selectedGroup)
        return;
    // Set before showGroup(), which reads it to choose the request and the saved copy. Groups and
    // assignments do not depend on the selection and are not read again.
    m_selectedGroup = groupId;
    showGroup();
    Q_EMIT changed();
}

void TeacherCourseController::setSearch(const QString &text)
{
    // Trimmed and lower-cased once here, so typing a trailing space or changing the case sends no
    // signal and leaves the shown rows alone.
    const QString search = text.trimmed().toLower();
    if (search == m_search)
        return;
    m_search = search;
    Q_EMIT changed();
}

void TeacherCourseController::openAssignment(int index)
{
    // The saved copy's rows until the site answers.
    const std::shared_ptr<std::vector<TeachingAssignment>> &records =
        m_assignments && m_assignments->showingSaved() ? m_savedAssignments : m_assignmentRecords;
    // The bound comes from the vector chosen above, since the saved and the live rows can differ
    // in number.
    if (!records || index < 0 || index >= int(records->size()))
        return;
    // Passes the course-wide participants even when a group is selected on the page.
    SubmissionController::open(m_container, m_repository, records->at(std::size_t(index)), m_participants);
}

void TeacherCourseController::pushPlaceholder(const QString &route, const QString &title)
{
    m_container.read(navigatorProvider)->push(route, {{QStringLiteral("title"), title}});
}

// The materials open through their own controller once it lands; until then its route
// says it comes later.
void TeacherCourseController::openCommunication()
{
    TeacherCommunicationController::open(m_container, m_repository, m_course);
}

void TeacherCourseController::openReviewQueue()
{
    // Hands over the participants read that load() started, so the queue receives the same shared
    // read as the submission screen.
    TeacherReviewQueueController::open(m_container, m_repository, m_course, m_participants);
}

void TeacherCourseController::openMaterials()
{
    TeacherMaterialsController::open(m_container, m_repository, m_course);
}

void TeacherCourseController::openAttendance()
{
    TeacherAttendanceController::open(m_container, m_repository, m_course);
}

} // namespace kelmor::teacher
