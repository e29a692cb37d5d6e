/*
 * Turns the plugin data of a Moodle submission into bounded plain text, a file list and one state,
 * and writes and reads the saved form of that result. fromPlugins and fromCache start from
 * different JSON, but both check file entries through takeSubmittedFiles and cut text with
 * teacherTextWithinBytes, so a saved copy meets the same bounds as a fresh answer. A file entry
 * that breaks a rule does not fail the whole content: it is dropped, and a flag passed by
 * reference turns the state into partial. toJson writes the layout fromCache expects, so the two
 * have to change together.
 */
#include "teacher_app/data/teacher_submission_content.h"

#include "core/html/html.h"
#include "core/json/json_reader.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <array>
#include <limits>
#include <utility>

namespace kelmor::teacher {

namespace {

// Searched in both directions, by nameOf and by submissionContentStateNamed. The names end up in
// saved copies, so renaming one makes older copies read as unknown. A new state needs a row here,
// or nameOf gives a null string for it that does not read back.
constexpr std::array<std::pair<SubmissionContentState, const char16_t *>, 6> kContentStateNames{{
    {SubmissionContentState::missing, u"missing"},
    {SubmissionContentState::empty, u"empty"},
    {SubmissionContentState::available, u"available"},
    {SubmissionContentState::partial, u"partial"},
    {SubmissionContentState::evicted, u"evicted"},
    {SubmissionContentState::unknown, u"unknown"},
}};

qsizetype utf8Length(const QString &text)
{
    // The bounds count bytes, not QChars: a Cyrillic letter takes two, so a name of 300 such
    // letters is 600 bytes and exceeds the 512 allowed.
    return text.toUtf8().size();
}

// The plain text of a node: texts as they are, a line feed for <br>, after block elements
// and table rows, a tab after cells.
void appendSubmissionText(const html::Node &node, QString &out)
{
    if (node.isText()) {
        out += node.data();
        return;
    }
    if (node.isElement(u"br")) {
        out += u'\n';
        return;
    }
    // Children are written before the element's own ending, so a table row with the cells 1 and 2
    // gives 1, tab, 2, tab, line feed. The surplus at the very end goes when onlineTextOf trims
    // the text.
    for (const auto &child : node.children())
        appendSubmissionText(*child, out);
    if (!node.isElement())
        return;
    static const QStringList lineEnders{
        QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("li"), QStringLiteral("h1"),
        QStringLiteral("h2"), QStringLiteral("h3"),  QStringLiteral("h4"), QStringLiteral("h5"),
        QStringLiteral("h6"), QStringLiteral("tr"),  QStringLiteral("blockquote"), QStringLiteral("pre")};
    if (lineEnders.contains(node.tagName()))
        out += u'\n';
    else if (node.isElement(u"td") || node.isElement(u"th"))
        out += u'\t';
}

// An online text in HTML as plain text; `partial` is set when it holds what a plain view
// cannot show.
QString onlineTextOf(const QString &markup, bool &partial)
{
    // Markup over the limit is not parsed at all; the text stays empty and the flag alone tells
    // that something was there.
    if (markup.size() > html::kMaxMarkupLength) {
        partial = true;
        return QString();
    }
    const std::unique_ptr<html::Document> fragment = html::parseFragment(markup);
    // Has to run before the removal below, which takes iframe, object, embed and svg out of the
    // tree; asked afterwards, they would be gone without setting the flag. Scripts and styles are
    // removed without counting as a loss.
    if (fragment->querySelector(u"img, iframe, object, embed, video, audio, math, svg, input"))
        partial = true;
    for (html::Node *node : fragment->querySelectorAll(u"script, style, iframe, object, embed, template, head, svg"))
        node->remove();
    QString text;
    for (const auto &child : fragment->root().children())
        appendSubmissionText(*child, text);
    return text.trimmed();
}

bool isWholeAtLeastZeroOrAbsent(const Json *value)
{
    if (!value || value->is_null())
        return true;
    // The JSON parser stores integers of 0 or more as unsigned, whose upper half does not fit the
    // qint64 read later: 9223372036854775808 is refused here. A number with a fraction part, even
    // 5.0, is no integer and fails the last test.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max());
    return value->is_number_integer() && value->get<std::int64_t>() >= 0;
}

// Kept files, with `suspicious` set for each entry refused or beyond the cap.
void takeSubmittedFiles(const Json &entries, const TeacherMoodleSite &site, std::vector<TeacherCourseFile> &files,
                        bool &suspicious)
{
    for (const Json &entry : entries) {
        // The cap counts files already kept, and fromPlugins passes the same vector for each area,
        // so it holds for the whole submission: of 40 good entries the first 32 stay and the other
        // 8 just set the flag.
        if (qsizetype(files.size()) >= TeacherSubmissionContent::kMaxFiles) {
            suspicious = true;
            continue;
        }
        std::optional<TeacherCourseFile> file = teacherSubmittedFile(entry, site);
        if (!file) {
            suspicious = true;
            continue;
        }
        files.push_back(std::move(*file));
    }
}

} // namespace

QString nameOf(SubmissionContentState state)
{
    for (const auto &[value, name] : kContentStateNames) {
        if (value == state)
            return QString::fromUtf16(name);
    }
    return QString();
}

QString toString(SubmissionContentState state)
{
    return QStringLiteral("SubmissionContentState.") + nameOf(state);
}

// Matches exactly, including case; fromCache turns an empty result into the state unknown.
std::optional<SubmissionContentState> submissionContentStateNamed(QStringView name)
{
    for (const auto &[value, known] : kContentStateNames) {
        if (name == QStringView(known))
            return value;
    }
    return std::nullopt;
}

// Adds up the UTF-8 length one code point at a time without encoding the text. With maxBytes 5, a
// Latin letter (1), a Cyrillic letter (2) and an emoji (4) give the first two: 3 bytes fit, 7 do
// not. Callers compare the sizes of input and result to learn whether something was cut.
QString teacherTextWithinBytes(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        qsizetype units = 1;
        qsizetype length = 3;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            units = 2;
            length = 4;
        } else if (c.unicode() < 0x80) {
            length = 1;
        } else if (c.unicode() < 0x800) {
            length = 2;
        }
        // Stops at the first code point that does not fit, even if a shorter one follows, because
        // the result must be a prefix.
        if (bytes + length > maxBytes)
            break;
        bytes += length;
        i += units;
    }
    return i == text.size() ? text : text.first(i);
}

