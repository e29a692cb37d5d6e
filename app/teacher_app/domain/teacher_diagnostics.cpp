/*
 * Builds a snapshot of what the application already knows about its university and Moodle
 * connections, and words it in Russian for the screen and a plain-text report. capture() asks
 * which concrete repository it was given, since the offline wrapper and the live repository each
 * know different things, and fills the private fields; reportText() then only formats those
 * fields. The fixed tables set which capabilities, sources and Moodle issues exist and in which
 * order they are searched or printed. In the switch-based overloads the unknown value breaks out
 * to the last return.
 */
#include "teacher_app/domain/teacher_diagnostics.h"

#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/data/teacher_offline_repository.h"

#include <QRegularExpression>
#include <QStringList>

#include <functional>

namespace kelmor::teacher {

namespace {

using U = TeacherDiagnosticUniversity;
using M = TeacherDiagnosticMoodleIssue;
using E = TeacherDiagnosticEvidence;
using C = TeacherDiagnosticCapabilityState;
using S = TeacherDiagnosticReadState;

struct Capability {
    const char *label;
    const char *function;
};

// The function name is what capture() asks the repository about; the label alone is shown. The row
// order is the report order, and the report's fixed length counts these rows: 14 opening lines, 2
// sources, 2 lines before the capabilities, 14 capabilities and 4 closing lines make 36.
const Capability kCapabilities[] = {
    {"Список курсов", "core_enrol_get_users_courses"},
    {"Материалы курсов", "core_course_get_contents"},
    {"Участники курса", "core_enrol_get_enrolled_users"},
    {"Задания", "mod_assign_get_assignments"},
    {"Работы студентов", "mod_assign_get_submissions"},
    {"Оценки", "mod_assign_get_grades"},
    {"Шкалы оценивания", "core_competency_get_scale_values"},
    {"Критерии оценивания", "core_grading_get_definitions"},
    {"Сохранение оценки", "mod_assign_save_grade"},
    {"Календарь курсов", "core_calendar_get_calendar_events"},
    {"Группы", "core_group_get_course_groups"},
    {"Форумы", "mod_forum_get_forums_by_courses"},
    {"Объявления и обсуждения", "mod_forum_add_discussion"},
    {"Ответы в обсуждениях", "mod_forum_add_discussion_post"},
};

struct Source {
    const char *key;
    const char *label;
};

// Each key must equal the one the offline wrapper uses in its map of read states. A key that isn't
// found there is no error; the source is just shown as unknown.
const Source kSources[] = {{"university", "Расписание ЛАРИ"}, {"moodle", "Электронные курсы Moodle"}};

struct Issue {
    M value;
    const char *code; // nullptr: no code
    const char *label;
    const char *detail;
};

// Serves both directions: value to text in issueOf(), code to value in moodleIssueFromCode(). The
// unknown row must stay last, because issueOf() falls back to it by position.
const Issue kIssues[] = {
    {M::none, nullptr, "Нет ошибки подключения", "Последняя известная ошибка входа отсутствует."},
    {M::notConnected, nullptr, "Электронные курсы не подключены", "Для загрузки курсов выполните вход через сайт ЛАРИ."},
    {M::browserRequired, "browser_required", "Нужен вход через сайт ЛАРИ",
     "Откройте подключение электронных курсов и завершите вход в браузере."},
    {M::network, "network", "Не удалось связаться с Moodle",
     "Это результат предыдущей попытки. Повторите подключение при доступной связи."},
    {M::timeout, "timeout", "Moodle не ответил вовремя", "Это результат предыдущей попытки. Подключение можно повторить."},
    {M::credentials, "credentials", "Вход в Moodle не подтверждён", "Подключите электронные курсы через сайт ЛАРИ."},
    {M::serviceUnavailable, "service_unavailable", "Мобильный сервис Moodle недоступен",
     "Повторите подключение позже или откройте сайт электронных курсов."},
    {M::contract, "contract", "Ответ Moodle не распознан", "Повторите подключение или передайте этот отчёт разработчику."},
    {M::expired, "expired", "Нужен повторный вход в Moodle",
     "Подключите электронные курсы заново. Сохранённые данные остаются на устройстве."},
    {M::unknown, nullptr, "Причина не определена", "Можно повторить подключение и передать этот отчёт разработчику."},
};

const Issue &issueOf(M value)
{
    for (const Issue &issue : kIssues) {
        if (issue.value == value)
            return issue;
    }
    return kIssues[std::size(kIssues) - 1];
}

// The literals hold Cyrillic in UTF-8, so a Latin-1 conversion would garble them.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

QString labelOf(U value)
{
    switch (value) {
    case U::storedSession: return u("Вход сохранён");
    case U::expired: return u("Нужен повторный вход");
    case U::missing: return u("Вход не сохранён");
    case U::unknown: break;
    }
    return u("Нет сведений о входе");
}

QString detailOf(U value)
{
    switch (value) {
    case U::storedSession: return u("На устройстве есть сессия ЛАРИ. Её действительность здесь не проверяется.");
    case U::expired: return u("ЛАРИ отклонил сохранённую сессию.");
    case U::missing: return u("Для новых данных расписания потребуется вход.");
    case U::unknown: break;
    }
    return u("Этот источник не сообщает состояние сессии.");
}

// The Moodle issue texts come from kIssues rather than a switch, so a new enum value needs a row
// there, or it reads as unknown.
QString labelOf(M value)
{
    return u(issueOf(value).label);
}

QString detailOf(M value)
{
    return u(issueOf(value).detail);
}

QString labelOf(E value)
{
    switch (value) {
    case E::verifiedThisSession: return u("Список получен в текущем сеансе");
    case E::stored: return u("Ранее сохранённый список");
    case E::demo: return u("Демонстрационные возможности");
    case E::unknown: break;
    }
    return u("Список не получен");
}

QString detailOf(E value)
{
    switch (value) {
    case E::verifiedThisSession:
        return u("Moodle подтвердил список функций при подключении. Права на отдельный курс могут отличаться.");
    case E::stored:
        return u("Список может измениться после нового входа. Он не подтверждает доступность сервера или права на курс сейчас.");
    case E::demo: return u("Эти сведения не относятся к аккаунту ЛАРИ.");
    case E::unknown: break;
    }
    return u("Для получения списка подключите электронные курсы.");
}

QString labelOf(C value)
{
    switch (value) {
    case C::listed: return u("Есть в списке сервиса");
    case C::unlisted: return u("Не указана в списке сервиса");
    case C::unknown: break;
    }
    return u("Список не получен");
}

QString labelOf(S value)
{
    switch (value) {
    case S::fresh: return u("Данные получены с сервера");
    case S::cached: return u("Использованы сохранённые данные");
    case S::mixed: return u("Есть загруженные и сохранённые данные");
    case S::unavailable: return u("Последняя загрузка не удалась");
    case S::unknown: break;
    }
    return u("Нет сведений о загрузке");
}

QString detailOf(S value)
{
    switch (value) {
    case S::fresh: return u("Есть успешные загрузки в текущем сеансе. Доступность сервера сейчас не проверялась.");
    case S::cached: return u("Последние чтения выполнены из кэша.");
    case S::mixed: return u("Часть последних чтений выполнена с сервера, часть — из кэша.");
    case S::unavailable: return u("Новая проверка сети не выполнялась. Повторите обновление при доступной связи.");
    case S::unknown: break;
    }
    return u("В этом сеансе ещё нет результата чтения. Это не означает, что сохранённых данных нет.");
}

QString labelOf(TeacherDiagnosticPlatform value)
{
    return value == TeacherDiagnosticPlatform::windows ? u("Windows") : u("Linux");
}

TeacherDiagnosticMoodleIssue moodleIssueFromCode(const std::optional<QString> &code)
{
    if (!code)
        return M::none;
    for (const Issue &issue : kIssues) {
        // Rows without a code are skipped, so a code can't produce notConnected; capture() sets
        // that value itself.
        if (issue.code && *code == QLatin1String(issue.code))
            return issue.value;
    }
    return M::unknown;
}

TeacherDiagnosticPlatform runningPlatform()
{
#ifdef Q_OS_WIN
    return TeacherDiagnosticPlatform::windows;
#else
    // Any build that isn't for Windows reports linux, as the enum has just these two values.
    return TeacherDiagnosticPlatform::linux;
#endif
}

QString TeacherDiagnostics::safeVersion(const QString &version)
{
    // Accepts for example 1.2.3 and 1.2.3-beta.4, but not v1.2.3 or 1.2.3-rc. The longest form the
    // pattern describes has 27 characters, so the length test merely spares long input the match.
    static const QRegularExpression pattern(QStringLiteral(
        "^[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,4}(?:-(?:internal|beta|alpha)(?:\\.[0-9]{1,3})?)?$"));
    if (version.size() <= 48 && pattern.match(version).hasMatch())
        return version;
    return u("неизвестна");
}

QString TeacherDiagnostics::safeBuild(const QString &build)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}$"));
    return pattern.match(build).hasMatch() ? build : u("неизвестен");
}

