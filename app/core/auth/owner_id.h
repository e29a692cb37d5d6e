#pragma once

#include <QString>
#include <QtGlobal>

#include <compare>

namespace kelmor {

class SessionScope;
namespace storage {
template <typename V>
struct ScalarCodec;
}
namespace testing {
struct OwnerIds;
}

// The owner of one student's data: the signed-in student's id, as the session scope holds
// it and every owner-scoped row, cache, folder and queue is keyed by. It comes only from a
// session (SessionSnapshot::owner) or from a stored row (the store reads it back), never
// from a plain integer, so a course id or a user id cannot be passed where an owner is
// expected. A fresh row's owner is none (0): rows are written with their session's owner.
class OwnerId {
public:
    // No owner: the owner of a fresh row before its repository sets one.
    constexpr OwnerId() = default;

    // The student id, for the stored column, a file name or a request's path.
    constexpr qint64 value() const { return m_value; }
    // An owner of real data (a student id, always greater than 0).
    constexpr bool isSet() const { return m_value > 0; }
    QString toString() const { return QString::number(m_value); }

    constexpr auto operator<=>(const OwnerId &) const = default;

private:
    constexpr explicit OwnerId(qint64 value)
        : m_value(value)
    {
    }

    // The session scope hands out the signed-in student; the store reads its rows back;
    // tests name owners of their fixtures.
    friend class SessionScope;
    template <typename V>
    friend struct storage::ScalarCodec;
    friend struct testing::OwnerIds;

    qint64 m_value = 0;
};

} // namespace kelmor
