// Parsing with gumbo, then copying its tree into ours.
//
// gumbo frees its tree recursively, one call per level, which a page nested deeply enough
// turns into a stack overflow. So its memory comes from an allocator of ours that keeps every
// block it hands out, and the tree goes by releasing them all, never by gumbo_destroy_output.
// Parse errors are not recorded: each one would copy the whole stack of open elements.
//
// gumbo has no limit on depth. Its own walks while parsing are iterative, but each start tag
// searches the stack of open elements, so the time would grow with the square of the depth
// (about a second for 20,000 levels). So the markup goes through limitNesting first, and the
// copy into our tree places anything deeper than kMaxTreeDepth beside the element at that depth.
//
// gumbo checks its own state with assert(), and some of those checks fail on hostile markup:
// its reset of the insertion mode takes elements of svg and math named like table parts or
// select for the HTML ones, and the failed assertion ends the program. While gumbo parses, an
// abort on that thread therefore lands back in the parse (see AbortGuard), and the markup is
// read again with svg and math made plain elements, or at last as its text alone.

#include "core/html/html.h"
#include "core/html/tree_internal.h"

#include <gumbo.h>

#if defined(__SANITIZE_ADDRESS__)
#define KELMOR_HTML_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELMOR_HTML_POOL_POISONING 1
#endif
#endif
#ifdef KELMOR_HTML_POOL_POISONING
#include <sanitizer/asan_interface.h>
#endif

#if defined(__unix__) || defined(__APPLE__)
#define KELMOR_HTML_ABORT_GUARD 1
#include <csetjmp>
#include <csignal>
#include <mutex>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelmor::html {

namespace {

// Every block gumbo asks for, from a pool of our own that lives as long as one parse. gumbo
// asks for hundreds of thousands of small blocks and frees many of them at once (the token
// buffers, the vectors it grows by copying); from malloc that costs more than the parsing.
// So small blocks are cut from large chunks and kept, once freed, on a list per size for
// the next request of that size, and larger blocks come from malloc on a list of their own.
// Everything goes when the pool does. Under AddressSanitizer the pool marks what gumbo may
// not touch (the unused rest of a chunk, a freed block, the rest of a size class), so that
// its reads and writes past a block or after freeing it are still caught.
class Allocations {
public:
    Allocations() = default;
    Allocations(const Allocations &) = delete;
    Allocations &operator=(const Allocations &) = delete;
    ~Allocations()
    {
        while (m_large.next != &m_large)
            std::free(unlink(m_large.next));
        for (const auto &[chunk, size] : m_chunks) {
            unpoison(chunk, size);
            std::free(chunk);
        }
    }

    static void *allocate(void *self, std::size_t size)
    {
        return static_cast<Allocations *>(self)->take(size);
    }

    static void release(void *self, void *memory)
    {
        if (memory)
            static_cast<Allocations *>(self)->giveBack(memory);
    }

private:
    // In front of every block: the size class, and for a block on a free list the next one.
    struct alignas(std::max_align_t) SmallHeader {
        SmallHeader *nextFree;
        std::size_t sizeClass;
    };
    // In front of a large block: its neighbours on the list of large blocks, then the same
    // last field as a small block, so that a block's kind can be read from just before it.
    struct alignas(std::max_align_t) LargeHeader {
        LargeHeader *prev;
        LargeHeader *next;
        std::size_t unused;
        std::size_t sizeClass; // kLarge
    };

    // Classes every 16 bytes up to 1 KiB (gumbo's nodes and attributes are a little over
    // 100 bytes, most of its strings far less), then 2, 4 and 8 KiB; larger blocks come from
    // malloc.
    static constexpr std::size_t kFineStep = 16;
    static constexpr std::size_t kFineClasses = 64;
    static constexpr std::size_t kClasses = kFineClasses + 3;
    static constexpr std::size_t kLarge = kClasses;
    // Chunks stay below the size for which malloc maps fresh pages from the system: taken
    // from its heap, they come back warm to the next parse instead of faulting page by page.
    static constexpr std::size_t kChunkSize = std::size_t(64) * 1024;

