#pragma once

#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "features/eos_bridge/eos_bridge_model.h"
#include "features/eos_bridge/eos_bridge_models.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kelmor {


// One calendar day of the deadlines tab with its deadlines in time order.
struct DeadlineDay {
    QDate date; // local
    QList<EosDeadline> deadlines;
};

// The bridge's deadlines strictly after `now`, by tab (0 all, 1 everything but quizzes, 2
// quizzes), grouped by their local date in list order.
QList<DeadlineDay> deadlineDays(const EosBridgeData &data, const DateTime &now, int tab);

// The logic of EosDeadlinesView, the dashboard's deadlines tab: the coming deadlines of
// the course bridge by day, filtered by the tab "Все", "Задания" or "Тесты". The moment
// of "now" is taken once each time the list is built.
class EosDeadlinesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The deadlines tab's controller comes with the dashboard")
    Q_PROPERTY(int tab READ tab NOTIFY tabChanged)
    // [{title, tiles: [DeadlineTile's tile, …]}].
    Q_PROPERTY(QVariantList days READ days NOTIFY changed)
    // The bridge is loading and holds nothing yet.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // The bridge holds a value with no deadline to show.
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(kelmor::EosBridgeModel *bridge READ bridge CONSTANT)

public:
    EosDeadlinesController(state::ProviderContainer &container, EosBridgeModel *bridge, QObject *parent = nullptr);

    int tab() const { return m_tab; }
    QVariantList days() const;
    bool loading() const;
    bool empty() const;
    bool refreshing() const { return m_refreshing; }
    EosBridgeModel *bridge() const { return m_bridge; }

    Q_INVOKABLE void setTab(int tab);
    // Pull to refresh and F5: the bridge's deadlines again.
    Q_INVOKABLE void refresh();
    QCoro::Task<> pull();

Q_SIGNALS:
    void tabChanged();
    void changed();
    void refreshingChanged();

private:
    static QCoro::Task<> runPull(QPointer<EosDeadlinesController> self);

    QPointer<state::ProviderContainer> m_container;
    QPointer<EosBridgeModel> m_bridge;
    int m_tab = 0;
    bool m_refreshing = false;
};

} // namespace kelmor
