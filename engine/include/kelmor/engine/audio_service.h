#pragma once

#include <QUrl>

namespace kelmor::engine {

// Short interface sounds.
class AudioService {
public:
    virtual ~AudioService();
    // False when this build or machine cannot play sound; play() then does nothing.
    virtual bool isAvailable() const = 0;
    virtual void play(const QUrl &source, qreal volume = 1.0) = 0;
    virtual void stop() = 0;
};

} // namespace kelmor::engine