    static std::size_t classOfSize(std::size_t size)
    {
        if (size <= kFineStep * kFineClasses)
            return size == 0 ? 0 : (size - 1) / kFineStep;
        std::size_t sizeClass = kFineClasses;
        while (sizeClass < kClasses && bytesOfClass(sizeClass) < size)
            ++sizeClass;
        return sizeClass;
    }

    static std::size_t bytesOfClass(std::size_t sizeClass)
    {
        return sizeClass < kFineClasses ? (sizeClass + 1) * kFineStep
                                        : (kFineStep * kFineClasses) << (sizeClass - kFineClasses + 1);
    }

    static_assert(sizeof(SmallHeader) % alignof(std::max_align_t) == 0
                  && offsetof(SmallHeader, sizeClass) + sizeof(std::size_t) == sizeof(SmallHeader));
    static_assert(offsetof(LargeHeader, sizeClass) + sizeof(std::size_t) == sizeof(LargeHeader));

    static std::size_t &classOf(void *memory) { return static_cast<std::size_t *>(memory)[-1]; }

    void *take(std::size_t size)
    {
        const std::size_t sizeClass = classOfSize(size);
        void *memory;
        if (sizeClass == kLarge) {
            auto *block = static_cast<LargeHeader *>(std::malloc(sizeof(LargeHeader) + size));
            if (!block)
                std::abort(); // gumbo has no way to report a failed allocation
            block->prev = &m_large;
            block->next = m_large.next;
            m_large.next->prev = block;
            m_large.next = block;
            block->sizeClass = kLarge;
            memory = block + 1;
        } else if (SmallHeader *free = m_free[sizeClass]) {
            m_free[sizeClass] = free->nextFree;
            memory = free + 1;
        } else {
            const std::size_t bytes = sizeof(SmallHeader) + bytesOfClass(sizeClass);
            if (std::size_t(m_chunkEnd - m_chunkAt) < bytes) {
                const std::size_t chunkSize = kChunkSize;
                m_chunkAt = static_cast<char *>(std::malloc(chunkSize));
                if (!m_chunkAt)
                    std::abort();
                m_chunks.emplace_back(m_chunkAt, chunkSize);
                m_chunkEnd = m_chunkAt + chunkSize;
                poison(m_chunkAt, chunkSize);
            }
            auto *block = reinterpret_cast<SmallHeader *>(m_chunkAt);
            unpoison(block, sizeof(SmallHeader));
            m_chunkAt += bytes;
            block->sizeClass = sizeClass;
            memory = block + 1;
        }
        // Zeroed: parsing a fragment that holds a table, gumbo reads a field of its own that it
        // never set; this way it reads zero, not whatever the memory held before.
        unpoison(memory, size);
        std::memset(memory, 0, size);
        return memory;
    }

    void giveBack(void *memory)
    {
        const std::size_t sizeClass = classOf(memory);
        if (sizeClass == kLarge) {
            std::free(unlink(static_cast<LargeHeader *>(memory) - 1));
            return;
        }
        auto *block = static_cast<SmallHeader *>(memory) - 1;
        block->nextFree = m_free[sizeClass];
        m_free[sizeClass] = block;
        poison(memory, bytesOfClass(sizeClass));
    }

    static void poison([[maybe_unused]] void *memory, [[maybe_unused]] std::size_t size)
    {
#ifdef KELMOR_HTML_POOL_POISONING
        ASAN_POISON_MEMORY_REGION(memory, size);
#endif
    }

    static void unpoison([[maybe_unused]] void *memory, [[maybe_unused]] std::size_t size)
    {
#ifdef KELMOR_HTML_POOL_POISONING
        ASAN_UNPOISON_MEMORY_REGION(memory, size);
#endif
    }

    static LargeHeader *unlink(LargeHeader *block)
    {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        return block;
    }

