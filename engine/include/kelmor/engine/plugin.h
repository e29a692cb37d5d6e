#pragma once

namespace kelmor::engine {

// The base of a native plug-in object. A plug-in hands itself to its registrar, which
// keeps it for the life of the engine.
class Plugin {
public:
    virtual ~Plugin();
};

} // namespace kelmor::engine
