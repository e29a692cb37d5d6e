// The loader of the program's modules (OnDemandModule) over real libraries beside the tests:
// a module is used only when it states the interface version the program was built with.

#include <kelmor/engine/crypto.h>
#include <kelmor/engine/on_demand_module.h>
#include <kelmor/engine/pdf.h>

#include <gtest/gtest.h>

using namespace kelmor::engine;

namespace {

// A module of another interface version or stating none (a stale library beside the
// program: an old build, a partial upgrade) is refused as if it were missing, with the
// reason; the program's own modules state the versions it was built with.
TEST(OnDemandModuleTest, OnlyAModuleOfTheProgramsInterfaceIsUsed)
{
    const struct {
        const char *name;
        QString module;
        std::uint64_t needed;
        const char *symbol;
        bool used;
        QString reason; // in errorString() when refused
    } cases[] = {
        {"the same version", QStringLiteral("kelmor_test_module"), 7, "kelmor_test_module_answer", true, {}},
        {"another version", QStringLiteral("kelmor_test_module"), 8, "kelmor_test_module_answer", false,
         QStringLiteral("has interface version 7 (a module of another build); the program needs 8")},
        {"no version", QStringLiteral("kelmor_test_module_unversioned"), 7, "kelmor_test_module_answer", false,
         QStringLiteral("states no interface version")},
        {"no module", QStringLiteral("kelmor_test_module_absent"), 7, "kelmor_test_module_answer", false, {}},
        {"the crypto module", QStringLiteral("kelmor_crypto"), crypto::kModuleInterface, "kelmor_crypto_gcm_seal",
         true, {}},
        {"the crypto module of another build", QStringLiteral("kelmor_crypto"), crypto::kModuleInterface + 1,
         "kelmor_crypto_gcm_seal", false, QStringLiteral("has interface version")},
        {"the PDF module", QStringLiteral("kelmor_pdf"), pdf::kModuleInterface, pdf::kOpenDocument, true, {}},
        {"the PDF module of another build", QStringLiteral("kelmor_pdf"), pdf::kModuleInterface + 1,
         pdf::kOpenDocument, false, QStringLiteral("has interface version")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OnDemandModule module(c.module, c.needed);
        const QFunctionPointer function = module.resolve(c.symbol);
        EXPECT_EQ(function != nullptr, c.used) << module.errorString().toStdString();
        EXPECT_EQ(module.isLoaded(), c.used);
        EXPECT_EQ(module.errorString().isEmpty(), c.used) << "a refusal says why";
        EXPECT_TRUE(module.errorString().contains(c.reason)) << module.errorString().toStdString();
        if (c.used && c.module == u"kelmor_test_module") {
            EXPECT_EQ(reinterpret_cast<int (*)()>(function)(), 42);
        }
        EXPECT_EQ(module.resolve(c.symbol) != nullptr, c.used) << "the same answer on every call";
    }
    EXPECT_TRUE(crypto::available());
    EXPECT_TRUE(pdf::available());
}

} // namespace
