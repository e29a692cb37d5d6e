#pragma once

#include "core/state/provider_container.h"
#include "core/time/scheduler.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace kelmor {

// The application's snack bars: short messages at the bottom of the window, one at a
// time, in the order they were posted. Screens and their controllers post them from
// C++; SnackBarHost (above the root navigator's pages) shows the current one, so a
// message posted as its page closes stays on the page below.
class SnackBars : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The snack bars are provided by the application")
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
    Q_PROPERTY(QString text READ text NOTIFY currentChanged)
    Q_PROPERTY(Tone tone READ tone NOTIFY currentChanged)
    // The background of a message posted with a colour of its own; invalid otherwise.
    Q_PROPERTY(QColor colour READ colour NOTIFY currentChanged)
    Q_PROPERTY(int waiting READ waiting NOTIFY currentChanged)

public:
    enum class Tone { Plain, Success, Failure, Coloured };
    Q_ENUM(Tone)

    static constexpr std::chrono::milliseconds kDefaultDuration{4000};

    explicit SnackBars(std::shared_ptr<Scheduler> scheduler, QObject *parent = nullptr);

    // Queues a message; it shows for `duration` once the ones before it are gone.
    void show(const QString &text, Tone tone = Tone::Plain, std::chrono::milliseconds duration = kDefaultDuration);
    // The same on a background of its own.
    void showColoured(const QString &text, const QColor &colour,
                      std::chrono::milliseconds duration = kDefaultDuration);
    // From QML: a Tone and the duration in milliseconds (0: the default).
    Q_INVOKABLE void post(const QString &text, kelmor::SnackBars::Tone tone = Tone::Plain, int milliseconds = 0);
    // Takes the current message away now; the next one follows.
    Q_INVOKABLE void dismiss();

    bool showing() const { return m_current.has_value(); }
    QString text() const { return m_current ? m_current->text : QString(); }
    Tone tone() const { return m_current ? m_current->tone : Tone::Plain; }
    QColor colour() const { return m_current ? m_current->colour : QColor(); }
    int waiting() const { return int(m_queue.size()); }

Q_SIGNALS:
    void currentChanged();

private:
    struct Message {
        QString text;
        Tone tone = Tone::Plain;
        QColor colour;
        std::chrono::milliseconds duration{kDefaultDuration};
    };
    void enqueue(Message message);
    void showNext();

    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<Message> m_current;
    std::deque<Message> m_queue;
    TimerHandle m_timer;
};

// The snack bars of the run (installation-wide, not bound to a session).
extern const state::Provider<SnackBars> snackBarsProvider;

} // namespace kelmor
