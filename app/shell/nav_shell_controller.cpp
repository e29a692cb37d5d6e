/*
 * Holds what the navigation shell shows: the current section, the panel, edit mode, drop
 * placeholders, the keyboard cursor and the tutorial's step. Pointer and key actions go through a
 * few setters that signal only real changes. The order of sections belongs to the
 * NavConfigNotifier: drops ask it to move a section, and its stateChanged leads back to
 * onConfigChanged, which refreshes the items and refits the cursor. Closing the panel takes two
 * calls, closePanel to start it and panelCloseFinished to end it. A visible tutorial blocks
 * selecting and closing, and advances as the user opens the panel, enters edit mode and changes
 * the layout.
 */
#include "shell/nav_shell_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "shell/nav_geometry.h"
#include "core/navigation/nav_items.h"
#include "core/network/server_reachability.h"
#include "core/state/notification_payload.h"
#include "features/audio/robco_audio_player.h"
#include "features/settings/settings_notifier.h"

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace kelmor {

namespace {

const QString kTimetable = QStringLiteral("timetable");
const QString kProfile = QStringLiteral("profile");

// The start tab when it names a section, else the leftmost bar section, else "profile".
QString startSection(const std::optional<QString> &startTab, const NavConfigState &config)
{
    // A stored id that no longer names a section is passed over, not kept as a current section
    // without a page.
    if (startTab && findNavItemById(*startTab))
        return *startTab;
    return config.barItemIds.isEmpty() ? kProfile : config.barItemIds.first();
}

} // namespace

NavShellController::NavShellController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_config(container.read(navConfigProvider))
    , m_reachability(container.read(serverReachabilityProvider))
    , m_sections(container.read(sectionRegistryProvider))
{
    // Set directly, without a signal, since nobody can be connected to this object yet.
    m_currentId = startSection(container.read(settingsProvider)->state().startTabId, m_config->state());

    connect(m_config.get(), &NavConfigNotifier::stateChanged, this, &NavShellController::onConfigChanged);
    connect(m_reachability.get(), &ServerReachability::unreachableChanged, this,
            &NavShellController::serverUnreachableChanged);
    const std::shared_ptr<NotificationPayloadHolder> payload = container.read(notificationPayloadProvider);
    connect(payload.get(), &NotificationPayloadHolder::changed, this, &NavShellController::onPayload);
    connect(&container, &state::ProviderContainer::disposed, this, &NavShellController::onProviderDisposed);
    // Comes after the config is in place: a tutorial that is already showing counts as a change
    // from hidden, so onTutorialChanged may run right here.
    attachTutorial(container.read(tutorialProvider));
}

NavShellController::~NavShellController() = default;

const NavConfigState &NavShellController::config() const { return m_config->state(); }

// Keeps the order of the ids and leaves out those without a navigation item.
QVariantList NavShellController::itemsOf(const QStringList &ids) const
{
    QVariantList items;
    for (const QString &id : ids)
        if (const std::optional<NavItem> item = findNavItemById(id))
            items << item->toVariantMap();
    return items;
}

QVariantList NavShellController::barItems() const { return itemsOf(config().barItemIds); }

QVariantList NavShellController::panelItems() const { return itemsOf(config().panelItemIds); }

bool NavShellController::serverUnreachable() const { return m_reachability->unreachable(); }

// --- Tutorial ---------------------------------------------------------------------------

void NavShellController::attachTutorial(std::shared_ptr<TutorialNotifier> notifier)
{
    // Read before the swap, because tutorialState() answers from m_tutorial. Comparing the old and
    // new states lets a replaced notifier cause a signal only when the visible state differs.
    const TutorialState previous = tutorialState();
    // Cuts every connection from the old notifier to this object, so a late change of it cannot be
    // taken for the new one's.
    if (m_tutorial)
        disconnect(m_tutorial.get(), nullptr, this, nullptr);
    m_tutorial = std::move(notifier);
    if (m_tutorial)
        connect(m_tutorial.get(), &TutorialNotifier::stateChanged, this, &NavShellController::onTutorialChanged);
    if (previous != tutorialState())
        onTutorialChanged(previous, tutorialState());
}

// Attaches again on demand after a disposal. A caller that gets here before the queued call in
// onProviderDisposed does the attaching, and the queued call then finds it done.
std::shared_ptr<TutorialNotifier> NavShellController::tutorial()
{
    if (!m_tutorial && m_container)
        attachTutorial(m_container->read(tutorialProvider));
    return m_tutorial;
}

// Without a notifier the tutorial counts as hidden, so callers need no null check. It follows that
// a visible state implies m_tutorial is set.
TutorialState NavShellController::tutorialState() const
{
    return m_tutorial ? m_tutorial->state() : TutorialState::hidden();
}

// The container reports every disposed provider by name; only the tutorial's matters here. Letting
// go of a visible tutorial makes the state hidden, which the views learn through tutorialChanged.
void NavShellController::onProviderDisposed(const QString &name)
{
    if (name != tutorialProvider.name)
        return;
    // Logout reset the tutorial: let go of the old notifier now and watch the new one
    // once the container has finished what it is doing.
    attachTutorial(nullptr);
    QPointer<NavShellController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self]() {
            if (self)
                self->tutorial();
        },
        Qt::QueuedConnection);
}

