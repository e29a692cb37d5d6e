#pragma once

#include <QFunctionPointer>
#include <QString>

#include <future>
#include <memory>

class QLibrary;

namespace kelmor::engine {

// A shared library of the program that is loaded only when first needed, so that what it
// pulls in (the keychain, Qt Multimedia) costs nothing until a feature asks for it. It
// lives beside the program ("lib<name>.so", "<name>.dll") and stays loaded once loaded.
// UI thread only (loadAhead() hands the loading itself to a worker thread).
class OnDemandModule {
public:
    explicit OnDemandModule(QString baseName);
    ~OnDemandModule();

    OnDemandModule(const OnDemandModule &) = delete;
    OnDemandModule &operator=(const OnDemandModule &) = delete;

    // Loads the library on the first call; the exported function of that name, or null
    // when the library or the function is missing (errorString() says why).
    QFunctionPointer resolve(const char *symbol);
    // Starts loading the library on a worker thread, so that a later resolve() finds it
    // loaded (or waits for that load to end) instead of loading it then. Does nothing
    // once loading has begun.
    void loadAhead();
    bool isLoaded() const;
    QString errorString() const { return m_error; }

    // Where the modules are looked up: the program's directory unless set (tests).
    static QString directory();

private:
    QLibrary &library();
    void finishLoadingAhead();

    QString m_baseName;
    std::unique_ptr<QLibrary> m_library;
    std::future<void> m_loadingAhead;
    QString m_error;
};

} // namespace kelmor::engine