    LargeHeader m_large{&m_large, &m_large, 0, kLarge};
    std::array<SmallHeader *, kClasses> m_free{};
    std::vector<std::pair<char *, std::size_t>> m_chunks; // with their sizes
    char *m_chunkAt = nullptr;
    char *m_chunkEnd = nullptr;
};

bool isTagNameEnd(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>';
}

QString elementName(const GumboElement &element)
{
    static const std::array<QString, GUMBO_TAG_LAST> known = [] {
        std::array<QString, GUMBO_TAG_LAST> names;
        for (int tag = 0; tag < GUMBO_TAG_UNKNOWN; ++tag)
            names[tag] = QString::fromLatin1(gumbo_normalized_tagname(GumboTag(tag)));
        return names;
    }();
    if (element.tag != GUMBO_TAG_UNKNOWN && element.tag != GUMBO_TAG_LAST)
        return known[element.tag];
    // A name gumbo does not know is only in the start tag's original text, which begins with
    // any "</>" just before it (the tokenizer emits nothing for those). The tokenizer ends the
    // name at HTML white space, "/" or ">" and lowers ASCII letters only.
    QByteArrayView original(element.original_tag.data, qsizetype(element.original_tag.length));
    while (original.startsWith("</>"))
        original = original.sliced(3);
    if (!original.startsWith('<'))
        return QString();
    original = original.sliced(1);
    qsizetype end = 0;
    while (end < original.size() && !isTagNameEnd(original[end]))
        ++end;
    QByteArray name = original.first(end).toByteArray();
    for (char &c : name) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return QString::fromUtf8(name);
}

QString attributeName(const GumboAttribute &attribute)
{
    const QString name = QString::fromUtf8(attribute.name);
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return u"xlink:" + name;
    case GUMBO_ATTR_NAMESPACE_XML:
        return u"xml:" + name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return name == u"xmlns" ? name : u"xmlns:" + name;
    case GUMBO_ATTR_NAMESPACE_NONE:
        break;
    }
    return name;
}

// A page uses a few attribute names, and short values (types, classes, field names), many
// times over: each is converted once and then shared.
class AttributeTexts {
public:
    QString nameOf(const GumboAttribute &attribute)
    {
        if (attribute.attr_namespace != GUMBO_ATTR_NAMESPACE_NONE)
            return attributeName(attribute);
        return shared(m_names, attribute.name, [&attribute] { return attributeName(attribute); });
    }

    QString valueOf(const GumboAttribute &attribute)
    {
        const std::string_view value(attribute.value);
        if (value.size() > kMaxSharedValue)
            return QString::fromUtf8(value.data(), qsizetype(value.size()));
        return shared(m_values, value, [value] { return QString::fromUtf8(value.data(), qsizetype(value.size())); });
    }

private:
    using Table = std::unordered_map<std::string_view, QString>;

    // Texts live in gumbo's tree, which outlives the tables. Past a bound a page with endless
    // different texts converts each again rather than growing a table.
    template <typename Convert>
    static QString shared(Table &table, std::string_view text, Convert &&convert)
    {
        if (const auto found = table.find(text); found != table.end())
            return found->second;
        QString converted = convert();
        if (table.size() < kMaxKnown)
            table.emplace(text, converted);
        return converted;
    }

    static constexpr std::size_t kMaxKnown = 256;
    static constexpr std::size_t kMaxSharedValue = 32;
    Table m_names;
    Table m_values;
};

Namespace namespaceOf(const GumboElement &element)
{
    switch (element.tag_namespace) {
    case GUMBO_NAMESPACE_SVG:
        return Namespace::Svg;
    case GUMBO_NAMESPACE_MATHML:
        return Namespace::MathMl;
    case GUMBO_NAMESPACE_HTML:
        break;
    }
    return Namespace::Html;
}

