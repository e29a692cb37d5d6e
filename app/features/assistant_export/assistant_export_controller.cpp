/*
 * Turns the state of the shared exporter into the texts and enable flags of one screen and passes
 * the screen's actions back to it. The getters keep nothing of their own: they read the exporter
 * afresh, and a single changed signal, raised by the exporter or by the route, makes QML read them
 * again. Actions that start exporter work first check that the route is still current and then run
 * detached, so their outcome shows only through the exporter's state. A confirmation takes two
 * calls in order, rememberBinding() and then confirmed().
 */
#include "features/assistant_export/assistant_export_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/platform/clipboard.h"
#include "core/platform/url_launcher.h"
#include "core/widgets/snack_bars.h"

namespace kelmor {

const QString AssistantExportController::kCopied = QStringLiteral("Промпт со ссылкой скопирован.");
const QString AssistantExportController::kClipboardFailed = QStringLiteral("Буфер обмена недоступен.");
const QString AssistantExportController::kOpenFailed = QStringLiteral("Не удалось открыть Google Документ.");

AssistantExportController::Dependencies AssistantExportController::Dependencies::read(state::ProviderContainer &container)
{
    // The braces fill Dependencies by position, so this order has to follow the order of its
    // fields.
    return {container.read(assistantExportProvider), container.read(sessionScopeProvider),
            container.read(clipboardProvider), container.read(urlLauncherProvider), container.read(snackBarsProvider)};
}

// m_route is built from m_deps.scope, since the parameter has been moved from by then; m_deps must
// therefore stay declared before m_route.
AssistantExportController::AssistantExportController(Dependencies dependencies, std::optional<SessionSnapshot> session,
                                                     QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope, std::move(session)), this))
{
    QObject::connect(m_deps.exporter.get(), &ExportController::changed, this, &AssistantExportController::changed);
    QObject::connect(m_route, &StudentSessionRoute::routeChanged, this, &AssistantExportController::changed);
}

AssistantExportController::~AssistantExportController()
{
    // The route is a child object that the QObject base deletes only after this body, so it is
    // still alive here.
    m_route->unmount();
}

bool AssistantExportController::open(state::ProviderContainer &container)
{
    // The controller gets no parent and is handed to the push through state::cppOwned; no pointer
    // to it is kept here.
    auto *controller = new AssistantExportController(Dependencies::read(container), std::nullopt);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)
        ->push(routes::assistantExport, properties, state::cppOwned(controller))
        .has_value();
}

bool AssistantExportController::busy() const
{
    return m_deps.exporter->busy();
}

bool AssistantExportController::connected() const
{
    return m_deps.exporter->connected();
}

// The first match wins, so the order is a priority: a run in progress hides an earlier problem,
// and a problem hides a missing document. The last two checks read the binding without a null test
// and rest on connected() being true only when there is one.
QString AssistantExportController::headline() const
{
    const ExportController &e = *m_deps.exporter;
    const auto binding = e.binding();
    if (e.unavailable())
        return QStringLiteral("Недоступно в этой сборке");
    if (e.busy())
        return QStringLiteral("Синхронизация…");
    if (e.problem() == ExportProblem::login)
        return QStringLiteral("Нужен повторный вход");
    if (e.problem())
        return QStringLiteral("Ошибка");
    if (!e.connected())
        return QStringLiteral("Ещё не настроено");
    if (binding->missing)
        return QStringLiteral("Документ недоступен");
    if (binding->pending)
        return QStringLiteral("Нужно проверить создание документа");
    return QStringLiteral("Google Drive подключён");
}

// Empty while not connected, even if the exporter still holds a user.
QString AssistantExportController::userLabel() const
{
    const auto &user = m_deps.exporter->user();
    return connected() && user ? user->label : QString();
}

// The time of the last success needs only a binding, so it is also shown while not connected. The
// line about no exports yet needs a connection.
QString AssistantExportController::successText() const
{
    const auto binding = m_deps.exporter->binding();
    if (binding && binding->success)
        return QStringLiteral("Последняя успешная выгрузка — ") + moscowTime(*binding->success);
    if (connected())
        return QStringLiteral("Успешных выгрузок пока нет.");
    return QString();
}

QString AssistantExportController::unavailableText() const
{
    return m_deps.exporter->unavailable().value_or(QString());
}

QString AssistantExportController::problemText() const
{
    const auto problem = m_deps.exporter->problem();
    return problem ? exportProblemMessage(*problem) : QString();
}

QString AssistantExportController::message() const
{
    return m_deps.exporter->message().value_or(QString());
}

QString AssistantExportController::connectText() const
{
    if (m_deps.exporter->retryRestore())
        return QStringLiteral("Повторить подключение");
    if (m_deps.exporter->problem() == ExportProblem::login)
        return QStringLiteral("Войти снова");
    return QStringLiteral("Подключить Google Drive");
}

bool AssistantExportController::connectEnabled() const
{
    return !busy() && !m_deps.exporter->unavailable();
}

// Rows stand in the order of exportSections(), and select() takes an index into that same list, so
// the two must not drift apart. Without a binding every row is unchecked.
QVariantList AssistantExportController::sections() const
{
    const auto binding = m_deps.exporter->binding();
    QVariantList rows;
    for (const ExportSection section : exportSections())
        rows.append(QVariantMap{{QStringLiteral("title"), exportSectionTitle(section)},
                                {QStringLiteral("subtitle"), exportSectionSubtitle(section)},
                                {QStringLiteral("checked"), binding && binding->selected.contains(section)}});
    return rows;
}

