#pragma once

// The two small views that save what work without a network needs, ahead of time: one
// course with its files (on the course screen) and four weeks of timetable around the week
// on view (in the schedule section). The offline repository does the fetching and saving;
// these start it, show that it runs and say how it went.

#include "teacher_app/data/teacher_offline_repository.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace kelmor::teacher {

class TeacherPrepareCourseController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the course screen")
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    static inline const QString kPrepared = QStringLiteral(
        "Курс подготовлен: списки, доступные файлы, составы групп и последние 30 журналов. Онлайн-задания Moodle "
        "требуют связи.");
    static inline const QString kPartly = QStringLiteral("Сохранено частично. Не удалось подготовить: ");

    TeacherPrepareCourseController(OfflineTeacherRepository::Pointer repository, qint64 courseId,
                                   QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    QString message() const { return m_message; }

    // The course with its files; nothing while a run is under way.
    Q_INVOKABLE void prepare();
    QCoro::Task<> prepareNow();

    // The message for the labels of the steps that could not be completed.
    static QString outcomeText(const QStringList &failedSteps);

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> run(QPointer<TeacherPrepareCourseController> self, OfflineTeacherRepository::Pointer repository,
                             qint64 courseId);

    OfflineTeacherRepository::Pointer m_repository;
    qint64 m_courseId = 0;
    bool m_busy = false;
    QString m_message;
};

// The first days of the weeks the schedule preparation saves, in the order it reads them:
// one week back, the week itself, one and two weeks ahead. Calendar days, so a change of
// daylight saving never moves a week onto another day.
std::vector<QDate> preparedWeeks(QDate weekStart);

class TeacherPrepareScheduleController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the workspace")
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    static inline const QString kSaved = QStringLiteral("Сохранены выбранная, предыдущая и две следующие недели.");
    static inline const QString kCheck =
        QStringLiteral("Проверьте доступность недель: часть данных могла не обновиться или не сохраниться.");

    // The person and the week on view when the button is pressed.
    struct Target {
        qint64 personId = 0;
        QDate weekStart;
    };

    TeacherPrepareScheduleController(OfflineTeacherRepository::Pointer repository, std::function<Target()> target,
                                     QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    QString message() const { return m_message; }

    // The four weeks one after another; nothing while a run is under way.
    Q_INVOKABLE void prepare();
    QCoro::Task<> prepareNow();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> run(QPointer<TeacherPrepareScheduleController> self,
                             OfflineTeacherRepository::Pointer repository, Target target);

    OfflineTeacherRepository::Pointer m_repository;
    std::function<Target()> m_target;
    bool m_busy = false;
    QString m_message;
};

} // namespace kelmor::teacher