std::unique_ptr<Node> makeElement(Document &document, const GumboElement &element, AttributeTexts &texts)
{
    auto node = NodeAccess::makeNode(document, NodeType::Element);
    NodeAccess::setName(*node, elementName(element));
    NodeAccess::setNamespace(*node, namespaceOf(element));
    QList<Attribute> attributes;
    attributes.reserve(element.attributes.length);
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
        attributes.append({texts.nameOf(*attribute), texts.valueOf(*attribute)});
    }
    NodeAccess::setAttributes(*node, std::move(attributes));
    return node;
}

void appendText(Document &document, Node &parent, NodeType type, const char *text)
{
    // Adjacent text comes back as one node, as a second parse of the serialised tree gives it.
    if (type == NodeType::Text && !parent.children().empty() && parent.children().back()->isText()) {
        NodeAccess::data(*parent.children().back()) += QString::fromUtf8(text);
        return;
    }
    auto node = NodeAccess::makeNode(document, type);
    NodeAccess::data(*node) = QString::fromUtf8(text);
    NodeAccess::append(parent, std::move(node));
}

// Copies the nodes of `children` into `target` (at `depth` in our tree), level by level
// without recursion. An element that would lie deeper than kMaxTreeDepth goes beside the
// element at that depth, and its children after it.
void copyChildren(Document &document, const GumboVector &children, Node &target, int depth)
{
    struct Frame {
        const GumboVector *children;
        unsigned next;
        Node *target;
        int depth; // of target
    };
    AttributeTexts texts;
    std::vector<Frame> stack{{&children, 0, &target, depth}};
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.children->length) {
            stack.pop_back();
            continue;
        }
        const auto *node = static_cast<const GumboNode *>(frame.children->data[frame.next++]);
        Node &parent = *frame.target;
        switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            Node &element = NodeAccess::append(parent, makeElement(document, node->v.element, texts));
            if (frame.depth < kMaxTreeDepth - 1) {
                // Room for every child at once: adjacent text may join, never more come.
                NodeAccess::reserveChildren(element, node->v.element.children.length);
                stack.push_back({&node->v.element.children, 0, &element, frame.depth + 1});
            } else
                stack.push_back({&node->v.element.children, 0, &parent, frame.depth});
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            appendText(document, parent, NodeType::Text, node->v.text.text);
            break;
        case GUMBO_NODE_COMMENT:
            appendText(document, parent, NodeType::Comment, node->v.text.text);
            break;
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }
}

#ifdef KELMOR_HTML_ABORT_GUARD
// Where an abort of this thread goes while gumbo parses on it; null elsewhere. In static TLS,
// so that reading it in the handler never allocates (an abort from within malloc would
// otherwise hang instead of ending the program).
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf *t_abortLanding = nullptr;

// SIGABRT is handled once for the whole program: an abort on a thread inside a parse returns
// to that parse; any other goes to what handled it before (by default the end of the program,
// as abort() then goes on). glibc's abort() allows a handler that does not return.
class AbortGuard {
public:
    static void arm()
    {
        const std::lock_guard lock(s_mutex);
        struct sigaction current {};
        sigaction(SIGABRT, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &AbortGuard::onAbort)
            return;
        // First use, or someone has put a handler of their own since: ours goes in front.
        struct sigaction ours {};
        ours.sa_sigaction = &AbortGuard::onAbort;
        ours.sa_flags = SA_SIGINFO;
        sigemptyset(&ours.sa_mask);
        sigaction(SIGABRT, &ours, &s_previous);
    }

private:
    static void onAbort(int signal, siginfo_t *, void *)
    {
        if (sigjmp_buf *landing = t_abortLanding) {
            t_abortLanding = nullptr;
            siglongjmp(*landing, 1);
        }
        // Not a parse: the earlier handler takes the signal once this one returns (it is
        // blocked until then); with the default one, the program ends.
        sigaction(SIGABRT, &s_previous, nullptr);
        raise(signal);
    }

    static inline std::mutex s_mutex;
    static inline struct sigaction s_previous {};
};
#endif