// The reset runs only when the tutorial appears, not when a tutorial already visible comes to the
// swipe step again.
void NavShellController::onTutorialChanged(const TutorialState &previous, const TutorialState &current)
{
    if (current.isVisibleAt(TutorialStep::swipe) && !previous.visible) {
        // The tutorial starts from a closed panel.
        setPanel(false, false);
        setEditMode(false);
        // Must come last. Closing the panel refits the key cursor, which can set a placeholder
        // while a section is still carried, and setEditMode drops the carried section without
        // clearing that placeholder.
        setPlaceholders(std::nullopt, std::nullopt);
        Q_EMIT panelReset();
    }
    Q_EMIT tutorialChanged();
}

QCoro::Task<> NavShellController::maybeShowTutorial()
{
    if (!m_container)
        co_return;
    const std::optional<qint64> studentId = m_container->read(authManagerNotifierProvider)->state().studentId;
    // The coroutine's frame holds this shared pointer, so the notifier outlives the wait below
    // even if its provider is disposed meanwhile.
    const std::shared_ptr<TutorialNotifier> notifier = tutorial();
    if (!notifier)
        co_return;
    QCoro::Task<> checking = notifier->checkTutorial(studentId);
    co_await std::move(checking);
}

// Asks for the tutorial check once in this object's life; later calls and a null view do nothing.
void NavShellController::viewShown(QQuickItem *view)
{
    if (!view || m_viewShown)
        return;
    m_viewShown = true;
    QPointer<NavShellController> self(this);
    // The check runs a frame or more later, so it looks at the guarded pointer first.
    const auto check = [self]() {
        if (self)
            async::fireAndForget(self->maybeShowTutorial(), QStringLiteral("maybeShowTutorial"));
    };
    if (QQuickWindow *window = view->window()) {
        async::afterNextFrame(window, this, check);
        return;
    }
    // Not in a window yet: wait for it, then for its next frame.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(view, &QQuickItem::windowChanged, this, [this, check, connection](QQuickWindow *window) {
        // windowChanged also reports leaving a window, with null; keep waiting then.
        if (!window)
            return;
        // One window is enough, so the connection ends itself. It sits behind a shared pointer
        // because the lambda is made before connect returns the handle it needs.
        disconnect(*connection);
        async::afterNextFrame(window, this, check);
    });
}

void NavShellController::skipTutorial()
{
    if (const std::shared_ptr<TutorialNotifier> notifier = tutorial())
        async::fireAndForget(notifier->skipTutorial(), QStringLiteral("skipTutorial"));
    // After the skip, not before: closePanel refuses while the tutorial is visible, and the panel
    // would stay open.
    exitTutorialEditing();
}

void NavShellController::finishTutorial()
{
    // The same as skipping: hidden at once, then out of edit mode with the panel closing.
    skipTutorial();
}

void NavShellController::exitTutorialEditing()
{
    setEditMode(false);
    setPlaceholders(std::nullopt, std::nullopt);
    closePanel();
}

