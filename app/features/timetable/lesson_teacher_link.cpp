#include "features/timetable/lesson_teacher_link.h"

namespace kelmor {

const state::Provider<LessonTeacherLink> lessonTeacherLinkProvider{
    QStringLiteral("lessonTeacherLinkProvider"),
    [](state::ProviderContainer &) { return std::make_shared<LessonTeacherLink>(); },
};

} // namespace kelmor
