/*
 * Opens PDF documents and creates writers of JPEG pages through two factories in the kelmor_pdf
 * module, loaded on first use. The factories return raw pointers, which are put into unique
 * pointers at once, so the caller owns the object. A missing module shows as a null result.
 */
#include "kelmor/engine/pdf.h"

#include "kelmor/engine/on_demand_module.h"

namespace kelmor::engine::pdf {

namespace {

using OpenFunction = Document *(*)(const QString &);
using WriterFunction = JpegPagesWriter *(*)();

struct Functions {
    OpenFunction open = nullptr;
    WriterFunction writer = nullptr;
};

// Loaded once, whichever thread asks first (a function-local static is made once).
const Functions &functions()
{
    static const Functions loaded = []() {
        // Static, because the two pointers kept below lead into this library.
        static OnDemandModule module(QStringLiteral("kelmor_pdf"), kModuleInterface);
        Functions f;
        f.open = reinterpret_cast<OpenFunction>(module.resolve(kOpenDocument));
        f.writer = reinterpret_cast<WriterFunction>(module.resolve(kCreateJpegPagesWriter));
        // Both factories or neither: a module with just one counts as missing.
        return f.open && f.writer ? f : Functions{};
    }();
    return loaded;
}

} // namespace

Document::~Document() = default;
JpegPagesWriter::~JpegPagesWriter() = default;

bool available()
{
    // One pointer is enough to test, since the two are set together.
    return functions().open != nullptr;
}

std::unique_ptr<Document> open(const QString &path)
{
    const OpenFunction f = functions().open;
    // Null also when the factory itself returns null, so a true available() does not promise a
    // document.
    return std::unique_ptr<Document>(f ? f(path) : nullptr);
}

std::unique_ptr<JpegPagesWriter> createJpegPagesWriter()
{
    const WriterFunction f = functions().writer;
    return std::unique_ptr<JpegPagesWriter>(f ? f() : nullptr);
}

} // namespace kelmor::engine::pdf
