/*
 * Turns the offline state of a course into the Russian texts and flags shown by the page's panel,
 * its archive dialog and a share. offlinePanel draws on two sources: a running save's counts when
 * progress is present, the stored status otherwise, and it adds the detail lines only in the
 * second case. The unnamed helpers word single detail lines, and the toVariant methods pack
 * finished structs into maps keyed by field name. Nothing is kept between calls; besides the
 * arguments, only the local time zone affects a result. A negative course id marks an imported
 * copy throughout.
 */
#include "features/offline_courses/course_offline_panel.h"

#include <cmath>
#include "core/utils/kelmor_date_utils.h"

namespace kelmor {

namespace {

// Where the copy comes from and what its status can tell, the first that applies.
QString sourceLine(const OfflinePanelInput &input, const OfflineCourseSyncStatus &status)
{
    // Tested first because an imported copy cannot be refreshed from this account: its line wins
    // even when localOnly or showingSavedCopy is set too.
    if (input.courseId < 0)
        return QStringLiteral("Импортированная копия · обновление из вашего аккаунта недоступно");
    if (input.localOnly)
        return input.missingFromMoodle ? QStringLiteral("Сохранён локально · отсутствует в Moodle")
                                       : QStringLiteral("Локальная копия · доступность Moodle не проверена");
    if (input.showingSavedCopy)
        return QStringLiteral("Обновления без сети не проверены");
    // Missing files suppress the message about changed structure. With needsUpdate true and
    // missingFiles 2 the neutral line is returned, and the missing count has its own detail line;
    // the last return needs an update with nothing missing.
    if (!status.needsUpdate || status.missingFiles > 0)
        return QStringLiteral("Доступные материалы на момент проверки");
    return QStringLiteral("Изменились структура или статусы курса");
}

QString activitiesLine(const std::optional<OfflineCourseManifest> &manifest)
{
    // An absent manifest and one without activities are worded alike, so the count below never
    // reads "0 из 0".
    if (!manifest || manifest->activities.isEmpty())
        return QStringLiteral("Полнота активностей неизвестна: архив не содержит этих сведений.");
    qsizetype complete = 0;
    for (const Json &entry : manifest->activities) {
        const auto state = entry.find("state");
        // The type test must precede get<std::string>(), which throws on a non-string value. An
        // entry without a usable state still counts in the total: states "complete", 5 and none
        // give 1 из 3.
        if (state != entry.end() && state->is_string() && state->get<std::string>() == "complete")
            ++complete;
    }
    return QStringLiteral("Содержимое активностей: %1 из %2 сохранено полностью")
        .arg(QString::number(complete), QString::number(manifest->activities.size()));
}

} // namespace

QString formatSnapshotDate(const DateTime &time)
{
    const DateTime local = time.toLocal();
    return twoDigits(local.day()) + QLatin1Char('.') + twoDigits(local.month()) + QLatin1Char('.') +
           QString::number(local.year()) + QLatin1Char(' ') + twoDigits(local.hour()) + QLatin1Char(':') +
           twoDigits(local.minute());
}

OfflinePanel offlinePanel(const OfflinePanelInput &input)
{
    OfflinePanel panel;
    // A manifest alone does not show the panel, and the early return leaves the other fields at
    // their defaults.
    panel.visible = input.status.has_value() || input.progress.has_value();
    if (!panel.visible)
        return panel;
    // A running save can have progress but no status yet. The default-built status then stands in,
    // so the reads below need no further check.
    const OfflineCourseSyncStatus status = input.status.value_or(OfflineCourseSyncStatus{});

    // The icon follows the stored status even while a save runs; progress changes the headline and
    // the bar, not the icon.
    const bool complete = status.saved && !status.needsUpdate && status.missingFiles == 0;
    panel.icon = complete ? QStringLiteral("offline_pin") : QStringLiteral("download");
    if (input.progress) {
        // All three values go into one arg() call, and the last percent sign is literal text.
        // lround rounds halves away from zero: a fraction of 0.375 gives 37.5 and shows as 38%.
        panel.headline = QStringLiteral("Сохранено %1 из %2 файлов (%3%)")
                             .arg(QString::number(input.progress->downloadedFiles),
                                  QString::number(input.progress->totalFiles),
                                  QString::number(std::lround(input.progress->fraction() * 100)));
        panel.fraction = input.progress->fraction();
    } else {
        panel.headline = status.coverageLabel();
        panel.fraction = status.fraction();
    }
    // Visibility and enabling are separate: a refresh or a share in progress disables the button
    // without hiding it, while a running save hides it.
    panel.syncVisible = status.saved && !input.progress && !input.localOnly;
    panel.syncEnabled = !input.syncProgress && !input.sharing;

    // Zero counts are left out. 2 new and 1 changed give "новых: 2  •  изменённых: 1"; an update
    // with both counts zero joins an empty list, which leaves changeLine empty.
    if (status.needsUpdate) {
        QStringList changes;
        if (status.newFiles > 0)
            changes.append(QStringLiteral("новых: ") + QString::number(status.newFiles));
        if (status.changedFiles > 0)
            changes.append(QStringLiteral("изменённых: ") + QString::number(status.changedFiles));
        panel.changeLine = changes.join(QStringLiteral("  •  "));
    }

    // The order of the appends below is the order on screen.
    if (!input.progress && status.saved) {
        if (input.externalLinks > 0)
            panel.details.append(QStringLiteral("Внешних ресурсов: %1 (сохранены только ссылки)")
                                     .arg(QString::number(input.externalLinks)));
        panel.details.append(sourceLine(input, status));
        if (status.completedAt) {
            // The manifest's export time takes precedence over completedAt, so an imported copy is
            // dated by when its content was exported. It is consulted only when completedAt is
            // set; otherwise there is no date line.
            const DateTime taken = input.manifest && input.manifest->sourceExportedAt ? *input.manifest->sourceExportedAt
                                                                                      : *status.completedAt;
            panel.details.append(QStringLiteral("Снимок: ") + formatSnapshotDate(taken));
        }
        if (input.courseId < 0 && input.manifest && input.manifest->sourceCourseId)
            panel.details.append(QStringLiteral("Источник: Moodle · курс ") +
                                 QString::number(*input.manifest->sourceCourseId));
        panel.details.append(QStringLiteral("Отсутствующих файлов: ") + QString::number(status.missingFiles));
        panel.details.append(activitiesLine(input.manifest));
        panel.details.append(QStringLiteral("100% файлов не означает полноту всего курса."));
        // Appending a QStringList adds each warning as a line of its own.
        panel.details.append(status.warnings);
    }
    // Set outside the block above, so an error is shown even when nothing is saved or a save is
    // running.
    panel.error = status.lastError.value_or(QString());
    return panel;
}

QVariantMap OfflinePanel::toVariant() const
{
    return {{QStringLiteral("visible"), visible},       {QStringLiteral("icon"), icon},
            {QStringLiteral("headline"), headline},     {QStringLiteral("syncVisible"), syncVisible},
            {QStringLiteral("syncEnabled"), syncEnabled}, {QStringLiteral("fraction"), fraction},
            {QStringLiteral("changeLine"), changeLine}, {QStringLiteral("details"), details},
            {QStringLiteral("error"), error}};
}

ArchiveDialogTexts archiveDialogTexts(bool saveToDevice, qint64 courseId, int externalLinks, bool needsUpdate)
{
    ArchiveDialogTexts texts;
    texts.title = saveToDevice ? QStringLiteral("Сохранить архив курса") : QStringLiteral("Поделиться курсом");
    if (externalLinks > 0)
        texts.notes.append(QStringLiteral("Внешних ресурсов: %1. В архиве сохранены только ссылки, без их содержимого.")
                               .arg(QString::number(externalLinks)));
    if (needsUpdate)
        texts.notes.append(QStringLiteral("Копия неполная или устарела. В архив войдут только сохранённые материалы."));
    texts.personalTitle = courseId < 0 ? QStringLiteral("Оценки и статусы отправителя")
                                       : QStringLiteral("Мои оценки и статусы заданий");
    texts.personalSubtitle = QStringLiteral("Эти личные данные будут доступны получателю архива.");
    // Pre-ticked only when saving one's own course to the device. Sharing, or an imported copy
    // with a negative id, starts unticked, so personal data goes along only by choice.
    texts.personalDefault = saveToDevice && courseId > 0;
    texts.confirm = saveToDevice ? QStringLiteral("Сохранить") : QStringLiteral("Поделиться");
    return texts;
}

QVariantMap ArchiveDialogTexts::toVariant() const
{
    return {{QStringLiteral("title"), title},
            {QStringLiteral("notes"), notes},
            {QStringLiteral("personalTitle"), personalTitle},
            {QStringLiteral("personalSubtitle"), personalSubtitle},
            {QStringLiteral("personalDefault"), personalDefault},
            {QStringLiteral("confirm"), confirm}};
}

QString archiveShareSubject(const QString &displayName)
{
    return QStringLiteral("Офлайн-курс: ") + displayName;
}

// The personal part carries its own leading comma, so the sentence closes properly with or without
// it: "…материалы и задания." or "…материалы и задания, мои оценки и статусы."
QString archiveShareText(const QString &displayName, qint64 courseId, bool includePersonal)
{
    QString personal;
    if (includePersonal)
        personal = courseId < 0 ? QStringLiteral(", оценки и статусы отправителя") : QStringLiteral(", мои оценки и статусы");
    return QStringLiteral("Архив курса «") + displayName + QStringLiteral("»: структура, материалы и задания") +
           personal + QLatin1Char('.');
}

} // namespace kelmor
