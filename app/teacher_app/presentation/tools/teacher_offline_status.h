#pragma once

// The offline status row of the teacher screens and the screen it opens: what the offline
// repository says about the network, the sign-in, the saved copies and the queue of
// attendance writes, word for word.

#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"
#include "teacher_app/presentation/kit/teacher_pending_list.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor::teacher {

// What the status row reads of the repository.
struct TeacherOfflineFlags {
    std::optional<QString> storageWarning;
    bool needsLogin = false;
    bool networkAvailable = true;
    bool syncing = false;
    bool maintaining = false;
    std::optional<DateTime> savedAt;
    int pendingCount = 0;
    bool pendingError = false; // a queued item carries an "error"

    static TeacherOfflineFlags of(const OfflineTeacherRepository &repository);
};

// What the status row shows.
struct TeacherOfflineRow {
    enum class Icon { info, offlineBolt, cloudDone };

    QString title;
    Icon icon = Icon::cloudDone;
    QString subtitle; // empty: none

    bool operator==(const TeacherOfflineRow &) const = default;
};
TeacherOfflineRow offlineRowOf(const TeacherOfflineFlags &flags);
QString offlineIconName(TeacherOfflineRow::Icon icon);

// The note over a saved copy a screen shows before Moodle answers, or because it could not.
inline const QString kTeacherStoredCopy = QStringLiteral("Сохранённая копия. Обновления не проверены");
// kTeacherStoredCopy + " • dd.MM.yyyy HH:mm" of `saved`.
QString teacherStoredNote(const DateTime &saved);
// The note of the latest read of `key` once it answered: teacherStoredNote of the copy it
// served from the vault, empty for a fresh answer.
QString teacherAnsweredNote(const OfflineTeacherRepository &repository, const QString &key);

// Shows the vault's copy `stored` in `list`, one `view` per row, until the list's read
// answers; the note stays when that read served the copy because the network failed.
template <typename T, typename View>
void showStoredRows(TeacherPendingList &list, const OfflineTeacherRepository::Pointer &repository,
                    const OfflineTeacherRepository::StoredRows<T> &stored, View view)
{
    QVariantList items;
    for (const T &row : stored.rows)
        items.append(QVariant(view(row)));
    const std::weak_ptr<OfflineTeacherRepository> weak = repository;
    list.showSaved(std::move(items), teacherStoredNote(stored.saved), [weak, key = stored.key] {
        const OfflineTeacherRepository::Pointer held = weak.lock();
        return held ? teacherAnsweredNote(*held, key) : QString();
    });
}

// The status row over the teacher repository; takes no space unless it is the offline one.
class TeacherOfflineBannerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen that places the status row")
    Q_PROPERTY(bool shown READ shown CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)

public:
    TeacherOfflineBannerController(state::ProviderContainer &container, std::shared_ptr<TeacherRepository> repository,
                                   QObject *parent = nullptr);

    bool shown() const { return m_offline != nullptr; }
    QString title() const { return m_row.title; }
    QString icon() const { return offlineIconName(m_row.icon); }
    QString subtitle() const { return m_row.subtitle; }

    // Opens the offline screen over the repository.
    Q_INVOKABLE void open();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    state::ProviderContainer &m_container;
    std::shared_ptr<TeacherRepository> m_repository;
    OfflineTeacherRepository::Pointer m_offline;
    TeacherOfflineRow m_row;
};

// The offline screen: the state, the forced offline mode and the manual sync (advanced
// tools), the queue with its conflicts. It holds only its message; the repository owns
// the rest, and closing the screen changes nothing there.
class TeacherOfflineController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherOfflineController::open")
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(bool needsLogin READ needsLogin NOTIFY changed)
    Q_PROPERTY(bool syncing READ syncing NOTIFY changed)
    Q_PROPERTY(bool forcedOffline READ forcedOffline NOTIFY changed)
    Q_PROPERTY(bool advancedTools READ advancedTools NOTIFY changed)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY changed)
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)

public:
    static inline const QString kFailed = QStringLiteral("Не удалось сохранить действие. Данные очереди не удалены.");

    TeacherOfflineController(state::ProviderContainer &container, OfflineTeacherRepository::Pointer repository,
                             QObject *parent = nullptr);

    // Pushes the offline screen over `repository`.
    static void open(state::ProviderContainer &container, OfflineTeacherRepository::Pointer repository);

    QString heading() const;
    bool needsLogin() const { return m_repository->needsLogin(); }
    bool syncing() const { return m_repository->syncing(); }
    bool forcedOffline() const { return m_repository->offline(); }
    bool advancedTools() const { return m_appearance->advancedTools(); }
    int pendingCount() const { return m_repository->pendingCount(); }
    // One map per queued write, in queue order: "key", "title", "description", "note",
    // "error", "conflict" (empty unless the server holds another mark).
    QVariantList items() const;
    QString message() const { return m_message; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }

    Q_INVOKABLE void setForcedOffline(bool value);
    // Forced offline off, then one sync.
    Q_INVOKABLE void sync();
    // The server's mark stands (false) or the teacher's goes over it (true).
    Q_INVOKABLE void resolve(const QString &key, bool keepMine);
    Q_INVOKABLE void openStorage();

    // What the actions run, for callers that wait.
    QCoro::Task<> syncNow();
    QCoro::Task<> resolveNow(QString key, bool keepMine);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> runSync(QPointer<TeacherOfflineController> self, OfflineTeacherRepository::Pointer repository);
    static QCoro::Task<> runResolve(QPointer<TeacherOfflineController> self,
                                    OfflineTeacherRepository::Pointer repository, QString key, bool keepMine);
    void fail();

    state::ProviderContainer &m_container;
    OfflineTeacherRepository::Pointer m_repository;
    std::shared_ptr<TeacherAppearance> m_appearance;
    QString m_message;
};

} // namespace kelmor::teacher
