#pragma once

// The portal's grades and course list that show the saved copy at once and Moodle's answer
// as soon as it arrives.

#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/elearning/grades/moodle_grade_item.h"

#include <QList>
#include <QObject>

#include <optional>

namespace kelmor {

// One value of the providers: a saved copy (fromCache, with the moment it was saved when
// known) or Moodle's fresh answer (no savedAt).
template <typename T>
struct SavedMoodleData {
    QList<T> items;
    std::optional<DateTime> savedAt;
    bool fromCache = false;

    bool operator==(const SavedMoodleData &) const = default;
};

// The state a screen watches: the last value delivered, or the failure when no saved value
// came before it. At most one saved value, then at most one fresh one; nothing once the
// provider is disposed.
class SavedMoodleState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool fromCache READ fromCache NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    explicit SavedMoodleState(QObject *parent = nullptr) : QObject(parent) {}

    // Still waiting for Moodle (after a saved value too).
    bool loading() const { return m_loading; }
    virtual bool fromCache() const = 0;
    const std::optional<MoodleFailure> &failure() const { return m_failure; }
    QString errorText() const { return m_failure ? m_failure->message() : QString(); }
    // Values delivered so far, the saved one included.
    int deliveries() const { return m_deliveries; }
    bool isDisposed() const { return m_disposed; }
    void dispose() { m_disposed = true; }

    // Only while not disposed; the run's end without a failure.
    void finish();
    // Only while not disposed: the failure ends the stream.
    void fail(MoodleFailure failure);

Q_SIGNALS:
    void changed();

protected:
    void delivered();

private:
    bool m_loading = true;
    bool m_disposed = false;
    int m_deliveries = 0;
    std::optional<MoodleFailure> m_failure;
};

template <typename T>
class SavedMoodleStream : public SavedMoodleState {
public:
    using SavedMoodleState::SavedMoodleState;

    const std::optional<SavedMoodleData<T>> &value() const { return m_value; }
    bool fromCache() const override { return m_value && m_value->fromCache; }
    // Only while not disposed.
    void deliver(SavedMoodleData<T> value)
    {
        m_value = std::move(value);
        delivered();
    }

private:
    std::optional<SavedMoodleData<T>> m_value;
};

using MoodleGradesState = SavedMoodleStream<MoodleGradeItem>;
using MoodleCourseCatalogState = SavedMoodleStream<Course>;

// The grade items of one course: the cached grades (or, without them, the saved course's
// grades unless they were carried over from an older copy), then Moodle's. Dropped when
// nothing listens.
extern const state::ProviderFamily<MoodleGradesState, qint64> moodleGradesProvider;
// The student's courses in progress: the cached list, then Moodle's, after which the likely
// courses are prepared in the background. Kept while the session lasts.
extern const state::Provider<MoodleCourseCatalogState> moodleCourseCatalogProvider;

} // namespace kelmor
