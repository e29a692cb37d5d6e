#pragma once

// "Память": what the account keeps on this computer, clearing the saved copies (the
// teacher's own records stay) and removing the account's data. The page asks before either
// action; after a removal it leaves through the workspace to what was below it.

#include "core/async/deferred.h"
#include "core/config/preferences.h"
#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/presentation/kit/teacher_appearance.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor::teacher {

// A byte count in decimal units with a point: "999 Б", "1.5 КБ", "1.0 МБ".
QString storageSize(qint64 bytes);

class TeacherStorageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by TeacherStorageController::open")
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY changed)
    Q_PROPERTY(QString cacheLine READ cacheLine NOTIFY changed)
    Q_PROPERTY(QString documentsLine READ documentsLine NOTIFY changed)
    Q_PROPERTY(QString filesLine READ filesLine NOTIFY changed)
    Q_PROPERTY(QString draftsLine READ draftsLine NOTIFY changed)
    Q_PROPERTY(QString queuedLine READ queuedLine NOTIFY changed)
    Q_PROPERTY(QString journalsLine READ journalsLine NOTIFY changed)
    Q_PROPERTY(QString recordsLine READ recordsLine NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY changed)
    Q_PROPERTY(bool canAct READ canAct NOTIFY changed)
    Q_PROPERTY(QString info READ info NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(kelmor::teacher::TeacherAppearance *appearance READ appearance CONSTANT)

public:
    enum class Confirmation { clear, remove };

    static inline const QString kCleared =
        QStringLiteral("Сохранённые копии очищены. Ваши записи остались на компьютере.");
    static inline const QString kClearFailed = QStringLiteral(
        "Не удалось завершить очистку. Черновики и очередь отправки не удалялись. Попробуйте ещё раз.");
    static inline const QString kSettingsFailed =
        QStringLiteral("Не удалось удалить настройки аккаунта. Попробуйте ещё раз.");
    static inline const QString kRemoveFailed = QStringLiteral("Не удалось завершить удаление. ");
    static inline const QString kRemovePartly = QStringLiteral(
        "Не удалось завершить удаление. Часть данных могла быть удалена. Повторите действие, чтобы завершить очистку.");

    TeacherStorageController(state::ProviderContainer &container, OfflineTeacherRepository::Pointer repository,
                             QObject *parent = nullptr);
    ~TeacherStorageController() override;

    // Pushes the storage screen over `repository` and reads the summary.
    static std::optional<Navigator::Route> open(state::ProviderContainer &container,
                                                OfflineTeacherRepository::Pointer repository);

    bool hasSummary() const { return m_summary.has_value(); }
    const std::optional<TeacherStorageSummary> &summary() const { return m_summary; }
    QString cacheLine() const;
    QString documentsLine() const;
    QString filesLine() const;
    QString draftsLine() const;
    QString queuedLine() const;
    QString journalsLine() const;
    // The remove dialog's counts, from the summary shown when it opened.
    QString recordsLine() const { return m_recordsLine; }
    bool busy() const { return m_busy; }
    bool dialogOpen() const { return m_dialog.has_value(); }
    bool canAct() const { return !m_busy && !m_dialog && m_summary; }
    QString info() const { return m_info; }
    QString error() const { return m_error; }
    TeacherAppearance *appearance() const { return m_appearance.get(); }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void remove();
    // The open confirmation's answer: true only from its confirm button.
    Q_INVOKABLE void answer(bool confirmed);

    // What the actions run, for callers that wait.
    QCoro::Task<> refreshNow();
    QCoro::Task<> clearNow();
    QCoro::Task<> removeNow();

Q_SIGNALS:
    void changed();
    // The page shows the dialog and answers through answer().
    void clearConfirmationRequested();
    void removeConfirmationRequested();

private:
    // Asks; no at once while busy, while a dialog is open or before the first summary.
    static QCoro::Task<bool> confirm(QPointer<TeacherStorageController> self, Confirmation kind);
    // Confirmed and still shown: busy, both texts cleared.
    static QCoro::Task<bool> begin(QPointer<TeacherStorageController> self, Confirmation kind);
    static QCoro::Task<> runRefresh(QPointer<TeacherStorageController> self, OfflineTeacherRepository::Pointer repository);
    static QCoro::Task<> runClear(QPointer<TeacherStorageController> self, OfflineTeacherRepository::Pointer repository);
    static QCoro::Task<> runRemove(QPointer<TeacherStorageController> self, OfflineTeacherRepository::Pointer repository,
                                   std::shared_ptr<Preferences> preferences);
    // The favourites of every staff profile, then the account's data; refused with the
    // repository's reason before anything is touched.
    static QCoro::Task<TeacherResult<std::monostate>> removeAccount(OfflineTeacherRepository::Pointer repository,
                                                                    std::shared_ptr<Preferences> preferences);
    void leave();

    state::ProviderContainer &m_container;
    OfflineTeacherRepository::Pointer m_repository;
    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<TeacherAppearance> m_appearance;
    std::optional<TeacherStorageSummary> m_summary;
    std::optional<async::Deferred<bool>> m_dialog;
    QString m_recordsLine;
    bool m_busy = false;
    QString m_info;
    QString m_error;
};

} // namespace kelmor::teacher
