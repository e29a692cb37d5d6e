/*
 * Turns the grades stored with a saved course into display rows and texts. The constructor reads
 * the manifest once through the injected reader, reload() reads it again, and the getters compute
 * their texts from the held copy on each call, so changed() tells the page to ask again. The sign
 * of the course id picks the wording: a negative id stands for an imported archive whose grades
 * belong to its sender.
 */
#include "features/elearning/courses/saved_course_learning_state_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/html/html.h"
#include "core/json/json.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "features/offline_courses/offline_course_service.h"

namespace kelmor {

namespace {

// The text of a grade's value: a text as it is, a number in its shortest form.
std::optional<QString> gradeValue(const Json &grade, const char *key)
{
    // A missing key and a null both count as no value, which lets grades() fall back to another
    // member.
    const auto found = grade.find(key);
    if (found == grade.end() || found->is_null())
        return std::nullopt;
    if (found->is_string())
        return json::toQString(found->get<std::string>());
    if (found->is_number_integer())
        return QString::number(found->get<qint64>());
    // Integers were handled above, so this takes fractions; QString::number keeps six significant
    // digits, so 87.456789 becomes "87.4568".
    if (found->is_number())
        return QString::number(found->get<double>());
    return std::nullopt;
}

} // namespace

SavedCourseLearningStateController::SavedCourseLearningStateController(qint64 courseId, ManifestReader read,
                                                                       QObject *parent)
    : QObject(parent)
    , m_courseId(courseId)
    , m_read(std::move(read))
{
    reload();
}

bool SavedCourseLearningStateController::open(state::ProviderContainer &container, qint64 courseId)
{
    // The reader may run long after this call, on a later reload(), so it holds the container
    // weakly and finds no manifest once the container is gone.
    const QPointer<state::ProviderContainer> held(&container);
    auto *controller = new SavedCourseLearningStateController(courseId, [held](qint64 id) {
        return held ? held->read(offlineCourseServiceProvider)->readCourseSnapshot(id) : std::nullopt;
    });
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)
        ->push(routes::savedCourseLearningState, properties, state::cppOwned(controller))
        .has_value();
}

void SavedCourseLearningStateController::reload()
{
    try {
        m_manifest = m_read ? m_read(m_courseId) : std::nullopt;
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("a saved course's grades"));
        // Drops the earlier manifest too, so a failed reload leaves no old grades on the page.
        m_manifest.reset();
    }
    Q_EMIT changed();
}

QString SavedCourseLearningStateController::title() const
{
    return m_courseId < 0 ? QStringLiteral("Данные отправителя") : QStringLiteral("Сохранённые оценки");
}

QString SavedCourseLearningStateController::intro() const
{
    return m_courseId < 0
               ? QStringLiteral("Оценки и статусы отправителя из архива. Не являются вашими результатами в Moodle.")
               : QStringLiteral("Снимок оценок на момент сохранения курса.");
}

QString SavedCourseLearningStateController::dateLine() const
{
    if (!m_manifest || !m_manifest->learningStateCheckedAt)
        return {};
    return QStringLiteral("Дата: ") + m_manifest->learningStateCheckedAt->toLocal().toString();
}

QVariantList SavedCourseLearningStateController::grades() const
{
    QVariantList list;
    if (!m_manifest)
        return list;
    for (const Json &grade : m_manifest->grades) {
        const std::optional<QString> name = gradeValue(grade, "itemname");
        const QString title = name ? html::toPlainText(*name).trimmed() : QString();
        // The formatted grade wins and the raw number is the fallback: "gradeformatted" null with
        // "graderaw" 4.5 gives "Оценка: 4.5", and neither gives "Оценка: неизвестна".
        const std::optional<QString> value =
            gradeValue(grade, "gradeformatted") ? gradeValue(grade, "gradeformatted") : gradeValue(grade, "graderaw");
        list.append(QVariantMap{
            {QStringLiteral("title"), name ? title : QStringLiteral("Оценка")},
            {QStringLiteral("subtitle"), QString(QStringLiteral("Оценка: ") + value.value_or(QStringLiteral("неизвестна")))},
        });
    }
    return list;
}

} // namespace kelmor
