#pragma once

// Moodle's HTML made safe and small enough for a QML Text in rich-text mode: paragraphs, line
// breaks, emphasis, lists, headings, links, images, tables, pre/code, block quotes and rules
// survive; other harmless elements give way to their content.
//
// Dropped together with their content: script, style, iframe, object, embed, video, audio,
// form and its controls, link, meta and everything else that runs, plays or loads something,
// plus the elements the policy names. Only a few layout attributes stay (never an event
// handler or a style). A link keeps its target when that is an http or https address with a
// host, the only kind the browser launcher opens, or, for a target of another scheme or of
// none, when the policy's hook accepts it (never javascript:, vbscript: or data:); otherwise
// only its text stays. An http or https target without a host ("https:x.org",
// "https:/+x.org/", "http:///x", "https://", a backslash in place of "//" or in the host) is
// no link and never goes to the hook. No image ever loads from the network: each one goes to
// the policy's hook, which names a local file to show or the text to put in its place.

#include <QSize>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>

#include <functional>

namespace kelmor::html {

class Node;

struct ImageReplacement {
    QString localPath; // not empty: the image shown from this local file
    QString text;      // otherwise this text in its place (may be empty)
    QSize size;        // valid: the image drawn at this size instead of the element's own
};

struct RichTextPolicy {
    // More elements (lower-case tag names) to drop with their content.
    QStringList dropElements;
    // Asked about each link whose target is neither http nor https; gets the target with
    // surrounding blanks and embedded line breaks and tabs removed. Without it such links
    // keep only their text.
    std::function<bool(const QString &target)> acceptLink;
    // Decides each <img> element. Without it an image becomes its trimmed "alt" text.
    std::function<ImageReplacement(const Node &image)> image;
};

QString sanitizeForRichText(QStringView fragment, const RichTextPolicy &policy = {});
// The same for a fragment already parsed (its root, or any node of a tree), so that the plain
// text and the rich text of one fragment share one parse.
QString sanitizeForRichText(const Node &fragment, const RichTextPolicy &policy = {});

// The links of a text made safe above, in their order, for a view that offers them to the
// keyboard: [{text, url}], `text` being the link's words (its address when it has none).
QVariantList richTextLinks(QStringView safeText);

} // namespace kelmor::html