bool AssistantExportController::sectionsEnabled() const
{
    return connected() && !busy();
}

bool AssistantExportController::missing() const
{
    const auto binding = m_deps.exporter->binding();
    return binding && binding->missing;
}

QString AssistantExportController::mainText() const
{
    // A missing document goes before a pending one, the same priority as in headline().
    if (missing())
        return QStringLiteral("Создать новый документ");
    const auto binding = m_deps.exporter->binding();
    return binding && binding->pending ? QStringLiteral("Проверить создание документа") : QStringLiteral("Обновить данные");
}

bool AssistantExportController::mainEnabled() const
{
    const auto binding = m_deps.exporter->binding();
    const bool selection = binding && !binding->selected.isEmpty();
    if (missing())
        return !busy() && selection;
    // With nothing selected, a known or pending document still keeps the button enabled, while the
    // missing branch above insists on a selection. Example: idle, connected, no section ticked and
    // an id set gives true, but false once the document is missing. connected() stands before the
    // reads of binding because binding may be null.
    return !busy() && connected() && (selection || binding->id || binding->pending);
}

bool AssistantExportController::openEnabled() const
{
    return !busy() && m_deps.exporter->canOpenDocument();
}

bool AssistantExportController::copyEnabled() const
{
    return !busy() && m_deps.exporter->prompt().has_value();
}

bool AssistantExportController::promptHint() const
{
    const auto binding = m_deps.exporter->binding();
    // connected() comes first, so the binding is read only when it holds.
    return connected() && !binding->written;
}

bool AssistantExportController::deleteEnabled() const
{
    const auto binding = m_deps.exporter->binding();
    return !busy() && binding && binding->id && !binding->missing;
}

void AssistantExportController::connectAccount()
{
    if (!m_route->routeIsCurrent())
        return;
    // The same test picks the label in connectText(), so the button does what it says; change both
    // together.
    if (m_deps.exporter->retryRestore())
        async::fireAndForget(m_deps.exporter->restore(), QStringLiteral("assistant export: restore"));
    else
        async::fireAndForget(m_deps.exporter->connect(), QStringLiteral("assistant export: connect"));
}

void AssistantExportController::changeAccount()
{
    if (m_route->routeIsCurrent())
        async::fireAndForget(m_deps.exporter->connect(), QStringLiteral("assistant export: connect"));
}

void AssistantExportController::select(int index, bool on)
{
    // The index comes from QML, and at() must not be called outside the list, so an index equal to
    // the size is refused too.
    if (!m_route->routeIsCurrent() || index < 0 || index >= exportSections().size())
        return;
    async::fireAndForget(m_deps.exporter->select(exportSections().at(index), on),
                         QStringLiteral("assistant export: select"));
}

void AssistantExportController::update()
{
    if (m_route->routeIsCurrent())
        async::fireAndForget(m_deps.exporter->update(), QStringLiteral("assistant export: update"));
}

void AssistantExportController::disconnectSync()
{
    if (m_route->routeIsCurrent())
        async::fireAndForget(m_deps.exporter->disconnect(), QStringLiteral("assistant export: disconnect"));
}

void AssistantExportController::rememberBinding()
{
    m_remembered = m_deps.exporter->binding();
    // The flag is separate because a null binding can be remembered as well; the pointer alone
    // could not tell that from nothing remembered.
    m_remembering = true;
}

void AssistantExportController::confirmed(bool deleting)
{
    // This compares pointers, not contents: a binding replaced by an equal new object counts as
    // changed. Holding the remembered pointer keeps the old object alive, so a new one cannot turn
    // up at its address.
    const bool same = m_remembering && m_deps.exporter->binding() == m_remembered;
    // Cleared before any return, so one remembered binding serves one answer; a second call
    // without rememberBinding() does nothing.
    m_remembering = false;
    m_remembered.reset();
    if (!same || !m_route->routeIsCurrent())
        return;
    if (deleting)
        async::fireAndForget(m_deps.exporter->deleteExport(), QStringLiteral("assistant export: delete"));
    else
        async::fireAndForget(m_deps.exporter->update(true), QStringLiteral("assistant export: new document"));
}

void AssistantExportController::copyPrompt()
{
    const std::optional<QString> prompt = m_deps.exporter->prompt();
    if (!prompt)
        return;
    // An absent clipboard counts as a failed copy, so the user gets a message either way.
    const bool copied = m_deps.clipboard && m_deps.clipboard->setText(*prompt);
    showMessage(copied ? kCopied : kClipboardFailed);
}

void AssistantExportController::openDocument()
{
    const auto binding = m_deps.exporter->binding();
    if (!binding || !binding->id || !m_deps.exporter->canOpenDocument())
        return;
    // An absent launcher counts as a failure. Success shows no message.
    const bool opened = m_deps.launcher && m_deps.launcher->launch(documentUrl(m_deps.exporter->endpoints(), *binding->id));
    if (!opened)
        showMessage(kOpenFailed);
}

void AssistantExportController::showMessage(const QString &text)
{
    // A message that comes after the route stopped being current is dropped.
    if (!m_route->routeIsCurrent() || !m_deps.snackBars)
        return;
    if (m_deps.snackBars->showing())
        m_deps.snackBars->dismiss();
    m_deps.snackBars->show(text);
}

} // namespace kelmor
