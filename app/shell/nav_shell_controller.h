#pragma once

#include "core/navigation/nav_config_notifier.h"
#include "core/navigation/section_registry.h"
#include "features/tutorial/tutorial_notifier.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class ServerReachability;

// The state of the navigation shell (NavShell.qml) and everything it does, so that the
// view only draws and forwards gestures: the section on screen, the floating panel and
// its edit mode with the drop placeholders, the tutorial's coupling and the offline mark.
//
// The panel: openPanel() runs its animation forward (panelExpanded) and panelOpen holds
// while it is shown; closePanel() runs it back, and the view reports the end of that
// run with panelCloseFinished(), which clears panelOpen and edit mode.
class NavShellController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The navigation shell's controller is created by the main screen")
    Q_PROPERTY(QString currentId READ currentId NOTIFY currentIdChanged)
    Q_PROPERTY(QVariantList barItems READ barItems NOTIFY itemsChanged)
    Q_PROPERTY(QVariantList panelItems READ panelItems NOTIFY itemsChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY panelChanged)
    Q_PROPERTY(bool panelExpanded READ panelExpanded NOTIFY panelChanged)
    Q_PROPERTY(bool editMode READ editMode NOTIFY editModeChanged)
    Q_PROPERTY(int insertPlaceholderIndex READ insertPlaceholderIndex NOTIFY placeholdersChanged)
    Q_PROPERTY(int hoverTargetIndex READ hoverTargetIndex NOTIFY placeholdersChanged)
    Q_PROPERTY(bool tutorialVisible READ tutorialVisible NOTIFY tutorialChanged)
    Q_PROPERTY(int tutorialStep READ tutorialStep NOTIFY tutorialChanged)
    Q_PROPERTY(bool serverUnreachable READ serverUnreachable NOTIFY serverUnreachableChanged)
    // The keyboard's place in the bar and panel (one focus group): the row (0 bar, 1
    // panel) and the place in it; in edit mode the section picked up to be moved ("" for
    // none). While a panel section is carried to a bar with room, the bar's places are
    // its gaps (0 … number of items).
    Q_PROPERTY(int keyRow READ keyRow NOTIFY keyCursorChanged)
    Q_PROPERTY(int keyIndex READ keyIndex NOTIFY keyCursorChanged)
    Q_PROPERTY(QString keyGrabId READ keyGrabId NOTIFY keyCursorChanged)

