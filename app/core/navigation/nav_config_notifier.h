#pragma once

#include "core/state/provider_container.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace kelmor {

class Preferences;

namespace nav_config_keys {
inline constexpr QLatin1String kBarItems{"nav_bar_items"};
inline constexpr QLatin1String kPanelItems{"nav_panel_items"};
} // namespace nav_config_keys

// Which sections sit on the bottom bar (left to right) and which in the floating panel
// (reading order). Every state built from the store or changed by NavConfigNotifier
// holds each of the 12 sections exactly once, with 1 to 5 of them on the bar.
struct NavConfigState {
    QStringList barItemIds;
    QStringList panelItemIds;

    static constexpr int kMaxBarItems = 5;

    static NavConfigState defaults();
    NavConfigState copyWith(std::optional<QStringList> bar, std::optional<QStringList> panel = std::nullopt) const;
    bool operator==(const NavConfigState &) const = default;
};

// The bar configuration of the installation (shared by all accounts, kept across logout).
// The changes are synchronous: each publishes the new state at once and then stores both
// lists in the preferences without waiting. A change that leaves the configuration as it
// was publishes and stores nothing.
class NavConfigNotifier : public QObject {
    Q_OBJECT
public:
    // `prefs` may be null (the preferences are not open): the defaults, and nothing stored.
    explicit NavConfigNotifier(std::shared_ptr<Preferences> prefs, QObject *parent = nullptr);
    ~NavConfigNotifier() override;

    // The stored configuration, repaired: unknown and repeated ids are dropped, bar ids
    // beyond the fifth lead the panel, missing sections are appended to the panel; a
    // missing or malformed value, or a bar without a valid id, gives the defaults.
    // Nothing is written back.
    static NavConfigState build(const Preferences *prefs);

    const NavConfigState &state() const { return m_state; }

    // Sends a bar section to the end of the panel; the last bar section stays.
    void moveToPanel(const QString &id);
    // Puts a section on the bar at `index`; on a full bar it takes the place of the
    // section there (of the last one for an index past the end), which goes to the front
    // of the panel.
    void moveToBar(const QString &id, int index);
    void reorderBar(int from, int to);
    void reorderPanel(int from, int to);

Q_SIGNALS:
    void stateChanged();

private:
    void publish(NavConfigState next);
    void persist();

    std::shared_ptr<Preferences> m_prefs;
    NavConfigState m_state;
};

// Created on first use and kept for the whole run; logout does not reset it.
extern const state::Provider<NavConfigNotifier> navConfigProvider;

} // namespace kelmor