// --- Sections and panel -------------------------------------------------------------------

void NavShellController::selectItem(const QString &id)
{
    // During the tutorial neither a click, a shortcut nor a payload may change the section.
    if (tutorialVisible())
        return;
    // Choosing the current section again makes no sound and no signal, but still closes the panel.
    if (id != m_currentId) {
        if (m_container)
            m_container->read(robcoAudioProvider)->playClack();
        Q_EMIT clickPlayed();
        m_currentId = id;
        Q_EMIT currentIdChanged();
    }
    closePanel();
}

// The guard lets the swipe step through even with the panel open, as the tutorial would otherwise
// wait for ever at that step. Outside it a panel still sliding shut counts as open, and the call
// is ignored until panelCloseFinished.
void NavShellController::openPanel()
{
    const bool tutorialSwipe = tutorialState().isVisibleAt(TutorialStep::swipe);
    if (m_panelOpen && !tutorialSwipe)
        return;
    setPanel(true, true);
    if (tutorialSwipe)
        tutorial()->moveToLongPressStep();
}

void NavShellController::closePanel()
{
    if (tutorialVisible() || !m_panelOpen)
        return;
    // Open but no longer expanded means on its way shut. The panel counts as open until
    // panelCloseFinished, so its row stays reachable during the motion.
    setPanel(true, false);
}

// Ends what closePanel began. A call that comes when the panel is already closed, or has been
// expanded again, changes nothing. Edit mode ends with the panel.
void NavShellController::panelCloseFinished()
{
    if (!m_panelOpen || m_panelExpanded)
        return;
    setPanel(false, false);
    setEditMode(false);
}

// Opens a closed panel too, since sections are moved between the panel and the bar. The tutorial
// advances only from its long-press step, so repeating the call later does not move it again.
void NavShellController::activateEditMode()
{
    setEditMode(true);
    if (!m_panelOpen)
        setPanel(true, true);
    if (tutorialState().isVisibleAt(TutorialStep::longPress))
        tutorial()->moveToDragStep();
}

// The two flags make three states: closed (false, false), open (true, true) and closing (true,
// false). Both are stored before the one signal, so a listener never sees a mixed pair.
void NavShellController::setPanel(bool open, bool expanded)
{
    if (open == m_panelOpen && expanded == m_panelExpanded)
        return;
    m_panelOpen = open;
    m_panelExpanded = expanded;
    Q_EMIT panelChanged();
    if (!open)
        fitKeyCursor(); // the keyboard leaves a closed panel for the bar
}

void NavShellController::setEditMode(bool on)
{
    if (on == m_editMode)
        return;
    m_editMode = on;
    Q_EMIT editModeChanged();
    // Leaving edit mode puts a carried section back by forgetting it; the layout was not touched
    // by picking it up. The grab is cleared before the refit because it can add a gap to the bar's
    // length: with three sections, index 3 is valid while carrying and becomes 2 afterwards.
    if (!on && !m_keyGrab.isEmpty()) {
        m_keyGrab.clear();
        Q_EMIT keyCursorChanged();
        fitKeyCursor();
    }
}

// Callers set at most one of the two: insert is a gap between sections, hover an existing section
// to replace or change places with. Both empty means no mark.
void NavShellController::setPlaceholders(std::optional<int> insert, std::optional<int> hover)
{
    if (insert == m_insertPlaceholderIndex && hover == m_hoverTargetIndex)
        return;
    m_insertPlaceholderIndex = insert;
    m_hoverTargetIndex = hover;
    Q_EMIT placeholdersChanged();
}

void NavShellController::onConfigChanged()
{
    Q_EMIT itemsChanged();
    // The lists may have become shorter, which would leave the cursor past the end.
    fitKeyCursor();
    // The first change made during the tutorial's last step completes it.
    if (tutorialState().isVisibleAt(TutorialStep::drag))
        finishTutorial();
}

void NavShellController::onPayload(const std::optional<QString> &payload)
{
    // An empty payload never matches. With the timetable already current nothing is called, so an
    // open panel stays open.
    if (payload == QString::fromUtf16(payloads::timetableToday) && m_currentId != kTimetable)
        selectItem(kTimetable);
}

