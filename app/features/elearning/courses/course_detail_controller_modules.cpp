/*
 * Decides what a tapped module opens and hands over the data for it. tapModule validates the
 * position and starts onModuleTap, which asks moduleAction for one action and carries it out.
 * Sheets and dialogs are announced through opened alone, while screens also get their controller
 * opened when a container exists. Saved forums and activities go through openActivity, which reads
 * a snapshot first and gives the screen callbacks that lead back to this page's file methods.
 */
#include "features/elearning/courses/course_detail_controller.h"

// The course page's module dispatch: what a tap on a module opens.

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

// The numbers index m_listed, the list as displayed, and out-of-range values are ignored. A module
// whose download is still running ignores the tap too.
void CourseDetailController::tapModule(int section, int module)
{
    if (section < 0 || section >= m_listed.size())
        return;
    const QList<ModuleItem> &modules = m_listed.at(section).modules;
    if (module < 0 || module >= modules.size() || m_downloading.contains(modules.at(module).id))
        return;
    // onModuleTap takes the module by value, so m_listed may be rebuilt while the coroutine is
    // suspended.
    async::fireAndForget(onModuleTap(modules.at(module)), QStringLiteral("a module of the course page"));
}

// The choice depends on the module type, the two offline flags, and whether the module has files
// or a non-empty address. The switch has no default, so a compiler that checks enum switches can
// point out an action that lacks a case.
QCoro::Task<> CourseDetailController::onModuleTap(ModuleItem module)
{
    const ModuleTapInput input{module.modname, m_localOnly, m_showingSavedCopy, module.hasFiles(),
                               module.url.has_value() && !module.url->isEmpty()};
    const QString name = module.cleanName();
    switch (moduleAction(input)) {
    case ModuleAction::savedForum: {
        // The true flag makes openActivity treat the module as a forum and read offline, whatever
        // mode the page is in.
        QCoro::Task<> opening = openActivity(module, true);
        co_await std::move(opening);
        co_return;
    }
    case ModuleAction::activityView: {
        QCoro::Task<> opening = openActivity(module, false);
        co_await std::move(opening);
        co_return;
    }
    case ModuleAction::localLinkDialog:
        Q_EMIT opened(QStringLiteral("localLink"),
                      {{QStringLiteral("title"), name}, {QStringLiteral("text"), localLinkText(module)}});
        co_return;
    case ModuleAction::savedAssignment: {
        QCoro::Task<> showing = showOfflineAssignment(module);
        co_await std::move(showing);
        co_return;
    }
    case ModuleAction::folderSheet:
        showFolder(module);
        co_return;
    case ModuleAction::fileSheet:
        // The dereference needs a primary file, so moduleAction must choose this case only for
        // modules that have one.
        showFileSheet(module, *module.primaryFile());
        co_return;
    case ModuleAction::assignmentScreen:
        // The signal goes out even without a container; the controller needs one and is skipped
        // otherwise. The other screen cases below follow the same order.
        Q_EMIT opened(routes::assignmentDetail, {{QStringLiteral("title"), name},
                                                 {QStringLiteral("assignmentId"), module.instance},
                                                 {QStringLiteral("courseId"), m_course.id},
                                                 {QStringLiteral("cmid"), module.id}});
        if (m_container)
            AssignmentDetailController::open(*m_container, module.instance, name, m_course.id, module.id);
        co_return;
    case ModuleAction::forumScreen:
        Q_EMIT opened(routes::forumDiscussions, {{QStringLiteral("title"), name}, {QStringLiteral("forumId"), module.instance}});
        if (m_container)
            ForumDiscussionsController::open(*m_container, module.instance, name);
        co_return;
    case ModuleAction::quizScreen:
        Q_EMIT opened(routes::quizDetail, {{QStringLiteral("title"), name}, {QStringLiteral("quizId"), module.instance}});
        if (m_container)
            QuizDetailController::open(*m_container, module.instance, name);
        co_return;
    case ModuleAction::externalBrowser:
        // Kept for launchExternalLink, which takes no arguments; the browser is not started here.
        m_externalLink = module;
        Q_EMIT opened(QStringLiteral("externalLink"), {{QStringLiteral("text"), externalBrowserText(module)}});
        co_return;
    case ModuleAction::choiceScreen:
        Q_EMIT opened(routes::choice, {{QStringLiteral("title"), name},
                                       {QStringLiteral("choiceId"), module.instance},
                                       {QStringLiteral("courseId"), m_course.id}});
        if (m_container)
            ChoiceController::open(*m_container, module.instance, m_course.id, name);
        co_return;
    case ModuleAction::feedbackScreen:
        Q_EMIT opened(routes::feedback, {{QStringLiteral("title"), name},
                                         {QStringLiteral("feedbackId"), module.instance},
                                         {QStringLiteral("courseId"), m_course.id}});
        if (m_container)
            FeedbackController::open(*m_container, module.instance, m_course.id, name);
        co_return;
    case ModuleAction::shortMessage:
        // Shown for one second, whereas the messages about files stay for four.
        snack(moduleSubtitle(module.modname) + QStringLiteral(": ") + name, false, 1000);
        co_return;
    case ModuleAction::nothing:
        co_return;
    }
}

