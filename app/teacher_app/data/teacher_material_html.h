#pragma once

// Course HTML as the teacher's material reader shows it (section summaries, activity
// descriptions, quiz introductions, file contents), and its plain text for searching.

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

} // namespace kelmor::teacher