// --- Drag and drop --------------------------------------------------------------------------

void NavShellController::dragStarted() { setPlaceholders(std::nullopt, std::nullopt); }

// Cleared at both ends of a drag, so one that ends away from the bar leaves no mark behind.
void NavShellController::dragEnded() { setPlaceholders(std::nullopt, std::nullopt); }

NavShellController::BarTarget NavShellController::barTargetAt(const QString &id, double x, double rowWidth) const
{
    // A section from the panel goes into a gap while the bar has room; otherwise the zones
    // are the bar's items: the one it replaces, or the place a bar section moves to.
    const QStringList &bar = config().barItemIds;
    const int n = int(bar.size());
    BarTarget target;
    // -1 for a section that is not on the bar, which dropOnBar uses to choose between adding and
    // reordering.
    target.from = int(bar.indexOf(id));
    target.inserting = target.from < 0 && n < NavConfigState::kMaxBarItems;
    // With three sections on a bar with room, a section from the panel sees four zones: x 250 on a
    // row 400 wide is gap 2. One of the three being moved sees three zones, and the same x is
    // section 1.
    target.zones = target.inserting ? n + 1 : n;
    target.zone = nav_geometry::dragZoneIndex(x, rowWidth, target.zones);
    return target;
}

void NavShellController::hoverBar(const QString &id, double x, double rowWidth)
{
    if (!m_editMode)
        return;
    const BarTarget target = barTargetAt(id, x, rowWidth);
    if (target.inserting)
        setPlaceholders(target.zone, std::nullopt);
    else if (target.zones > 0)
        setPlaceholders(std::nullopt, target.zone);
}

void NavShellController::leaveBar() { setPlaceholders(std::nullopt, std::nullopt); }

void NavShellController::dropOnBar(const QString &id, double x, double rowWidth)
{
    if (!m_editMode)
        return;
    // The same calculation as in hoverBar, so the section lands where the mark was.
    const BarTarget target = barTargetAt(id, x, rowWidth);
    setPlaceholders(std::nullopt, std::nullopt);
    // The zone is a gap while the bar has room, else the index of the section to be replaced.
    if (target.from < 0)
        m_config->moveToBar(id, target.zone);
    else
        m_config->reorderBar(target.from, target.zone);
}

// A section already in the panel keeps its place; only a drop on a chip reorders the panel.
void NavShellController::dropOnPanel(const QString &id)
{
    if (!m_editMode || config().panelItemIds.contains(id))
        return;
    m_config->moveToPanel(id);
}

// A panel section is simply reordered. One from the bar first moves to the panel and is then
// brought to the chip's index from wherever it landed: landing at 4 for chip 1 gives
// reorderPanel(4, 1). An index outside the panel, or the section's own chip, is ignored.
void NavShellController::dropOnChip(const QString &id, int chipIndex)
{
    if (!m_editMode)
        return;
    const QStringList &panel = config().panelItemIds;
    if (chipIndex < 0 || chipIndex >= panel.size() || panel.at(chipIndex) == id)
        return;
    const int from = int(panel.indexOf(id));
    if (from >= 0) {
        m_config->reorderPanel(from, chipIndex);
        return;
    }
    m_config->moveToPanel(id);
    // Looked up afresh, since the move has changed the list; -1 means the section did not get into
    // the panel and there is nothing to reorder.
    const int landed = int(config().panelItemIds.indexOf(id));
    if (landed >= 0 && landed != chipIndex)
        m_config->reorderPanel(landed, chipIndex);
}

SectionEntry NavShellController::screenForId(const QString &id) const
{
    return m_sections->screenFor(id);
}

QQuickItem *NavShellController::createSectionPage(const QString &id, QQuickItem *frame)
{
    if (!m_container)
        return nullptr;
    return m_sections->createPage(id, *m_container, frame);
}

// --- The keyboard: the cursor over the bar and the panel, edit mode's pick-up and
// put-down, and the section shortcuts -----------------------------------------------------
QStringList NavShellController::sectionOrder() const
{
    // The order that selectNumber counts in and selectNeighbour walks, whether the panel is open
    // or not.
    return config().barItemIds + config().panelItemIds;
}