// Announces the route to listeners first, then pushes it on the navigator. Without a container
// only the signal is sent.
void CourseDetailController::push(const QString &route, const QVariantMap &values)
{
    Q_EMIT opened(route, values);
    if (m_container)
        m_container->read(navigatorProvider)->push(route, values);
}

// The text is dropped when there is no container, so callers need not test for one. The failure
// flag changes the tone only, not the duration.
void CourseDetailController::snack(const QString &text, bool failure, int milliseconds)
{
    if (m_container)
        m_container->read(snackBarsProvider)
            ->show(text, failure ? SnackBars::Tone::Failure : SnackBars::Tone::Plain,
                   std::chrono::milliseconds(milliseconds));
}

// Reads the saved or current snapshot, replaces a missing one with a placeholder, then opens the
// forum or the general activity screen. The forum flag selects the screen and also forces the
// offline read.
QCoro::Task<> CourseDetailController::openActivity(ModuleItem module, bool forum)
{
    const QPointer<CourseDetailController> self(this);
    const CourseContentsSource source = m_source;
    const bool localOnly = m_localOnly;
    const bool offline = forum || m_localOnly || m_showingSavedCopy;
    std::optional<CourseActivitySnapshot> snapshot;
    try {
        QCoro::Task<MoodleResult<std::optional<CourseActivitySnapshot>>> reading =
            source.activity(m_course.id, module, offline, localOnly);
        const MoodleResult<std::optional<CourseActivitySnapshot>> read = co_await std::move(reading);
        // An error result or an exception opens nothing. A successful read without a snapshot is
        // different and leads to the placeholder below.
        if (read.isError())
            co_return;
        snapshot = read.value();
    } catch (const std::exception &) {
        co_return;
    }
    // From here on members are reached through self, which is tested because the page may have
    // been destroyed during the read.
    if (!self)
        co_return;
    // The placeholder lets the screen open with a warning in place of content. An activity still
    // carries the module description as its intro, while a forum gets an empty object.
    if (!snapshot) {
        CourseActivitySnapshot placeholder;
        placeholder.moduleId = module.id;
        placeholder.instance = module.instance;
        placeholder.kind = forum ? QStringLiteral("forum") : module.modname;
        placeholder.data = forum ? Json::object() : Json{{"intro", json::toStd(module.description)}};
        placeholder.state = QStringLiteral("unavailable");
        placeholder.warning = forum ? QStringLiteral("Обсуждения не сохранены. Нужен новый экспорт отправителя или "
                                                     "скачивание собственного курса.")
                                    : QStringLiteral("Содержимое этого элемента не сохранено в копии.");
        snapshot = placeholder;
    }
    // The saved texts show their images from the module's saved files, and their links open
    // those files as the page's own file rows do.
    SavedTextFactory savedText = [self, module](const QString &html, QObject *parent) -> QObject * {
        const SavedActivityHtml::FileOpener openFile = [self, module](const ModuleContent &file) {
            if (self)
                async::fireAndForget(self->downloadAndOpen(module, file, false), QStringLiteral("a saved text's file"));
        };
        return new SavedActivityHtml(html, module.contents, openFile, parent);
    };
    const QVariantMap values{{QStringLiteral("title"), module.cleanName()},
                             {QStringLiteral("moduleId"), module.id},
                             {QStringLiteral("state"), snapshot->state},
                             {QStringLiteral("warning"), snapshot->warning.value_or(QString())},
                             {QStringLiteral("offline"), offline}};
    // The shared values are copied so that forumId is added for the forum route alone.
    if (forum) {
        QVariantMap forumValues = values;
        forumValues.insert(QStringLiteral("forumId"), module.instance);
        Q_EMIT self->opened(routes::forumDiscussions, forumValues);
        // A saved forum's attachments open from the saved copy, matched as the page does.
        SavedAttachmentOpener openAttachment = [self, module](const ForumAttachment &file) {
            if (self)
                async::fireAndForget(self->openSavedAttachment(module, file.fileIdentity, file.filename, file.filepath),
                                     QStringLiteral("saved forum attachment"));
        };
        if (self->m_container)
            ForumDiscussionsController::open(*self->m_container, module.instance, module.cleanName(), *snapshot,
                                             std::move(openAttachment), std::move(savedText));
    } else {
        // Activity files are already ModuleContent, so they skip the matching step and go straight
        // to downloadAndOpen.
        Q_EMIT self->opened(routes::courseActivity, values);
        // Its files open as the page's own do, from the saved copy first.
        CourseActivityController::FileOpener openFile = [self, module](const ModuleContent &file) {
            if (self)
                async::fireAndForget(self->downloadAndOpen(module, file, false), QStringLiteral("a saved activity's file"));
        };
        // offline is passed on as used for the read, so the screen and its snapshot agree on the
        // mode.
        if (self->m_container)
            CourseActivityController::open(*self->m_container, module, *snapshot, std::move(openFile), offline,
                                           std::move(savedText));
    }
}

} // namespace kelmor