std::optional<TeacherCourseFile> teacherSubmittedFile(const Json &entry, const TeacherMoodleSite &site)
{
    if (!entry.is_object())
        return std::nullopt;
    const auto name = entry.find("filename");
    const auto address = entry.find("fileurl");
    // Both types must be checked before get_ref below, which does not convert and fails on a value
    // that is not a string.
    if (name == entry.end() || !name->is_string() || address == entry.end() || !address->is_string())
        return std::nullopt;
    const QString filename = json::toQString(name->get_ref<const std::string &>());
    const QString fileurl = json::toQString(address->get_ref<const std::string &>());
    if (filename.trimmed().isEmpty() || utf8Length(filename) > TeacherSubmissionContent::kMaxFileNameBytes)
        return std::nullopt;
    for (const QChar c : filename) {
        if (c.unicode() < 0x20)
            return std::nullopt;
    }
    if (utf8Length(fileurl) > TeacherSubmissionContent::kMaxFileUrlBytes)
        return std::nullopt;
    std::optional<QUrl> url = site.file(fileurl);
    if (!url)
        return std::nullopt;
    // Compared in encoded form, so an escaped slash (%2F) does not count as a separator. The
    // closing slash in both prefixes keeps out longer script names such as /pluginfile.php5/.
    const QString path = url->path(QUrl::FullyEncoded);
    if (!path.startsWith(u"/webservice/pluginfile.php/") && !path.startsWith(u"/pluginfile.php/"))
        return std::nullopt;
    const Json *size = json::member(entry, "filesize");
    const Json *time = json::member(entry, "timemodified");
    if (!isWholeAtLeastZeroOrAbsent(size) || !isWholeAtLeastZeroOrAbsent(time))
        return std::nullopt;
    // An empty, not a null, query and fragment: the text ends in "?#".
    url->setQuery(QStringLiteral(""));
    url->setFragment(QStringLiteral(""));
    TeacherCourseFile file;
    file.filename = filename;
    file.fileurl = url->toString(QUrl::FullyEncoded);
    // A JSON null counts as absent. For other values the check above has proved that they are
    // whole and fit a qint64.
    file.filesize = size && !size->is_null() ? size->get<qint64>() : 0;
    file.timemodified = time && !time->is_null() ? time->get<qint64>() : 0;
    return file;
}

