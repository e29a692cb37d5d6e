/*
 * Turns saved rows into catalog courses and joins them with Moodle's list. Rows pass through
 * savedCourseModel into mergeSavedCourses, and CourseLibrary uses that merge to fill the current
 * list and the chest. SavedCourses holds the rows as the repository's watch delivers them. Apart
 * from this path, an access object installed over the placeholder counts the saved courses
 * straight from the repository and opens their page.
 */
#include "features/offline_courses/saved_course_catalog.h"

#include "core/async/stale_session_exception.h"
#include "core/services/saved_courses_access.h"
#include "core/state/session_scoped.h"
#include "features/offline_courses/offline_course_repository.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QSet>

#include <map>

namespace kelmor {

namespace {

// The contacts list of a saved row's contacts text; anything but a JSON list gives none.
Json savedContacts(const std::optional<QString> &text)
{
    if (!text)
        return Json::array();
    std::optional<Json> contacts = json::parse(*text);
    if (!contacts || !contacts->is_array())
        return Json::array();
    return *std::move(contacts);
}

// Courses by id, in the order their ids were first put.
class OrderedCourses {
public:
    void put(const Course &course)
    {
        // A known id gets the new content but keeps its place: putting 5, 7 and 5 again gives the
        // second 5, then 7.
        if (const auto known = m_at.find(course.id); known != m_at.end()) {
            m_courses[known->second] = course;
            return;
        }
        // The size before the append is the index the course is about to get, so these two lines
        // must keep their order.
        m_at.emplace(course.id, m_courses.size());
        m_courses.append(course);
    }
    QList<Course> values() const { return m_courses; }

private:
    std::map<qint64, qsizetype> m_at;
    QList<Course> m_courses;
};

// Holds the container weakly, so it may outlive it: counting then gives nothing and opening goes
// to the placeholder.
class RepositorySavedCoursesAccess final : public SavedCoursesAccess {
public:
    RepositorySavedCoursesAccess(std::shared_ptr<SavedCoursesAccess> placeholder, QPointer<state::ProviderContainer> container,
                                 OpenSavedCoursesPage openPage)
        : m_placeholder(std::move(placeholder))
        , m_container(std::move(container))
        , m_openPage(std::move(openPage))
    {
    }

    QCoro::Task<std::optional<int>> countSavedCourses() override
    {
        if (!m_container)
            co_return std::nullopt;
        // The repository is looked up at each call rather than kept. An empty result means the
        // number is unknown, which is not the same as zero saved courses.
        const storage::StoreResult<QList<OfflineCourse>> rows = m_container->read(offlineCourseRepositoryProvider)->listCourses();
        if (!rows)
            co_return std::nullopt;
        co_return int(rows.value().size());
    }

    QCoro::Task<> openSavedCourses(bool startImport) override
    {
        if (!m_openPage || !m_container)
            return m_placeholder->openSavedCourses(startImport);
        return m_openPage(*m_container, startImport);
    }

private:
    std::shared_ptr<SavedCoursesAccess> m_placeholder;
    QPointer<state::ProviderContainer> m_container;
    OpenSavedCoursesPage m_openPage;
};

} // namespace

Course savedCourseModel(const OfflineCourse &row)
{
    Json object = Json::object();
    object["id"] = row.courseId.value();
    object["fullname"] = json::toStd(row.fullname.value());
    object["shortname"] = json::toStd(row.shortname.value());
    object["summary"] = json::toStd(row.summary.value());
    object["contacts"] = savedContacts(row.contactsJson);
    // Tried with the contacts first and, if refused, once more without them; a default Course
    // results only when the second try fails too.
    ModelResult<Course> course = Course::fromJson(object, QUrl());
    if (course.isOk())
        return std::move(course).value();
    // A contact the course reader refuses costs the contacts, never the course.
    object["contacts"] = Json::array();
    return Course::fromJson(object, QUrl()).valueOr(Course{});
}

QList<Course> mergeSavedCourses(const QList<Course> &courses, const QList<OfflineCourse> &savedRows)
{
    // The rows go first because the first put fixes the place and the last one the content. Rows
    // 3, 1 and catalog courses 1, 2 give 3, the catalog's 1, then 2.
    OrderedCourses merged;
    for (const OfflineCourse &row : savedRows)
        merged.put(savedCourseModel(row));
    for (const Course &course : courses)
        merged.put(course);
    return merged.values();
}

CourseLibrary::CourseLibrary(const QList<Course> &courses, const QList<OfflineCourse> &savedRows, bool catalogComplete,
                             const QHash<qint64, bool> &pendingHidden)
{
    QSet<qint64> catalogIds;
    for (const Course &course : courses)
        catalogIds.insert(course.id);
    QList<Course> all = courses;
    if (!catalogComplete) {
        QList<OfflineCourse> savedMoodleCourses;
        // Imported copies, with their negative ids, are held back here, as they belong to the
        // chest and would otherwise show among the current courses.
        for (const OfflineCourse &row : savedRows) {
            if (row.courseId.value() > 0)
                savedMoodleCourses.append(row);
        }
        all = mergeSavedCourses(courses, savedMoodleCourses);
    }
    QList<Course> hidden;
    for (const Course &course : std::as_const(all)) {
        // A pending request decides when there is one for this id; otherwise the course's own flag
        // does.
        const bool isHidden = pendingHidden.value(course.id, course.hidden);
        (isHidden ? hidden : current).append(course);
    }
    // The imported copies first, then the saved courses a complete catalog no longer
    // lists (a copy met twice keeps its first place).
    QList<OfflineCourse> chestRows;
    for (const OfflineCourse &row : savedRows) {
        if (row.courseId.value() < 0)
            chestRows.append(row);
    }
    if (catalogComplete) {
        for (const OfflineCourse &row : savedRows) {
            if (!catalogIds.contains(row.courseId.value()))
                chestRows.append(row);
        }
    }
    // With a complete catalog of 1 (hidden) and 2, the rows -4, 9, 2 give the chest rows -4, -4,
    // 9. The merge drops the repeated -4 and adds the hidden course, so the chest is -4, 9, 1 and
    // the current list is 2.
    chest = mergeSavedCourses(hidden, chestRows);
}

SavedCourses::SavedCourses(const OfflineCourseRepository &repository, QObject *parent)
    : QObject(parent)
{
    m_watch = repository.watchCourses(this, [this](const QList<OfflineCourse> &rows) {
        // Both members are set before the signal, so that its receivers already see the new rows
        // and loaded() as true.
        m_courses = rows;
        m_loaded = true;
        Q_EMIT coursesChanged();
    });
}

const state::Provider<SavedCourses> savedCoursesProvider = state::sessionScoped(state::Provider<SavedCourses>{
    QStringLiteral("savedCoursesProvider"),
    [](state::ProviderContainer &c) { return std::make_shared<SavedCourses>(*c.read(offlineCourseRepositoryProvider)); },
    false,
});

void installSavedCoursesAccess(state::ProviderContainer &container, OpenSavedCoursesPage openPage)
{
    container.overrideWith<SavedCoursesAccess>(savedCoursesAccessProvider, [openPage](state::ProviderContainer &c) -> std::shared_ptr<SavedCoursesAccess> {
        // The placeholder is made through the provider's own create; reading it from the container
        // would lead back to this override.
        return std::make_shared<RepositorySavedCoursesAccess>(savedCoursesAccessProvider.create(c),
                                                              QPointer<state::ProviderContainer>(&c), openPage);
    });
}

} // namespace kelmor
