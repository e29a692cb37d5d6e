#pragma once

#include <QFunctionPointer>
#include <QString>

#include <memory>

class QLibrary;

namespace kelmor::engine {

// A shared library of the program that is loaded only when first needed, so that what it
// pulls in (the keychain, Qt Multimedia) costs nothing until a feature asks for it. It
// lives beside the program ("lib<name>.so", "<name>.dll") and stays loaded once loaded.
// UI thread only.
class OnDemandModule {
public:
    explicit OnDemandModule(QString baseName);
    ~OnDemandModule();

    OnDemandModule(const OnDemandModule &) = delete;
    OnDemandModule &operator=(const OnDemandModule &) = delete;

    // Loads the library on the first call; the exported function of that name, or null
    // when the library or the function is missing (errorString() says why).
    QFunctionPointer resolve(const char *symbol);
    bool isLoaded() const;
    QString errorString() const { return m_error; }

    // Where the modules are looked up: the program's directory unless set (tests).
    static QString directory();

private:
    QString m_baseName;
    std::unique_ptr<QLibrary> m_library;
    QString m_error;
};

} // namespace kelmor::engine
