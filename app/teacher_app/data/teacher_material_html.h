#pragma once

// Course HTML as the teacher's material reader shows it (section summaries, activity
// descriptions, quiz introductions, file contents), and its plain text for searching.

#include "teacher_app/data/teacher_failure.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace kelmor::teacher {

// The fragment with everything that runs, loads or submits removed with its content
// (script, style, iframe, object, embed, form, input, button, link, meta, svg) and every
// attribute dropped but a link's "href" and a source's "src" that are relative or http(s),
// without user information and without token-like parameters (teacherStrippedUrl), and an
// image's "alt" (its own, or "Иллюстрация" when it had none). Markup longer than
// html::kMaxMarkupLength gives "".
QString teacherMaterialHtml(QStringView html);

// The text of all text nodes of teacherMaterialHtml(html), in document order, without
// separators and untrimmed.
QString teacherMaterialText(QStringView html);

// The largest Moodle document (a page of a course) the reader takes, in bytes.
inline constexpr qint64 kTeacherMaterialDocumentLimit = 2097152;
// The refusal of a document or a download past kTeacherMaterialDocumentLimit.
QString teacherMaterialDocumentTooLarge();

// A downloaded Moodle document read and checked: teacherMaterialHtml of its UTF-8 text, or
// the reason it is refused (not UTF-8, past kTeacherMaterialDocumentLimit, a JSON error, or
// a page with a sign-in form or a Moodle error in place of the material). Takes a time
// proportional to its length; run it off the interface's thread.
TeacherResult<QString> teacherMaterialDocument(const QByteArray &bytes);

} // namespace kelmor::teacher