TeacherSubmissionContent::TeacherSubmissionContent(SubmissionContentState state)
    : m_state(state)
{
}

// Takes the state as given and checks nothing; fromPlugins and fromCache have bounded the text and
// files and chosen the state before they call it.
TeacherSubmissionContent::TeacherSubmissionContent(SubmissionContentState state, QString text,
                                                   std::vector<TeacherCourseFile> files)
    : m_state(state)
    , m_text(std::move(text))
    , m_files(std::move(files))
{
}

TeacherSubmissionContent TeacherSubmissionContent::fromPlugins(const Json *plugins, const TeacherMoodleSite &site)
{
    // No data at all is missing, but a value of the wrong kind is partial, since something came
    // that cannot be read. An empty array passes both tests and ends as empty.
    if (!plugins || plugins->is_null())
        return TeacherSubmissionContent(SubmissionContentState::missing);
    if (!plugins->is_array())
        return TeacherSubmissionContent(SubmissionContentState::partial);

    QStringList pieces;
    std::vector<TeacherCourseFile> files;
    bool partial = false;
    for (const Json &plugin : *plugins) {
        if (!plugin.is_object()) {
            partial = true;
            continue;
        }
        const Json *type = json::member(plugin, "type");
        const bool onlineText = type && type->is_string() && type->get_ref<const std::string &>() == "onlinetext";
        const bool fileType = type && type->is_string() && type->get_ref<const std::string &>() == "file";
        // Two plugin types are read, onlinetext and file. Any other type, or a file plugin without
        // an array of areas, reaches the last branch and makes the result partial.
        if (onlineText) {
            const Json *fields = json::member(plugin, "editorfields");
            if (!fields || !fields->is_array()) {
                partial = true;
                continue;
            }
            for (const Json &field : *fields) {
                const Json *name = json::member(field, "name");
                const Json *text = json::member(field, "text");
                const Json *format = json::member(field, "format");
                const bool named = name && name->is_string() && name->get_ref<const std::string &>() == "onlinetext";
                const bool html = format && format->is_number_integer() && format->get<std::int64_t>() == 1;
                const bool plain = format && format->is_number_integer() && format->get<std::int64_t>() == 2;
                // Formats other than 1 (HTML) and 2 (plain) are not shown as text: a field in
                // format 4 is skipped and leaves the state partial, while its siblings are still
                // read.
                if (!named || !text || !text->is_string() || !(html || plain)) {
                    partial = true;
                    continue;
                }
                const QString value = json::toQString(text->get_ref<const std::string &>());
                // Plain text is taken untouched, blanks at its ends included; HTML is reduced to
                // text and may set the flag on the way.
                pieces.append(plain ? value : onlineTextOf(value, partial));
            }
        } else if (const Json *areas = json::member(plugin, "fileareas"); fileType && areas && areas->is_array()) {
            for (const Json &area : *areas) {
                const Json *areaName = json::member(area, "area");
                const Json *areaFiles = json::member(area, "files");
                if (!areaName || !areaName->is_string() || areaName->get_ref<const std::string &>() != "submission_files"
                    || !areaFiles || !areaFiles->is_array()) {
                    partial = true;
                    continue;
                }
                takeSubmittedFiles(*areaFiles, site, files, partial);
            }
        } else {
            partial = true;
        }
    }

    // Without this, two empty pieces would join to a single line feed, count as text and turn an
    // empty submission into an available one.
    pieces.removeIf([](const QString &piece) { return piece.isEmpty(); });
    const QString joined = pieces.join(u'\n');
    // The limit applies to the joined text, so several fields share one budget and the last ones
    // are cut first.
    QString text = teacherTextWithinBytes(joined, kMaxTextBytes);
    if (text.size() != joined.size())
        partial = true;
    // The flag outranks content: a submission with readable text and one refused file is partial,
    // not available.
    SubmissionContentState state = SubmissionContentState::empty;
    if (partial)
        state = SubmissionContentState::partial;
    else if (!text.isEmpty() || !files.empty())
        state = SubmissionContentState::available;
    return TeacherSubmissionContent(state, std::move(text), std::move(files));
}

