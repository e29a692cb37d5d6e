/*
 * Shows queued messages one after another: a message is current until its timer ends or it is
 * dismissed, and showNext() then takes the following one. Every way of posting goes through
 * enqueue(), which starts the display itself only when nothing is current.
 */
#include "core/widgets/snack_bars.h"

#include "core/state/core_providers.h"

namespace kelmor {

SnackBars::SnackBars(std::shared_ptr<Scheduler> scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(std::move(scheduler))
{
}

void SnackBars::show(const QString &text, Tone tone, std::chrono::milliseconds duration)
{
    enqueue(Message{text, tone, QColor(), duration});
}

void SnackBars::showColoured(const QString &text, const QColor &colour, std::chrono::milliseconds duration)
{
    enqueue(Message{text, Tone::Coloured, colour, duration});
}

void SnackBars::post(const QString &text, Tone tone, int milliseconds)
{
    show(text, tone, milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : kDefaultDuration);
}

void SnackBars::enqueue(Message message)
{
    m_queue.push_back(std::move(message));
    // While a message is showing, only the waiting count changes, and currentChanged announces
    // that too.
    if (!m_current)
        showNext();
    else
        Q_EMIT currentChanged();
}

void SnackBars::dismiss()
{
    // The pending timer belongs to the message being removed; cancelled first, it cannot end the
    // next one early.
    m_timer.cancel();
    showNext();
}

void SnackBars::showNext()
{
    m_current.reset();
    if (!m_queue.empty()) {
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
        m_timer = m_scheduler->singleShot(m_current->duration, this, [this]() { showNext(); });
    }
    Q_EMIT currentChanged();
}

const state::Provider<SnackBars> snackBarsProvider{
    QStringLiteral("snackBarsProvider"),
    [](state::ProviderContainer &c) { return std::make_shared<SnackBars>(c.read(schedulerProvider)); },
};

} // namespace kelmor
