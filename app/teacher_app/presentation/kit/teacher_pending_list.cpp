/*
 * Turns one shared read into the state, items and note that a view binds to. The constructor
 * starts watch(), which awaits the read and hands the answer to settle(). Until then showSaved()
 * may fill the list with a saved copy, which settle() later replaces whole.
 */
#include "teacher_app/presentation/kit/teacher_pending_list.h"

namespace kelmor::teacher {

TeacherPendingList::TeacherPendingList(Read read, QObject *parent)
    : QObject(parent)
    , m_read(std::move(read))
{
    async::fireAndForget(watch(QPointer<TeacherPendingList>(this), m_read), QStringLiteral("teacher pending list"));
}

QCoro::Task<> TeacherPendingList::watch(QPointer<TeacherPendingList> self, Read read)
{
    const TeacherResult<Views> result = co_await read;
    // The list can be destroyed while the read runs; the answer is then dropped.
    if (self)
        self->settle(result);
}

void TeacherPendingList::settle(const TeacherResult<Views> &result)
{
    m_showingSaved = false;
    m_items.clear();
    m_storedNote.clear();
    if (result.isError()) {
        m_state = State::Failed;
        m_failureText = result.error().isApiFailure() ? result.error().apiFailure().message() : kGeneralFailure;
    } else if (!result.value() || result.value()->isEmpty()) {
        m_state = State::Empty;
    } else {
        m_state = State::Ready;
        m_items = *result.value();
    }
    // The note is asked for only now, so it describes the answer that arrived; a failure leaves it
    // empty.
    if (!result.isError() && m_answeredNote)
        m_storedNote = m_answeredNote();
    m_answeredNote = nullptr;
    Q_EMIT changed();
}

void TeacherPendingList::showSaved(QVariantList items, QString note, std::function<QString()> answeredNote)
{
    // A read that answered at once (from the saved copy, say) only takes its note.
    if (m_state != State::Pending && !m_showingSaved) {
        // After a failure there are no items for a note to describe.
        if (m_state != State::Failed && answeredNote) {
            m_storedNote = answeredNote();
            Q_EMIT changed();
        }
        return;
    }
    m_showingSaved = true;
    m_state = items.isEmpty() ? State::Empty : State::Ready;
    m_items = std::move(items);
    m_storedNote = std::move(note);
    m_answeredNote = std::move(answeredNote);
    Q_EMIT changed();
}

} // namespace kelmor::teacher