public:
    // Reads the bar configuration, the tutorial, the start tab, the reachability mark and
    // the notification payload from `container`; the start section is fixed here.
    explicit NavShellController(state::ProviderContainer &container, QObject *parent = nullptr);
    ~NavShellController() override;

    QString currentId() const { return m_currentId; }
    QVariantList barItems() const;
    QVariantList panelItems() const;
    bool panelOpen() const { return m_panelOpen; }
    bool panelExpanded() const { return m_panelExpanded; }
    bool editMode() const { return m_editMode; }
    // -1 for none.
    int insertPlaceholderIndex() const { return m_insertPlaceholderIndex.value_or(-1); }
    int hoverTargetIndex() const { return m_hoverTargetIndex.value_or(-1); }
    bool tutorialVisible() const { return tutorialState().visible; }
    int tutorialStep() const { return int(tutorialState().step); }
    bool serverUnreachable() const;

    // Shows a section and closes the panel; the click sounds only for another section.
    // Ignored while the tutorial shows.
    Q_INVOKABLE void selectItem(const QString &id);
    Q_INVOKABLE void openPanel();
    // Not while the tutorial shows.
    Q_INVOKABLE void closePanel();
    // The view's closing animation has come to rest at 0.
    Q_INVOKABLE void panelCloseFinished();
    // A long press on a bar item or a chip: edit mode, with the panel open.
    Q_INVOKABLE void activateEditMode();
    Q_INVOKABLE void skipTutorial();
    Q_INVOKABLE void finishTutorial();

    // Edit mode's drag and drop. `x` is the pointer's position on the bar's item row,
    // `rowWidth` the row's width.
    Q_INVOKABLE void dragStarted();
    Q_INVOKABLE void dragEnded();
    Q_INVOKABLE void hoverBar(const QString &id, double x, double rowWidth);
    Q_INVOKABLE void leaveBar();
    Q_INVOKABLE void dropOnBar(const QString &id, double x, double rowWidth);
    // On the panel outside any chip.
    Q_INVOKABLE void dropOnPanel(const QString &id);
    Q_INVOKABLE void dropOnChip(const QString &id, int chipIndex);

    // The keyboard (nav_shell_keys.cpp). The bar and the panel are one focus group:
    // entering it puts the keyboard on the section on screen. Left and Right move along
    // the row, Home and End to its ends, Up from the bar opens the panel and goes into it,
    // Down goes back to the bar (and from the bar closes the panel). Enter or Space opens
    // the section; in edit mode the first press picks the section up, the arrows carry it
    // and the second press puts it down there (Escape puts it back). The context-menu key
    // or Shift+F10 starts edit mode. Answers whether the key was used.
    enum KeyRow { barRow = 0, panelRow = 1 };
    Q_ENUM(KeyRow)
    int keyRow() const { return m_keyRow; }
    int keyIndex() const { return m_keyIndex; }
    QString keyGrabId() const { return m_keyGrab; }
    Q_INVOKABLE void enterKeyboard();
    Q_INVOKABLE bool handleKey(int key, int modifiers);
    // Whether `key` is one the group takes before the window's shortcuts (Escape while a
    // section is carried).
    Q_INVOKABLE bool overridesShortcut(int key) const;
    // The shortcuts: the n-th section (1-based) of the bar followed by the panel, and the
    // section `step` places after the one on screen in that order, round the end.
    Q_INVOKABLE void selectNumber(int n);
    Q_INVOKABLE void selectNeighbour(int step);

    // How the section is shown (SectionRegistry::screenFor).
    SectionEntry screenForId(const QString &id) const;
    // Builds the section's page inside `frame`, with its controller when it has one; the
    // controller goes with the page (SectionRegistry::createPage). Null when it cannot
    // be built.
    Q_INVOKABLE QQuickItem *createSectionPage(const QString &id, QQuickItem *frame);

    // The view is up: once its first frame is out, the tutorial is checked.
    Q_INVOKABLE void viewShown(QQuickItem *view);
    // Checks the tutorial for the signed-in student (does nothing once it has run).
    QCoro::Task<> maybeShowTutorial();

    const NavConfigState &config() const;

Q_SIGNALS:
    void currentIdChanged();
    void itemsChanged();
    void panelChanged();
    void editModeChanged();
    void placeholdersChanged();
    void tutorialChanged();
    void serverUnreachableChanged();
    void keyCursorChanged();
    // The tutorial started: the panel's animation jumps back to 0.
    void panelReset();
    // A section change asked the click player for its sound.
    void clickPlayed();

private:
    struct BarTarget {
        int from = -1;          // the section's place on the bar, or -1
        bool inserting = false; // it would go into a gap
        int zones = 0;
        int zone = 0;
    };
    BarTarget barTargetAt(const QString &id, double x, double rowWidth) const;
    void onTutorialChanged(const TutorialState &previous, const TutorialState &current);
    void onConfigChanged();
    void onPayload(const std::optional<QString> &payload);
    std::shared_ptr<TutorialNotifier> tutorial();
    TutorialState tutorialState() const;
    void attachTutorial(std::shared_ptr<TutorialNotifier> notifier);
    void onProviderDisposed(const QString &name);
    void exitTutorialEditing();
    void setPanel(bool open, bool expanded);
    void setEditMode(bool on);
    void setPlaceholders(std::optional<int> insert, std::optional<int> hover);
    QVariantList itemsOf(const QStringList &ids) const;
    QStringList sectionOrder() const;
    int keyRowLength(int row) const;
    bool carryingToBarGap() const;
    void setKeyCursor(int row, int index);
    void moveKeyCursor(int step);
    void putKeyCursorOn(const QString &id);
    void keyActivate();
    void keyDrop();
    void showCarryTarget();
    void fitKeyCursor();

    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<NavConfigNotifier> m_config;
    std::shared_ptr<TutorialNotifier> m_tutorial;
    std::shared_ptr<ServerReachability> m_reachability;
    std::shared_ptr<SectionRegistry> m_sections;
    QString m_currentId;
    bool m_panelOpen = false;
    bool m_panelExpanded = false;
    bool m_editMode = false;
    std::optional<int> m_insertPlaceholderIndex;
    std::optional<int> m_hoverTargetIndex;
    bool m_viewShown = false;
    int m_keyRow = barRow;
    int m_keyIndex = 0;
    QString m_keyGrab;
};

} // namespace kelmor
