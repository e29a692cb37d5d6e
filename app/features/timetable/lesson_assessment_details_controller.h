#pragma once

#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "features/timetable/lesson_assessments.h"
#include "features/timetable/lesson_assessments_provider.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

// The logic of LessonAssessmentDetails, the "Контроль по дисциплине" block of a lesson:
// the forms of control of the lesson's subject in the lesson's assessment term, from the
// lessonAssessmentsProvider entry of the current session and that term. Without a
// session the block is empty.
class LessonAssessmentDetailsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A lesson's assessment block comes with its lesson")
    // A session was current when the block was drawn.
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // [{kind, dates}] in order; dates is one line per date, or "—".
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    // "Форма контроля —" is due.
    Q_PROPERTY(bool showsNoControl READ showsNoControl NOTIFY changed)
    // "Не удалось обновить данные" with "Повторить" is due.
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    // `subject` is the lesson's subject key, `date` its calendar day; `subgroup` the one
    // whose calendar events count (none: all).
    LessonAssessmentDetailsController(state::ProviderContainer &container, QString subject, DateTime date,
                                      std::optional<QString> subgroup, QObject *parent = nullptr);
    ~LessonAssessmentDetailsController() override;

    bool present() const { return m_stream != nullptr; }
    bool busy() const;
    QVariantList entries() const;
    bool showsNoControl() const;
    bool failed() const;
    // The merged entries themselves.
    LessonAssessments::Entries entryList() const;

    // Loads the block's entry anew: from the store, then from the network.
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void changed();

private:
    void attach();
    void onStreamChanged();

    QPointer<state::ProviderContainer> m_container;
    QString m_subject;
    DateTime m_date;
    std::optional<QString> m_subgroup;
    QString m_providerName;
    std::shared_ptr<LessonAssessmentsStream> m_stream;
    state::ProviderSubscription m_subscription;
    QMetaObject::Connection m_streamConnection;
    std::optional<LessonAssessments> m_model;
};

} // namespace kelmor