// The order of the tests sets the priority. Cached data outranks a failure: cached with
// lastReadFailed gives cached, and the failure is still shown through the source's own flag. A
// failure outranks fresh data alone: fresh with lastReadFailed gives unavailable.
TeacherDiagnosticReadState TeacherDiagnostics::readStateOf(const std::optional<TeacherDiagnosticReads> &reads)
{
    if (!reads)
        return S::unknown;
    if (reads->fresh && reads->cached)
        return S::mixed;
    if (reads->cached)
        return S::cached;
    if (reads->lastReadFailed)
        return S::unavailable;
    // An entry with no flag set says no more than a missing one.
    if (!reads->fresh)
        return S::unknown;
    return S::fresh;
}

TeacherDiagnostics TeacherDiagnostics::capture(TeacherRepository &repository, const QString &version,
                                               const QString &build, const DateTime &now,
                                               TeacherDiagnosticPlatform platform)
{
    // The wrapper may hold the live repository inside it, or the caller may pass the live one
    // directly. Either pointer can end up null, and the branches below rely on that: wrapper
    // answers for offline data, live for the sessions.
    auto *wrapper = dynamic_cast<OfflineTeacherRepository *>(&repository);
    TeacherRepository *backend = wrapper ? wrapper->auth() : nullptr;
    auto *live = dynamic_cast<LiveTeacherRepository *>(backend ? backend : &repository);

    TeacherDiagnostics d;
    d.m_demo = repository.isDemo();
    // Demo comes first so that no session state is claimed for it. A wrapper with nothing inside
    // means no login is stored, while a repository of another kind can't tell. expired() is asked
    // before hasUniversitySession(), so a rejected session isn't reported as stored.
    if (d.m_demo)
        d.m_university = U::unknown;
    else if (!live)
        d.m_university = wrapper && !backend ? U::missing : U::unknown;
    else if (live->expired())
        d.m_university = U::expired;
    else
        d.m_university = live->hasUniversitySession() ? U::storedSession : U::missing;

    // Stays empty when no one has a function list; the loop below uses that to tell unknown from
    // unlisted. The lambdas hold plain references and pointers, which is enough because check
    // doesn't outlive this call.
    std::function<bool(const QString &)> check;
    if (d.m_demo) {
        check = [&repository](const QString &f) { return repository.supports(f); };
        d.m_evidence = E::demo;
    } else if (live && live->moodleCapabilitiesKnown()) {
        check = [live](const QString &f) { return live->storedMoodleSupports(f); };
        // The list counts as verified only while Moodle is still connected; a list confirmed
        // earlier in the session but since disconnected is shown as stored.
        d.m_evidence = live->moodleVerifiedThisSession() && live->moodleConnected() ? E::verifiedThisSession : E::stored;
    } else if (wrapper && wrapper->hasStoredMoodleCapabilities()) {
        // Reached when the live repository is absent or has no list yet; the wrapper's stored list
        // is then the best evidence.
        check = [wrapper](const QString &f) { return wrapper->storedMoodleSupports(f); };
        d.m_evidence = E::stored;
    } else {
        d.m_evidence = E::unknown;
    }
    for (const Capability &capability : kCapabilities) {
        const C state = !check ? C::unknown : check(u(capability.function)) ? C::listed : C::unlisted;
        d.m_capabilities.push_back({u(capability.label), state});
    }

    // Without the wrapper nobody tracks reads, so the map is empty and both sources come out as
    // unknown with no failure.
    const std::map<QString, TeacherDiagnosticReads> reads =
        wrapper ? wrapper->diagnosticReadStates() : std::map<QString, TeacherDiagnosticReads>{};
    for (const Source &source : kSources) {
        const auto it = reads.find(u(source.key));
        const std::optional<TeacherDiagnosticReads> entry =
            it == reads.end() ? std::nullopt : std::optional<TeacherDiagnosticReads>(it->second);
        d.m_sources.push_back({u(source.label), readStateOf(entry), entry && entry->lastReadFailed});
    }

    d.m_version = safeVersion(version);
    d.m_build = safeBuild(build);
    // Converted here because the report prints this time under a UTC heading.
    d.m_generatedAt = now.toUtc();
    d.m_platform = platform;
    d.m_moodleConnected = repository.moodleConnected();
    // A live repository that is neither connected nor holding an issue gets notConnected; going
    // through moodleIssueFromCode() it would become none, which reads as no connection error.
    // Without a live repository the cause is unknown, except in demo mode, where there is none.
    if (!live)
        d.m_moodleIssue = d.m_demo ? moodleIssueFromCode(std::nullopt) : M::unknown;
    else if (!live->moodleConnected() && !live->moodleIssue())
        d.m_moodleIssue = M::notConnected;
    else
        d.m_moodleIssue = moodleIssueFromCode(live->moodleIssue());
    // Without the wrapper the pending count stays empty, which the report words as no information
    // instead of zero.
    if (wrapper) {
        d.m_offline = wrapper->offline();
        d.m_pendingWrites = wrapper->pendingCount();
        d.m_hasStorageWarning = wrapper->storageWarning().has_value();
    }
    return d;
}

