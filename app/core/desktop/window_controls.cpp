/*
 * Passes window requests on to a shared WindowService. Without a service each request does
 * nothing, so the object can be used where there is no native window to control.
 */
#include "core/desktop/window_controls.h"

#include <kelmor/engine/window_service.h>

namespace kelmor {

WindowControls::WindowControls(std::shared_ptr<engine::WindowService> window, QObject *parent)
    : QObject(parent)
    , m_window(std::move(window))
{
}

WindowControls::~WindowControls() = default;

void WindowControls::minimize()
{
    if (m_window)
        m_window->minimize();
}

void WindowControls::toggleMaximized()
{
    if (!m_window)
        return;
    if (m_window->isMaximized())
        m_window->unmaximize();
    else
        m_window->maximize();
}

void WindowControls::startDragging()
{
    if (m_window)
        m_window->startDragging();
}

void WindowControls::startResizing(int edges)
{
    // `edges` holds Qt::Edge bits: 3, for example, is the top edge (1) with the left edge (2), a
    // corner.
    if (m_window)
        m_window->startResizing(Qt::Edges(edges));
}

void WindowControls::requestClose()
{
    if (m_window)
        m_window->requestClose();
}

} // namespace kelmor
