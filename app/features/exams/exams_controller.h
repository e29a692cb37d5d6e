#pragma once

#include "core/state/provider_container.h"
#include "core/storage/object_store.h"
#include "features/exams/exams_schema.h"
#include "features/semesters/semester_choice.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelmor {

class Scheduler;

// The logic of ExamsScreen: the stored exams of the signed-in student for the chosen
// semester, earliest first, with the countdown card, kept up to date with the store. The
// semester, its strip and the refresh are the SemesterChoice's.
class ExamsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The exams screen's controller comes with the screen")
    Q_PROPERTY(kelmor::SemesterChoice *semester READ semester CONSTANT)
    // One map per exam in the order shown (see exams_presentation::toVariant).
    Q_PROPERTY(QVariantList cards READ cards NOTIFY rowsChanged)
    // {anyDate, number, title, session}
    Q_PROPERTY(QVariantMap countdown READ countdown NOTIFY rowsChanged)

public:
    explicit ExamsController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~ExamsController() override;

    SemesterChoice *semester() const { return m_choice; }
    // The semester choice follows the owner for the section.
    const OwnerBinding &ownerBinding() const { return m_choice->ownerBinding(); }
    QVariantList cards() const { return m_cards; }
    QVariantMap countdown() const { return m_countdown; }
    // The exams in the order shown.
    const QList<ExamItem> &rows() const { return m_rows; }

Q_SIGNALS:
    void rowsChanged();

private:
    void watchRows();
    void show(const QList<ExamItem> &rows);

    std::shared_ptr<Scheduler> m_clock;
    SemesterChoice *m_choice = nullptr;
    storage::QueryWatch m_watch;
    QList<ExamItem> m_rows;
    bool m_shown = false;
    QVariantList m_cards;
    QVariantMap m_countdown;
};

} // namespace kelmor
