#pragma once

#include <QByteArray>
#include <QFunctionPointer>
#include <QString>

#include <cstdint>
#include <memory>

class QLibrary;

namespace kelmor::engine {

// A shared library of the program that is loaded only when first needed, so that what it
// pulls in (the keychain, Qt Multimedia) costs nothing until a feature asks for it. It
// lives beside the program ("lib<name>.so", "<name>.dll") and stays loaded once loaded.
// Each module states the version of the interface it was built with through its export
// "<name>_interface" (`std::uint64_t <name>_interface()`, the constant of its interface's
// header, raised whenever the functions, tables or classes it hands out change): a module
// that states another version or none (a stale library beside the program, from an old
// build or a partial upgrade) is refused as if it were missing, so nothing calls through
// a table or class of another layout. UI thread only.
class OnDemandModule {
public:
    OnDemandModule(QString baseName, std::uint64_t interfaceVersion);
    ~OnDemandModule();

    OnDemandModule(const OnDemandModule &) = delete;
    OnDemandModule &operator=(const OnDemandModule &) = delete;

    // Loads the library on the first call; the exported function of that name, or null
    // when the library or the function is missing or the library was refused
    // (errorString() says why).
    QFunctionPointer resolve(const char *symbol);
    bool isLoaded() const;
    QString errorString() const { return m_error; }

    // Where the modules are looked up: the program's directory unless set (tests).
    static QString directory();

    // The export through which the module `baseName` states its interface version.
    static QByteArray interfaceSymbol(const QString &baseName);

private:
    // Why the loaded library cannot be used (another interface version, or none); empty
    // when it can.
    QString refusal() const;

    QString m_baseName;
    std::uint64_t m_interfaceVersion;
    std::unique_ptr<QLibrary> m_library;
    bool m_refused = false;
    QString m_error;
};

} // namespace kelmor::engine
