/*
 * Feeds one lesson's assessment block from the provider entry of the current session and the
 * lesson's term. attach() subscribes to that entry, onStreamChanged() copies its newest model, and
 * the getters derive their answers from stream and model whenever changed() is emitted. The
 * container's disposed signal leads back to attach(), which is also how retry() gets a new stream.
 */
#include "features/timetable/lesson_assessment_details_controller.h"

#include "core/auth/session_scope.h"
#include "features/timetable/assessment_kinds.h"

#include <QVariantMap>

namespace kelmor {

LessonAssessmentDetailsController::LessonAssessmentDetailsController(state::ProviderContainer &container,
                                                                     QString subject, DateTime date,
                                                                     std::optional<QString> subgroup,
                                                                     QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_subject(std::move(subject))
    , m_date(date)
    , m_subgroup(std::move(subgroup))
{
    // An entry that goes (invalidated by a session change or by "Повторить") is
    // watched again, with the snapshot current by then.
    connect(&container, &state::ProviderContainer::disposed, this, [this](const QString &name) {
        if (m_stream && name == m_providerName)
            QMetaObject::invokeMethod(this, &LessonAssessmentDetailsController::attach, Qt::QueuedConnection);
    });
    attach();
}

LessonAssessmentDetailsController::~LessonAssessmentDetailsController()
{
    // Members are destroyed before QObject drops its connections, so without this a late signal
    // could reach a half-destroyed controller.
    QObject::disconnect(m_streamConnection);
}

void LessonAssessmentDetailsController::attach()
{
    QObject::disconnect(m_streamConnection);
    m_subscription.release();
    m_stream.reset();
    if (m_container) {
        const std::optional<SessionSnapshot> snapshot = m_container->read(sessionScopeProvider)->currentSnapshot();
        if (snapshot) {
            // The key holds the term, not the day, so lessons of one term in one session use the
            // same entry: 15 January 2026 maps to 1 September 2025.
            const auto provider = lessonAssessmentsProvider(
                LessonAssessmentsKey{snapshot->generation(), snapshot->owner(), assessmentTerm(m_date)});
            m_providerName = provider.name;
            m_stream = m_container->listen(provider, m_subscription);
            m_streamConnection = connect(m_stream.get(), &LessonAssessmentsStream::changed, this,
                                         &LessonAssessmentDetailsController::onStreamChanged);
        }
    }
    // Called by hand because an entry already in the container may hold a value and need not
    // signal again, and because losing the session must be announced too.
    onStreamChanged();
}

void LessonAssessmentDetailsController::onStreamChanged()
{
    // A stream without a value leaves the earlier model in place, so entries stay on show during a
    // reload.
    if (m_stream && m_stream->value())
        m_model = m_stream->value();
    Q_EMIT changed();
}

bool LessonAssessmentDetailsController::busy() const
{
    // A model handed out while loading stays the latest one when the stream then fails:
    // once the stream has ended, nothing is loading any more.
    if (!m_stream || m_stream->hasEnded())
        return false;
    return !m_stream->value() || m_stream->value()->loading;
}

LessonAssessments::Entries LessonAssessmentDetailsController::entryList() const
{
    if (!m_stream || !m_model)
        return {};
    return m_model->forLesson(m_subject, m_subgroup);
}

QVariantList LessonAssessmentDetailsController::entries() const
{
    QVariantList list;
    for (const auto &[kind, dates] : entryList())
        list << QVariantMap{{QStringLiteral("kind"), kind}, {QStringLiteral("dates"), dates}};
    return list;
}

bool LessonAssessmentDetailsController::showsNoControl() const
{
    return present() && !busy() && entryList().isEmpty();
}

bool LessonAssessmentDetailsController::failed() const
{
    if (!m_stream)
        return false;
    // Either the stream ended with an error or the latest model records a failed refresh step.
    return m_stream->error().has_value() || (m_model && m_model->failed);
}

void LessonAssessmentDetailsController::retry()
{
    if (m_container && m_stream)
        m_container->invalidate(m_providerName);
}

} // namespace kelmor