// True only for a section from the panel while the bar has room. On a full bar the cursor stands
// on sections instead, as the carried one will replace one of them.
bool NavShellController::carryingToBarGap() const
{
    return !m_keyGrab.isEmpty() && !config().barItemIds.contains(m_keyGrab)
           && config().barItemIds.size() < NavConfigState::kMaxBarItems;
}

// Counts the places the cursor can stand on, not only the sections: a carried panel section adds
// the gap after the last one, so three sections give four places. A closed panel has none.
int NavShellController::keyRowLength(int row) const
{
    if (row == panelRow)
        return m_panelOpen ? int(config().panelItemIds.size()) : 0;
    return int(config().barItemIds.size()) + (carryingToBarGap() ? 1 : 0);
}

void NavShellController::setKeyCursor(int row, int index)
{
    const int length = keyRowLength(row);
    // A closed or empty panel cannot hold the cursor, which goes to the bar instead.
    if (length == 0 && row == panelRow)
        row = barRow;
    // The length is asked for again because the row may just have changed. An empty row gives
    // index 0, so users of the index must still check it against the row.
    index = std::clamp(index, 0, std::max(keyRowLength(row) - 1, 0));
    if (row != m_keyRow || index != m_keyIndex) {
        m_keyRow = row;
        m_keyIndex = index;
        Q_EMIT keyCursorChanged();
    }
    // Also when the cursor has not moved, since the carried section or the layout may have changed
    // under it.
    showCarryTarget();
}

void NavShellController::fitKeyCursor() { setKeyCursor(m_keyRow, m_keyIndex); }

// Falls back to the start of the bar for an unknown section and for a panel section while the
// panel is closed.
void NavShellController::putKeyCursorOn(const QString &id)
{
    if (const int onBar = int(config().barItemIds.indexOf(id)); onBar >= 0)
        setKeyCursor(barRow, onBar);
    else if (const int inPanel = int(config().panelItemIds.indexOf(id)); inPanel >= 0 && m_panelOpen)
        setKeyCursor(panelRow, inPanel);
    else
        setKeyCursor(barRow, 0);
}

void NavShellController::enterKeyboard() { putKeyCursorOn(m_keyGrab.isEmpty() ? m_currentId : m_keyGrab); }

void NavShellController::moveKeyCursor(int step)
{
    const int length = keyRowLength(m_keyRow);
    // Adding the length keeps the remainder positive for a step of -1: from index 0 of 4 it gives
    // 3, so the cursor wraps at both ends.
    if (length > 0)
        setKeyCursor(m_keyRow, (m_keyIndex + step + length) % length);
}

// While a section is carried over the bar, the bar shows where it would land, as a drag
// does: the gap it would go into, or the section it would replace or change places with.
void NavShellController::showCarryTarget()
{
    if (m_keyGrab.isEmpty() || !m_editMode || m_keyRow != barRow) {
        // With nothing carried the placeholders are left alone, as they may belong to a pointer
        // drag.
        if (!m_keyGrab.isEmpty())
            setPlaceholders(std::nullopt, std::nullopt);
        return;
    }
    if (carryingToBarGap())
        setPlaceholders(m_keyIndex, std::nullopt);
    else if (config().barItemIds.indexOf(m_keyGrab) == m_keyIndex)
        setPlaceholders(std::nullopt, std::nullopt);
    else
        setPlaceholders(std::nullopt, m_keyIndex);
}

// Outside edit mode this selects the section under the cursor. In edit mode the first press picks
// it up and the second puts it down.
void NavShellController::keyActivate()
{
    const QStringList &row = m_keyRow == panelRow ? config().panelItemIds : config().barItemIds;
    if (!m_editMode) {
        if (m_keyIndex < row.size())
            selectItem(row.at(m_keyIndex));
        return;
    }
    if (m_keyGrab.isEmpty()) {
        if (m_keyIndex >= row.size())
            return;
        m_keyGrab = row.at(m_keyIndex);
        Q_EMIT keyCursorChanged();
        // Picking up from the panel can lengthen the bar by a gap, and the refit also shows the
        // carry target.
        fitKeyCursor();
        return;
    }
    keyDrop();
}

