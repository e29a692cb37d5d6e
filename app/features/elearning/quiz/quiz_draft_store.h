#pragma once

// The student's answers of an open quiz attempt kept on the device, per attempt, with the
// page they were on, so that they survive a lost connection, a closed window and a
// restart; and the attempts whose local answers the site has not yet confirmed.

#include "core/config/preferences.h"
#include "core/utils/result.h"
#include "features/elearning/quiz/moodle_quiz_models.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kelmor {

struct QuizDraft {
    OrderedTextMap answers;
    qint64 currentPage = 0;
    bool operator==(const QuizDraft &) const = default;
};

// Text under a draft key that is not JSON.
struct QuizDraftFormatError {
    QString message;
};

class QuizDraftStore {
public:
    static inline const QString pendingKey = QStringLiteral("moodle_quiz_pending_drafts");

    explicit QuizDraftStore(std::shared_ptr<Preferences> preferences);

    // "moodle_quiz_draft_<id>".
    static QString draftKey(qint64 attemptId);

    // The stored draft; nothing when none is stored or it is not a JSON object. A stored
    // bare map of answers reads as those answers on page 0.
    Result<std::optional<QuizDraft>, QuizDraftFormatError> read(qint64 attemptId) const;
    // Writes {"version":1,"currentPage":…,"answers":{…}} and adds the id to the pending list.
    QCoro::Task<PreferencesWrite> save(qint64 attemptId, OrderedTextMap answers, qint64 currentPage);
    // Takes the id off the pending list (the list is written back in every case).
    QCoro::Task<PreferencesWrite> markSynced(qint64 attemptId);
    // Removes the draft, then marks it synced.
    QCoro::Task<PreferencesWrite> clear(qint64 attemptId);

private:
    std::shared_ptr<Preferences> m_preferences;
};

} // namespace kelmor