TeacherSubmissionContent TeacherSubmissionContent::fromCache(const Json &value, const TeacherMoodleSite &site)
{
    const Json *version = json::member(value, "version");
    const Json *stateName = json::member(value, "state");
    if (!value.is_object() || !version || !version->is_number_integer() || version->get<std::int64_t>() != 1
        || !stateName || !stateName->is_string())
        return TeacherSubmissionContent(SubmissionContentState::unknown);
    const std::optional<SubmissionContentState> saved =
        submissionContentStateNamed(json::toQString(stateName->get_ref<const std::string &>()));
    if (!saved)
        return TeacherSubmissionContent(SubmissionContentState::unknown);
    // These states carry no content, so text or files found beside them in the saved form are
    // ignored.
    if (*saved == SubmissionContentState::missing || *saved == SubmissionContentState::evicted
        || *saved == SubmissionContentState::unknown)
        return TeacherSubmissionContent(*saved);

    // From here the saved state is empty, available or partial, and the content is checked again
    // under the bounds that fromPlugins applies.
    bool suspicious = false;
    const Json *savedText = json::member(value, "text");
    const Json *savedFiles = json::member(value, "files");
    if ((savedText && !savedText->is_string()) || (savedFiles && !savedFiles->is_array()))
        suspicious = true;
    const QString whole = savedText && savedText->is_string() ? json::toQString(savedText->get_ref<const std::string &>())
                                                              : QString();
    QString text = teacherTextWithinBytes(whole, kMaxTextBytes);
    if (text.size() != whole.size())
        suspicious = true;
    std::vector<TeacherCourseFile> files;
    if (savedFiles && savedFiles->is_array())
        takeSubmittedFiles(*savedFiles, site, files, suspicious);

    // Asked after cutting and filtering, so it is about what was really kept, not what the saved
    // form listed.
    const bool hasContent = !text.isEmpty() || !files.empty();
    if (*saved == SubmissionContentState::empty && hasContent)
        suspicious = true;
    // Checks can only lower the state to partial. A copy saved as available whose single file is
    // now refused becomes partial, and one saved as partial stays so even if everything reads
    // well, because the loss happened before saving.
    SubmissionContentState state = *saved;
    if (suspicious || (*saved == SubmissionContentState::available && !hasContent))
        state = SubmissionContentState::partial;
    return TeacherSubmissionContent(state, std::move(text), std::move(files));
}

Json TeacherSubmissionContent::toJson() const
{
    Json object = Json::object();
    object["version"] = 1;
    object["state"] = json::toStd(nameOf(m_state));
    // Empty text and an empty file list are left out; fromCache reads their absence as empty
    // without suspicion, so an empty content comes back as empty.
    if (!m_text.isEmpty())
        object["text"] = json::toStd(m_text);
    if (!m_files.empty()) {
        Json files = Json::array();
        for (const TeacherCourseFile &file : m_files)
            files.push_back(file.toJson());
        object["files"] = std::move(files);
    }
    return object;
}

} // namespace kelmor::teacher
