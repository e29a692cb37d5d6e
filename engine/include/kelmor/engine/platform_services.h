#pragma once

#include <QString>

#include <map>
#include <memory>
#include <typeindex>

namespace kelmor::engine {

// The platform facilities that native plug-ins hand to the engine (window management,
// tray, secure storage, audio, URL opening, screen information, disk space ...). The
// application module obtains every platform facility here, so a test host can register
// fakes. One instance per interface type; a later registration replaces an earlier one.
class PlatformServiceRegistry {
public:
    template <typename Interface>
    void add(std::shared_ptr<Interface> service)
    {
        m_services[std::type_index(typeid(Interface))] = std::move(service);
    }

    template <typename Interface>
    std::shared_ptr<Interface> get() const
    {
        const auto it = m_services.find(std::type_index(typeid(Interface)));
        if (it == m_services.end())
            return nullptr;
        return std::static_pointer_cast<Interface>(it->second);
    }

    template <typename Interface>
    bool has() const
    {
        return m_services.count(std::type_index(typeid(Interface))) != 0;
    }

    void clear();

private:
    std::map<std::type_index, std::shared_ptr<void>> m_services;
};

} // namespace kelmor::engine
