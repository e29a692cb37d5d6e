#pragma once

#include "core/state/provider_container.h"
#include "features/elearning/activities/choice_api.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class Scheduler;
class SnackBars;

// The key of a loaded choice.
struct ChoiceKey {
    qint64 choiceId = 0;
    qint64 courseId = 0;
    QString familyKey() const { return QString::number(choiceId) + u',' + QString::number(courseId); }
    bool operator==(const ChoiceKey &) const = default;
};

// One choice as the site last gave it, kept for the session: loading, loaded or failed.
// reload() asks again; only the latest answer counts.
class ChoiceEntry : public QObject {
    Q_OBJECT
public:
    ChoiceEntry(std::shared_ptr<ElearningApiClient> client, ChoiceKey key);

    bool loading() const { return m_loading; }
    const std::optional<MoodleChoice> &choice() const { return m_choice; }
    // The failure's text form, empty without one.
    QString error() const { return m_error; }
    void reload();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> load(QPointer<ChoiceEntry> self);

    std::shared_ptr<ElearningApiClient> m_client;
    ChoiceKey m_key;
    bool m_loading = true;
    std::optional<MoodleChoice> m_choice;
    QString m_error;
    quint64 m_loads = 0;
};

// The loaded choices of the session, by (choice, course).
extern const state::ProviderFamily<ChoiceEntry, ChoiceKey> choiceProvider;

// What the choice page shows for a choice, a pending selection and a moment.
struct ChoiceRules {
    QSet<qint64> shown;
    bool open = false;
    bool canAnswer = false;
    bool changed = false;
    bool showCounts = false;
    // The status card's text ("" for none) and whether it says the poll is closed.
    QString status;
    bool closedStatus = false;

    static ChoiceRules of(const MoodleChoice &choice, const std::optional<QSet<qint64>> &selection, qint64 now);
    // `shown` after a tap on `optionId`: a single choice always ends on the tapped
    // option, several ones toggle it.
    static QSet<qint64> toggled(const MoodleChoice &choice, QSet<qint64> shown, qint64 optionId);
};

// The logic of ChoiceScreen: the poll, the pending selection and its saving.
class ChoiceController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The choice's controller comes with its page")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString intro READ intro NOTIFY changed)
    Q_PROPERTY(QStringList dates READ dates NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool closedStatus READ closedStatus NOTIFY changed)
    Q_PROPERTY(bool multiple READ multiple NOTIFY changed)
    // {text, chosen, enabled, full, count} in the site's order; count "" unless shown.
    Q_PROPERTY(QVariantList options READ options NOTIFY changed)
    Q_PROPERTY(bool canAnswer READ canAnswer NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
public:
    struct Dependencies {
        std::shared_ptr<ElearningApiClient> client;
        std::shared_ptr<SnackBars> snackBars;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<ChoiceEntry> entry;
    };

    ChoiceController(Dependencies deps, ChoiceKey key, QString title, QObject *parent = nullptr);

    static bool open(state::ProviderContainer &container, qint64 choiceId, qint64 courseId, const QString &title);

    QString title() const { return m_title; }
    bool loading() const { return m_deps.entry->loading() && !m_deps.entry->choice(); }
    QString error() const;
    QString intro() const;
    QStringList dates() const;
    QString status() const { return rules().status; }
    bool closedStatus() const { return rules().closedStatus; }
    bool multiple() const { return choice() && choice()->allowMultiple; }
    QVariantList options() const;
    bool canAnswer() const { return rules().canAnswer; }
    QString buttonText() const;
    bool buttonEnabled() const;
    bool submitting() const { return m_submitting; }
    bool refreshing() const { return m_refreshing; }
    const std::optional<QSet<qint64>> &selection() const { return m_selection; }

    // Records the view once the page has been drawn.
    Q_INVOKABLE void recordView();
    Q_INVOKABLE void toggle(int index);
    Q_INVOKABLE void submit();
    // Pull to refresh: the pending selection goes and the choice loads again.
    Q_INVOKABLE void refresh();
    // "Повторить" of the failure view.
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> save(QPointer<ChoiceController> self, QSet<qint64> set);
    const std::optional<MoodleChoice> &choice() const { return m_deps.entry->choice(); }
    ChoiceRules rules() const;
    qint64 now() const;

    Dependencies m_deps;
    ChoiceKey m_key;
    QString m_title;
    std::optional<QSet<qint64>> m_selection;
    bool m_submitting = false;
    // Saved, waiting for the poll read again.
    bool m_confirming = false;
    bool m_refreshing = false;
    bool m_viewRecorded = false;
};

} // namespace kelmor
