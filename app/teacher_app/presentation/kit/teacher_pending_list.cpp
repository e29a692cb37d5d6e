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
    if (self)
        self->settle(result);
}

void TeacherPendingList::settle(const TeacherResult<Views> &result)
{
    if (result.isError()) {
        m_state = State::Failed;
        m_failureText = result.error().isApiFailure() ? result.error().apiFailure().message() : kGeneralFailure;
    } else if (!result.value() || result.value()->isEmpty()) {
        m_state = State::Empty;
    } else {
        m_state = State::Ready;
        m_items = *result.value();
    }
    Q_EMIT changed();
}

} // namespace kelmor::teacher