// Each entry of the list becomes one line, an empty string a blank one, and the join leaves no
// newline at the end. The texts come from the labelOf overloads and the stored fields, so calling
// it again on the same snapshot gives the same report.
QString TeacherDiagnostics::reportText() const
{
    QStringList lines;
    lines << u("Кельмор для преподавателя — сведения для поддержки") << u("Формат отчёта: 1")
          << u("Версия: ") + m_version + u("; сборка: ") + m_build << u("Платформа: ") + labelOf(m_platform)
          << u("Сформирован (UTC): ") + m_generatedAt.toIso8601String()
          << u("Режим: ") + (m_demo ? u("демонстрационный") : u("рабочий")) << u("ЛАРИ: ") + labelOf(m_university)
          << u("Moodle: ") + (m_moodleConnected ? u("сессия сохранена") : u("не подключён"))
          << u("Подключение Moodle: ") + labelOf(m_moodleIssue)
          << u("Режим без сети: ") + (m_offline ? u("включён") : u("не включён"))
          << u("Ожидают отправки: ") + (m_pendingWrites ? QString::number(*m_pendingWrites) : u("нет сведений"))
          << u("Ошибка сохранения: ") + (m_hasStorageWarning ? u("есть предупреждение") : u("не зарегистрирована"))
          << QString() << u("Последние чтения в текущем сеансе:");
    for (const TeacherDiagnosticSource &source : m_sources)
        lines << source.label + u(": ") + labelOf(source.state) + (source.lastReadFailed ? u("; была ошибка загрузки") : QString());
    lines << QString() << u("Возможности Moodle: ") + labelOf(m_evidence);
    for (const TeacherDiagnosticCapability &capability : m_capabilities)
        lines << capability.label + u(": ") + labelOf(capability.state);
    lines << QString() << u("Отчёт описывает известное приложению состояние. Новая проверка сети и входа не выполнялась.")
          << u("Список функций Moodle не подтверждает права на конкретный курс.")
          << u("Отчёт не содержит логинов, имён, паролей, токенов, адресов или учебных данных.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace kelmor::teacher