void NavShellController::keyDrop()
{
    // Emptied before the layout changes: onConfigChanged refits the cursor, and with the section
    // still carried it could mark a target again after the drop.
    const QString id = std::exchange(m_keyGrab, QString());
    setPlaceholders(std::nullopt, std::nullopt);
    if (m_keyRow == barRow) {
        const int from = int(config().barItemIds.indexOf(id));
        if (from < 0)
            m_config->moveToBar(id, m_keyIndex);
        else if (from != m_keyIndex)
            m_config->reorderBar(from, m_keyIndex);
    } else {
        // The pointer's path serves the keyboard too, including its rule that a section put down
        // on its own chip changes nothing.
        dropOnChip(id, m_keyIndex);
    }
    Q_EMIT keyCursorChanged();
    // The cursor follows the section to where it ended up, not to the index it was dropped at.
    putKeyCursorOn(id);
}

// Escape is claimed only while a section is carried, matching handleKey, which declines it
// otherwise and leaves it to others.
bool NavShellController::overridesShortcut(int key) const
{
    return key == Qt::Key_Escape && !m_keyGrab.isEmpty();
}

bool NavShellController::handleKey(int key, int modifiers)
{
    // Keypad arrows and Enter carry this modifier and would otherwise be turned away as modified
    // keys below.
    const auto mods = Qt::KeyboardModifiers(modifiers) & ~Qt::KeypadModifier;
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        activateEditMode();
        fitKeyCursor();
        return true;
    }
    if (mods != Qt::NoModifier)
        return false;
    switch (key) {
    case Qt::Key_Left:
        moveKeyCursor(-1);
        return true;
    case Qt::Key_Right:
        moveKeyCursor(1);
        return true;
    case Qt::Key_Home:
        setKeyCursor(m_keyRow, 0);
        return true;
    case Qt::Key_End:
        // An empty row makes this -1, which setKeyCursor raises to 0.
        setKeyCursor(m_keyRow, keyRowLength(m_keyRow) - 1);
        return true;
    case Qt::Key_Up:
        if (m_keyRow == barRow) {
            // Opened first, because a closed panel has length 0 and setKeyCursor would send the
            // cursor back to the bar. With an empty panel it stays on the bar all the same.
            openPanel();
            if (const QString &current = m_currentId; config().panelItemIds.contains(current))
                setKeyCursor(panelRow, int(config().panelItemIds.indexOf(current)));
            else
                setKeyCursor(panelRow, 0);
        }
        return true;
    case Qt::Key_Down:
        // Down leaves the panel for the current section if the bar has it, else for the first one.
        // On the bar it closes the panel, but not while a section is carried, which may still be
        // on its way back there.
        if (m_keyRow == panelRow)
            putKeyCursorOn(config().barItemIds.contains(m_currentId) ? m_currentId : config().barItemIds.value(0));
        else if (m_keyGrab.isEmpty())
            closePanel();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        keyActivate();
        return true;
    case Qt::Key_Escape:
        if (m_keyGrab.isEmpty())
            return false;
        // Cancels the carry; the layout needs no undoing, as it changes only on a drop.
        m_keyGrab.clear();
        setPlaceholders(std::nullopt, std::nullopt);
        Q_EMIT keyCursorChanged();
        fitKeyCursor();
        return true;
    default:
        return false;
    }
}

// Counts from 1: with three bar sections, 4 is the first in the panel. Numbers outside the list do
// nothing.
void NavShellController::selectNumber(int n)
{
    const QStringList order = sectionOrder();
    if (n >= 1 && n <= order.size())
        selectItem(order.at(n - 1));
}

void NavShellController::selectNeighbour(int step)
{
    const QStringList order = sectionOrder();
    if (order.isEmpty())
        return;
    // A current section missing from both lists is treated as the first.
    const int at = std::max(int(order.indexOf(m_currentId)), 0);
    const int size = int(order.size());
    // The remainder of a negative number is negative in C++, so the size is added and the
    // remainder taken again: from 0 of 5 with step -1 that is (-1 + 5) % 5 = 4.
    selectItem(order.at(((at + step) % size + size) % size));
}

} // namespace kelmor
