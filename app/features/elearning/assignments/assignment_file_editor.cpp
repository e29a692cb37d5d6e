/*
 * Holds the state of a file-editing sheet and decides the single result it closes with. The
 * constructor reads the files, the text flag and the team flag from the saved answer's status
 * reply once; after that only the set of marked keys and the deferred result change. view()
 * rebuilds its whole map from that state, and changed() tells bindings to read it again. mark()
 * and unmark() edit the set until choose() or cancel() completes the result, after which all four
 * do nothing. choose() asks offers() again, so a late call cannot close the sheet with an action
 * the present state rules out.
 */
#include "features/elearning/assignments/assignment_file_editor.h"

#include "features/elearning/client/activity_replies.h"

namespace kelmor {

AssignmentFileEditor::AssignmentFileEditor(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
{
    // Reads from m_inputs because the parameter has already been moved from. Each part below is
    // read on its own, and one that fails keeps its default: no files, no text, no team.
    const AssignmentAnswer answer(m_inputs.status);
    const MoodleResult<QList<Json>> files = answer.files();
    if (files.isOk())
        m_files = files.value();
    const MoodleResult<bool> hasText = answer.hasText();
    m_hasText = hasText.isOk() && hasText.value();
    const MoodleResult<Json> attempt = answer.attempt();
    // The presence of the key is enough; its value is not looked at.
    m_team = attempt.isOk() && attempt.value().is_object() && attempt.value().contains("teamsubmission");
}

QString AssignmentFileEditor::fileName(const Json &file) const
{
    // The fallback label covers a name that is missing, not a string or empty. It is for display
    // only; the download checks compare the name as listed.
    const Json &name = activity_replies::member(file, "filename");
    const QString text = name.is_string() ? json::toQString(name.get<std::string>()) : QString();
    return text.isEmpty() ? QStringLiteral("Файл") : text;
}

bool AssignmentFileEditor::offers(AssignmentFileAction action) const
{
    // With neither marks nor prepared files the answer is add, replace and, if the editor can
    // open, website. Prepared files swap website for discard; marks leave only save. Marks and
    // prepared files never meet, because mark() refuses while files are prepared.
    const bool nothingMarked = m_removed.isEmpty();
    switch (action) {
    case AssignmentFileAction::add:
    case AssignmentFileAction::replace:
        return nothingMarked;
    case AssignmentFileAction::discard:
        return nothingMarked && m_inputs.hasPreparedFiles;
    case AssignmentFileAction::save:
        return !nothingMarked && !m_inputs.hasPreparedFiles;
    case AssignmentFileAction::website:
        return nothingMarked && !m_inputs.hasPreparedFiles && m_inputs.canOpenEditor;
    }
    // Reached only for a value outside the enum, which choose() filters out beforehand.
    return false;
}

QVariantMap AssignmentFileEditor::view() const
{
    // The action travels as its enum position, the same number choose() takes back: discard is 2,
    // for example. Reordering the enum therefore changes what the sheet sends.
    const auto choice = [](AssignmentFileAction action, const QString &title, const QString &subtitle) {
        return QVariantMap{{QStringLiteral("action"), int(action)},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("subtitle"), subtitle}};
    };
    QVariantMap view{{QStringLiteral("title"), QStringLiteral("Изменить файлы")},
                     {QStringLiteral("team"), m_team ? QStringLiteral("Это общий ответ группы.") : QString()}};
    QVariantList choices;
    // These conditions must agree with offers(), or the sheet would show a choice that choose()
    // ignores. Save is never listed here, and website is reported by its own flag below.
    if (m_removed.isEmpty()) {
        choices.append(choice(AssignmentFileAction::add,
                              m_inputs.replaceMode ? QStringLiteral("Добавить к выбранным") : QStringLiteral("Добавить файлы"),
                              m_inputs.replaceMode ? QStringLiteral("При сохранении прежние файлы будут заменены")
                                                   : QStringLiteral("Сохранить все прежние вложения")));
        choices.append(choice(AssignmentFileAction::replace, QStringLiteral("Заменить все файлы"),
                              QStringLiteral("Выбрать новые файлы на устройстве")));
        if (m_inputs.hasPreparedFiles)
            choices.append(choice(AssignmentFileAction::discard, QStringLiteral("Отменить выбор"),
                                  QStringLiteral("Вернуться к сохранённому ответу")));
    }
    view.insert(QStringLiteral("choices"), choices);

    const bool filesShown = !m_inputs.hasPreparedFiles;
    view.insert(QStringLiteral("filesShown"), filesShown);
    view.insert(QStringLiteral("divider"), filesShown && m_removed.isEmpty());
    QVariantList files;
    QVariantList marked;
    if (filesShown) {
        for (const Json &file : m_files) {
            const QString key = AssignmentAnswer::fileKey(file);
            const QString name = fileName(file);
            // A marked file moves from one list to the other, so it appears exactly once.
            if (m_removed.contains(key)) {
                marked.append(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("name"), name}});
                continue;
            }
            // Takes the listed name rather than the display label, so that a nameless file is not
            // matched under the fallback text.
            const Json &listed = activity_replies::member(file, "filename");
            const QString listedName = listed.is_string() ? json::toQString(listed.get<std::string>()) : QString();
            files.append(QVariantMap{{QStringLiteral("key"), key},
                                     {QStringLiteral("name"), name},
                                     {QStringLiteral("enabled"), !m_inputs.downloadingNames.contains(listedName)},
                                     {QStringLiteral("tooltip"), QString(QStringLiteral("Удалить из ответа: ") + name)}});
        }
    }
    view.insert(QStringLiteral("files"), files);
    view.insert(QStringLiteral("marked"), marked);

    QStringList paragraphs;
    if (filesShown && !m_removed.isEmpty()) {
        // Both sides count files, not keys, so files that share a key are still counted one by
        // one.
        const bool all = marked.size() == m_files.size();
        if (all)
            paragraphs.append(QStringLiteral("В редакторе нет вложений."));
        paragraphs.append(QStringLiteral("К удалению — %1. До сохранения файлы остаются в ЭОС.").arg(marked.size()));
        // At most one of these notes is added, and the first match wins. With 2 of 3 files marked
        // and textDirty set, the first two tests fail and the note about unsent edits appears;
        // without textDirty, a saved text gets the last note.
        if (all && !m_hasText && !m_inputs.hasTextToSave)
            paragraphs.append(QStringLiteral(
                "После сохранения ответ может стать несданным. Если ЭОС запрещает пустой ответ, она отклонит изменения."));
        else if (all && m_inputs.hasTextToSave)
            paragraphs.append(QStringLiteral("Перед сохранением вы сможете проверить введённый текст."));
        else if (m_inputs.textDirty)
            paragraphs.append(QStringLiteral("Новые правки текста останутся на этом экране и не будут отправлены."));
        else if (m_hasText)
            paragraphs.append(QStringLiteral("Сохранённый текст ответа останется в ЭОС."));
    }
    view.insert(QStringLiteral("explanation"), paragraphs.join(QStringLiteral("\n\n")));
    view.insert(QStringLiteral("website"), offers(AssignmentFileAction::website));
    return view;
}

