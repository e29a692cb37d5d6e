#include "core/services/session_work.h"

#include <QList>

#include <utility>

namespace kelmor {

namespace {

struct Declaration {
    QString name;
    SessionWorkStop stop;
};

QList<Declaration> &declarations()
{
    static QList<Declaration> list;
    return list;
}

} // namespace

bool declareSessionWork(const QString &name, SessionWorkStop stop)
{
    declarations().append({name, std::move(stop)});
    return true;
}

QCoro::Task<> stopSessionWork(QPointer<state::ProviderContainer> container)
{
    const QList<Declaration> pieces = declarations();
    for (const Declaration &piece : pieces) {
        if (!container)
            co_return;
        QCoro::Task<> stopping = piece.stop(*container);
        co_await std::move(stopping);
    }
}

} // namespace kelmor
