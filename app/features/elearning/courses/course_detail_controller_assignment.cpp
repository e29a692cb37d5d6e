/*
 * Builds the sheet for an assignment from its saved record and opens the files listed on it.
 * showOfflineAssignment reads the record through the page's contents source, fills gaps with
 * fallback texts and emits opened with "assignmentSheet". It also stores the module in
 * m_assignment, without which openAssignmentFile does nothing. Both methods pick files with the
 * same filter, so a row number means the same entry in both. The file work itself is handed to
 * downloadAndOpen.
 */
#include "features/elearning/courses/course_detail_controller.h"

// The course page's saved assignment sheet.

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/html/html.h"
#include "core/json/loose_values.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/network/http_client.h"
#include "core/platform/file_opener.h"
#include "core/theme/kelm_colors.h"
#include "core/platform/url_launcher.h"
#include "core/utils/download_save.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/activities/choice_controller.h"
#include "features/elearning/activities/feedback_controller.h"
#include "features/elearning/assignments/assignment_detail_controller.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/activities/course_activity_controller.h"
#include "features/offline_courses/course_offline_panel.h"
#include "features/elearning/courses/saved_course_learning_state_controller.h"
#include "features/elearning/forums/forum_controller.h"
#include "features/elearning/portal/course_cabinet_card_controller.h"
#include "features/elearning/portal/overview_grades_controller.h"
#include "features/elearning/portal/saved_activity_html_controller.h"
#include "features/elearning/quiz/quiz_detail_controller.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/offline_courses/moodle_file_cache.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_course_policy.h"
#include "features/offline_courses/offline_course_service.h"
#include <QUrl>
#include <chrono>
#include <exception>
#include <utility>

#include <QUrl>

#include <chrono>
#include <exception>
#include <utility>

namespace kelmor {

QCoro::Task<> CourseDetailController::showOfflineAssignment(ModuleItem module)
{
    // The page can be destroyed while the read is suspended, so the pointer is tested after
    // co_await and the source is a local copy.
    const QPointer<CourseDetailController> self(this);
    const CourseContentsSource source = m_source;
    std::optional<Json> record;
    try {
        QCoro::Task<std::optional<Json>> reading = source.assignment(m_course.id, module.instance, m_localOnly);
        record = co_await std::move(reading);
    } catch (const std::exception &) {
        // A read that throws opens no sheet, while a read that returns no record carries on with
        // an empty object and the fallback texts.
        co_return;
    }
    if (!self)
        co_return;
    const Json empty = Json::object();
    const Json &data = record && record->is_object() ? *record : empty;
    // JSON null becomes nullopt, so a null field takes the same fallback as a missing one.
    const auto textOf = [](const Json &value) -> std::optional<QString> {
        if (value.is_null())
            return std::nullopt;
        return json::textForm(value);
    };
    const std::optional<QString> intro = data.contains("intro") ? textOf(data.at("intro")) : std::nullopt;
    Json progress = Json::object();
    if (data.contains("progress") && !data.at("progress").is_null()) {
        // Missing or null progress counts as empty, but progress of another type, such as an
        // array, abandons the sheet.
        if (!data.at("progress").is_object())
            co_return;
        progress = data.at("progress");
    }
    const auto member = [&progress, &textOf](const char *key) -> std::optional<QString> {
        return progress.contains(key) ? textOf(progress.at(key)) : std::nullopt;
    };
    // The module description stands in only for a missing or null intro. An intro that is present
    // but reduces to blank text ends as the "not saved" line below.
    const QString task = html::toPlainText(intro.value_or(module.description)).trimmed();
    QVariantList files;
    for (const ModuleContent &content : module.contents) {
        if (content.type == u"file")
            files.append(QVariantMap{{QStringLiteral("name"), content.filename}, {QStringLiteral("path"), content.filepath}});
    }
    // Stored before the signal, so a directly connected slot can already call openAssignmentFile.
    self->m_assignment = module;
    // The formatted grade wins. With gradeFormatted null and grade 85, the text form of 85 is
    // shown.
    const std::optional<QString> grade = member("gradeFormatted") ? member("gradeFormatted") : member("grade");
    // The sign of the course id picks the note: -3 gets the one about a sender's archive, 12 the
    // one about a saved snapshot.
    const QString note = self->m_course.id < 0
                             ? QStringLiteral("Данные отправителя из архива. Не являются вашими результатами в Moodle.")
                             : QStringLiteral("Сохранённый снимок. Отправка задания требует подключения к Moodle.");
    QVariantMap values;
    values.insert(QStringLiteral("title"), module.cleanName());
    values.insert(QStringLiteral("note"), note);
    values.insert(QStringLiteral("task"), task.isEmpty() ? QStringLiteral("Условие задания не сохранено.") : task);
    values.insert(QStringLiteral("status"),
                  QString(QStringLiteral("Статус отправки: ")
                          + member("submissionStatus").value_or(QStringLiteral("неизвестен"))));
    values.insert(QStringLiteral("grade"), QString(QStringLiteral("Оценка: ") + grade.value_or(QStringLiteral("неизвестна"))));
    values.insert(QStringLiteral("files"), files);
    Q_EMIT self->opened(QStringLiteral("assignmentSheet"), values);
}

// The index counts file entries alone. For contents of file, url, file, index 1 is the third
// entry. downloadAndOpen takes its arguments by value, so m_assignment may be replaced while the
// download runs.
void CourseDetailController::openAssignmentFile(int index)
{
    if (!m_assignment)
        return;
    QList<ModuleContent> files;
    for (const ModuleContent &content : m_assignment->contents) {
        if (content.type == u"file")
            files.append(content);
    }
    if (index < 0 || index >= files.size())
        return;
    async::fireAndForget(downloadAndOpen(*m_assignment, files.at(index), false),
                         QStringLiteral("a file of the saved assignment"));
}

} // namespace kelmor
