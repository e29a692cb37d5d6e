#pragma once

namespace kelmor::host::platform {

// When the host window shows itself and when it comes to the front: it waits hidden for
// the engine's first frame; an activation from a second start that arrives before that
// frame is remembered and wins over the start-hidden switch at the first frame; after
// the first frame every activation brings the window to the front at once.
class ActivationGate {
public:
    enum class Action { None, Show, BringToFront };

    Action firstFrame(bool startHidden)
    {
        if (m_firstFrameShown)
            return Action::None;
        m_firstFrameShown = true;
        if (m_activationPending)
            return Action::BringToFront;
        return startHidden ? Action::None : Action::Show;
    }

    Action activation()
    {
        m_activationPending = true; // never cleared once set
        return m_firstFrameShown ? Action::BringToFront : Action::None;
    }

    bool firstFrameShown() const { return m_firstFrameShown; }
    bool activationPending() const { return m_activationPending; }

private:
    bool m_firstFrameShown = false;
    bool m_activationPending = false;
};

} // namespace kelmor::host::platform