void AssignmentFileEditor::mark(const QString &key)
{
    if (!isOpen() || m_inputs.hasPreparedFiles || m_removed.contains(key))
        return;
    // Only a key found among the answer's files is inserted, so each key in m_removed stands for
    // at least one file. An unknown key falls through without a signal.
    for (const Json &file : std::as_const(m_files)) {
        if (AssignmentAnswer::fileKey(file) != key)
            continue;
        const Json &listed = activity_replies::member(file, "filename");
        // The view already shows such a file as not enabled; the rule is applied here too because
        // this method can be called regardless of what is shown.
        if (listed.is_string() && m_inputs.downloadingNames.contains(json::toQString(listed.get<std::string>())))
            return;
        m_removed.insert(key);
        Q_EMIT changed();
        return;
    }
}

void AssignmentFileEditor::unmark(const QString &key)
{
    // QSet::remove() returns true only if the key was there, so no signal goes out when nothing
    // changed.
    if (isOpen() && m_removed.remove(key))
        Q_EMIT changed();
}

void AssignmentFileEditor::choose(int action)
{
    // The range is tested before the cast, so -1 or 5 is ignored. The test relies on add being the
    // first enumerator and website the last.
    if (!isOpen() || action < int(AssignmentFileAction::add) || action > int(AssignmentFileAction::website))
        return;
    const auto chosen = AssignmentFileAction(action);
    if (!offers(chosen))
        return;
    Result result{chosen, {}};
    if (chosen == AssignmentFileAction::save) {
        // Walks the file list instead of the set, because a QSet has no order and the result
        // promises the answer's order.
        for (const Json &file : std::as_const(m_files))
            if (m_removed.contains(AssignmentAnswer::fileKey(file)))
                result.removed.append(file);
    }
    // Completed before the signal, so that a listener reading `open` finds the sheet closed.
    m_result.complete(std::optional<Result>(std::move(result)));
    Q_EMIT changed();
}

void AssignmentFileEditor::cancel()
{
    if (!isOpen())
        return;
    // The empty optional tells a dismissal apart from a chosen action.
    m_result.complete(std::optional<Result>());
    Q_EMIT changed();
}

} // namespace kelmor