// gumbo's parse of `utf8`, or null when one of its assertions failed.
const GumboOutput *parseOrGiveUp(const GumboOptions &options, const QByteArray &utf8)
{
#ifdef KELMOR_HTML_ABORT_GUARD
    AbortGuard::arm();
    sigjmp_buf landing;
    // The signal mask is kept, so SIGABRT (blocked while its handler ran) is open again.
    if (sigsetjmp(landing, 1) != 0)
        return nullptr;
    t_abortLanding = &landing;
    const GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), std::size_t(utf8.size()));
    t_abortLanding = nullptr;
    return output;
#else
    return gumbo_parse_with_options(&options, utf8.constData(), std::size_t(utf8.size()));
#endif
}

// The markup with every svg and math tag renamed to an element of no namespace ("x-svg"),
// so that nothing in it is foreign content.
QByteArray withoutForeignContent(const QByteArray &utf8)
{
    QByteArray out;
    out.reserve(utf8.size() + 64);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        out.append(utf8[i]);
        if (utf8[i] != '<')
            continue;
        qsizetype name = i + 1;
        if (name < utf8.size() && utf8[name] == '/') {
            out.append('/');
            ++name;
        }
        for (const QByteArrayView foreign : {QByteArrayView("svg"), QByteArrayView("math")}) {
            const qsizetype end = name + foreign.size();
            if (end < utf8.size() && QByteArrayView(utf8).sliced(name, foreign.size()).compare(foreign, Qt::CaseInsensitive) == 0
                && isTagNameEnd(utf8[end])) {
                out.append("x-");
                break;
            }
        }
        i = name - 1;
    }
    return out;
}

// The markup's text: everything between '<' and the next '>' left out.
QByteArray textOnly(const QByteArray &utf8)
{
    QByteArray out;
    out.reserve(utf8.size());
    bool inTag = false;
    for (const char c : utf8) {
        if (c == '<')
            inTag = true;
        else if (c == '>' && inTag)
            inTag = false;
        else if (!inTag)
            out.append(c);
    }
    return out;
}

std::unique_ptr<Document> parseWith(QStringView markup, bool fragment)
{
    QByteArray utf8 = markup.toUtf8();
    // Below <html> and <body>, or the fragment's stand-in <html>.
    if (std::optional<QByteArray> limited = detail::limitNesting(utf8, kMaxTreeDepth - 2))
        utf8 = std::move(*limited);
    Allocations allocations;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Allocations::allocate;
    options.deallocator = &Allocations::release;
    options.userdata = &allocations;
    options.max_errors = 0;
    if (fragment) {
        options.fragment_context = GUMBO_TAG_BODY;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    // What gumbo left of a parse it gave up stays in the pool until the pool goes. The tree
    // points into the markup it was parsed from, so `utf8` holds the last one tried.
    const GumboOutput *output = parseOrGiveUp(options, utf8);
    if (!output) {
        utf8 = withoutForeignContent(utf8);
        output = parseOrGiveUp(options, utf8);
    }
    if (!output) {
        utf8 = textOnly(utf8);
        output = gumbo_parse_with_options(&options, utf8.constData(), std::size_t(utf8.size()));
    }

    auto document = NodeAccess::makeDocument(fragment);
    if (fragment) {
        // The fragment's nodes hang below a stand-in <html> element.
        if (output->root->type == GUMBO_NODE_ELEMENT)
            copyChildren(*document, output->root->v.element.children, document->root(), 0);
    } else {
        const GumboDocument &parsed = output->document->v.document;
        if (parsed.has_doctype)
            NodeAccess::setDoctype(*document, QString::fromUtf8(parsed.name));
        copyChildren(*document, parsed.children, document->root(), 0);
    }
    return document;
}

} // namespace

std::unique_ptr<Document> parse(QStringView markup)
{
    return parseWith(markup, false);
}

std::unique_ptr<Document> parseFragment(QStringView markup)
{
    return parseWith(markup, true);
}

} // namespace kelmor::html
