#pragma once

#include "core/state/provider_container.h"
#include "features/elearning/activities/feedback_api.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class SnackBars;

// What the questionnaire page shows for an opened feedback: the access view's text, or
// nothing when the student may fill it in.
QString feedbackAccessText(const FeedbackAccessInformation &access);

// The check of one answer when a page goes forward: the message under its field, or ""
// when it passes. Choice answers are the chosen value (0 for none) or the set of ticked
// values; text answers the text as typed.
QString feedbackFieldMessage(const FeedbackItem &item, const FeedbackAnswer &answer);

// The answer a page's item starts with, from the unfinished answer the site keeps;
// nothing for items without an answer.
std::optional<FeedbackAnswer> feedbackStartingAnswer(const FeedbackItem &item);

// The logic of FeedbackScreen: one questionnaire filled in page by page. The answers of
// the page on display live here until the page is sent; leaving with edits that were not
// sent asks first (the page's leave guard follows `dirty`).
class FeedbackController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The questionnaire's controller comes with its page")
    Q_PROPERTY(QString title READ title CONSTANT)
    // "loading", "error", "completed", "empty", "access", "noPage" or "form".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString accessText READ accessText NOTIFY changed)
    Q_PROPERTY(QString intro READ intro NOTIFY changed)
    Q_PROPERTY(bool anonymous READ anonymous NOTIFY changed)
    Q_PROPERTY(QString pageLabel READ pageLabel NOTIFY changed)
    // One row per item of the page: {kind, title, required, html, subtitle, blockTitle,
    // lines, numeric, text, options: [{value, label}]}; kind is "label", "info",
    // "blocked", "dropDown", "checks", "radio", "text" or "" (nothing shown).
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    // Parallel to items: the answer (text, chosen value or list of ticked values) and the
    // message under the field.
    Q_PROPERTY(QVariantList answers READ answers NOTIFY answersChanged)
    Q_PROPERTY(QStringList messages READ messages NOTIFY answersChanged)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY changed)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool forwardEnabled READ forwardEnabled NOTIFY changed)
    Q_PROPERTY(QString completionHtml READ completionHtml NOTIFY changed)
    Q_PROPERTY(bool dirty READ dirty NOTIFY answersChanged)
public:
    struct Dependencies {
        std::shared_ptr<ElearningApiClient> client;
        std::shared_ptr<SnackBars> snackBars;
    };

    FeedbackController(Dependencies deps, qint64 feedbackId, qint64 courseId, QString title,
                       QObject *parent = nullptr);

    static bool open(state::ProviderContainer &container, qint64 feedbackId, qint64 courseId, const QString &title);

    QString title() const { return m_title; }
    QString view() const;
    QString error() const { return m_error; }
    QString accessText() const;
    QString intro() const;
    bool anonymous() const { return m_session && m_session->access.isAnonymous; }
    QString pageLabel() const;
    QVariantList items() const;
    QVariantList answers() const;
    QStringList messages() const;
    bool hasPrevious() const { return m_page && m_page->hasPrevPage; }
    bool hasNext() const { return m_page && m_page->hasNextPage; }
    bool submitting() const { return m_submitting; }
    bool forwardEnabled() const { return m_page && !m_submitting && !m_page->hasUnsupportedInput(); }
    QString completionHtml() const;
    bool dirty() const { return m_dirty; }
    const std::optional<FeedbackPage> &page() const { return m_page; }

    // "Повторить" of the failure view.
    Q_INVOKABLE void retry();
    // Edits of the item at `index`: the whole text, a chosen value (0: none), a ticked or
    // unticked value.
    Q_INVOKABLE void setText(int index, const QString &text);
    Q_INVOKABLE void choose(int index, int value);
    Q_INVOKABLE void tick(int index, int value, bool ticked);
    // "Далее"/"Отправить" and "Назад".
    Q_INVOKABLE void forward();
    Q_INVOKABLE void back();

Q_SIGNALS:
    void changed();
    void answersChanged();

private:
    static QCoro::Task<> load(QPointer<FeedbackController> self);
    static QCoro::Task<> process(QPointer<FeedbackController> self, FormFields responses, bool goPrevious);
    void applyPage(std::optional<FeedbackPage> page);
    void edited(qint64 itemId, FeedbackAnswer answer);
    void processPage(bool goPrevious);

    Dependencies m_deps;
    qint64 m_feedbackId;
    qint64 m_courseId;
    QString m_title;
    std::optional<FeedbackSession> m_session;
    std::optional<FeedbackPage> m_page;
    QHash<qint64, FeedbackAnswer> m_answers;
    QHash<qint64, QString> m_messages;
    QString m_error;
    QString m_completionHtml;
    bool m_loading = true;
    bool m_submitting = false;
    bool m_completed = false;
    bool m_dirty = false;
    quint64 m_loads = 0;
};

} // namespace kelmor
