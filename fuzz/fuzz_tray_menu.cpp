// The tray menu's answers to the requests of any client of the session bus: any bytes
// as a run of menus handed in and requests made (layouts, properties, clicks, menus
// about to open), with their ids, depths, names and lists taken from the input. An
// answer names only items of the current menu, a click reports only an enabled item's
// key, an over-long name or list is always refused, and no id is ever handed out twice.

#include "tray/tray_menu_model.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

using kelmor::engine::TrayService;
using kelmor::tray::MenuEvent;
using kelmor::tray::MenuEventList;
using kelmor::tray::MenuLayoutItem;
using kelmor::tray::TrayMenuModel;

namespace {

// Turns the fuzzer's bytes into request arguments. Every value is drawn through byte(), which
// advances m_at and yields 0 once the bytes run out, so a request begun near the end still
// completes with defined values and a given input always replays the same run.
class Input {
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool done() const { return m_at >= m_size; }

    uint8_t byte() { return done() ? 0 : m_data[m_at++]; }

    int number()
    {
        // Mostly small ids and the edges; now and then any 32 bits.
        switch (byte() % 4) {
        case 0:
            // Gives -4 to 35, so negative ids and ids just past a short menu both occur; byte 45
            // gives 1. An exhausted input also lands here and gives -4.
            return int(byte() % 40) - 4;
        case 1: {
            uint32_t raw = 0;
            for (int i = 0; i < 4; ++i)
                raw = (raw << 8) | byte();
            int value = 0;
            // Copies the bit pattern instead of converting an out-of-range unsigned value: four
            // 0xFF bytes become -1.
            std::memcpy(&value, &raw, sizeof value);
            return value;
        }
        case 2:
            return byte() % 2 ? INT_MAX : INT_MIN;
        default:
            return byte() % 8;
        }
    }

    // Gives 0 to usual - 1 in the common case, so `usual` must not be 0. The rare branch reaches
    // 255 * 16 = 4080. An exhausted input takes that branch with a zero factor and gives 0.
    qsizetype count(qsizetype usual)
    {
        // Now and then far more than any limit.
        return byte() % 16 == 0 ? qsizetype(byte()) * 16 : qsizetype(byte()) % usual;
    }

    QString text()
    {
        static const char *const known[] = {"clicked", "hovered", "opened", "closed", "label", "enabled",
                                            "visible", "type", "toggle-type", "toggle-state", "children-display"};
        // One byte steers several choices through different remainders: 3 picks a known word, 11 a
        // run of up to 1020 bytes, 2 a short text with the over-long tail. An exhausted input
        // gives 0 and so "clicked".
        const uint8_t kind = byte();
        if (kind % 3 == 0)
            return QString::fromLatin1(known[byte() % std::size(known)]);
        const qsizetype length = kind % 5 == 1 ? qsizetype(byte()) * 4 : qsizetype(byte() % 12);
        QByteArray bytes;
        for (qsizetype i = 0; i < length && !done(); ++i)
            bytes.append(char(byte()));
        if (kind % 7 == 2) // an over-long name without spending the input on it
            bytes.append(QByteArray(TrayMenuModel::maxNameLength + 1, '_'));
        // Malformed UTF-8 decodes to replacement characters, so the model's limits are tested
        // against the decoded length, not the byte count.
        return QString::fromUtf8(bytes);
    }

    QStringList names()
    {
        QStringList list;
        const qsizetype n = count(6);
        // The filler keeps the chosen count after the input ends, so a few bytes are enough to
        // build a list above the limit.
        for (qsizetype i = 0; i < n; ++i)
            list << (done() ? QStringLiteral("label") : text());
        return list;
    }

    QList<int> ids()
    {
        QList<int> list;
        const qsizetype n = count(8);
        // Pads with the root's id 0, because number() would give -4 on an exhausted input.
        for (qsizetype i = 0; i < n; ++i)
            list << (done() ? 0 : number());
        return list;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The test's own statement of when a name list must be refused. Sizes exactly at either limit are
// still accepted.
bool namesTooLong(const QStringList &names)
{
    if (names.size() > TrayMenuModel::maxPropertyNames)
        return true;
    for (const QString &name : names) {
        if (name.size() > TrayMenuModel::maxNameLength)
            return true;
    }
    return false;
}

// The expected state that the model's answers are compared with. items[i] and ids[i] describe the
// same entry, so both lists must be replaced together; the pointer from find() holds only until
// then.
struct Current {
    QList<TrayService::MenuItem> items;
    QList<int> ids;

    const TrayService::MenuItem *find(int id) const
    {
        const qsizetype at = ids.indexOf(id);
        return at < 0 ? nullptr : &items[at];
    }
    // Id 0 is the menu's root: it is valid in requests but has no item, so find(0) gives null.
    // Before the first replaceMenu() it is the only known id.
    bool known(int id) const { return id == 0 || find(id) != nullptr; }
};

// Aborts in every build, unlike assert(), which NDEBUG removes; the fuzzer records the abort as a
// crash.
void check(bool holds)
{
    if (!holds)
        std::abort();
}

void checkLayout(const TrayMenuModel &model, Current &current, Input &in)
{
    const int parent = in.number();
    const int depth = in.number();
    const QStringList names = in.names();
    const auto layout = model.layout(parent, depth, names);
    // Tested in both directions: a valid request must succeed, and an unknown parent or an
    // over-long list must fail.
    check(layout.isOk() == (current.known(parent) && !namesTooLong(names)));
    if (!layout)
        return;
    const MenuLayoutItem &root = layout.value();
    check(root.id == parent);
    // Items have no submenus, and depth 0 asks for the node alone. With the root, any other depth,
    // negative ones included, must list every item in menu order.
    if (parent != 0 || depth == 0) {
        check(root.children.isEmpty());
        return;
    }
    check(root.children.size() == current.items.size());
    for (qsizetype i = 0; i < root.children.size(); ++i) {
        const MenuLayoutItem &child = root.children[i];
        check(child.id == current.ids[i] && child.children.isEmpty());
        const QVariant label = child.properties.value(QStringLiteral("label"));
        // The label may be absent because `names` can filter it out; when present it must be the
        // escaped form, not the raw text.
        if (label.isValid())
            check(label.toString() == TrayMenuModel::escapedLabel(current.items[i].label));
    }
}

void checkEvent(const TrayMenuModel &model, Current &current, Input &in)
{
    const int id = in.number();
    const QString eventId = in.text();
    const auto answer = model.event(id, eventId);
    check(answer.isOk() == (current.known(id) && eventId.size() <= TrayMenuModel::maxNameLength));
    // A successful answer without a value means the event was accepted but activates nothing, as
    // with "hovered" or a click on the root.
    if (!answer || !answer.value())
        return;
    const TrayService::MenuItem *item = current.find(id);
    check(item && item->enabled && !item->key.isEmpty() && eventId == QLatin1String("clicked")
          && *answer.value() == item->key);
}

void checkEventGroup(const TrayMenuModel &model, Current &current, Input &in)
{
    MenuEventList events;
    const qsizetype n = in.count(6);
    // Braced initialisation evaluates its elements left to right, so the id is always read before
    // the text and an input keeps its meaning across compilers.
    for (qsizetype i = 0; i < n; ++i)
        events << MenuEvent{in.number(), in.done() ? QStringLiteral("clicked") : in.text(), {}, 0};
    const auto answer = model.eventGroup(events);
    if (events.size() > TrayMenuModel::maxEventsPerGroup) {
        check(answer.isError());
        return;
    }
    // An error within the size limit is accepted without further checks; the conditions below
    // apply to successful answers only.
    if (!answer)
        return;
    check(answer.value().clicked.size() <= events.size());
    for (const int unknown : answer.value().unknownIds)
        check(!current.known(unknown));
    // Success implies that no event had an over-long name, so a single one must fail the whole
    // group.
    for (const MenuEvent &event : events)
        check(event.eventId.size() <= TrayMenuModel::maxNameLength);
}

// Installs a new menu, then learns its ids from the model's own layout, since the model assigns
// them. Ids from the previous menu become unknown to `current`, so later requests that use them
// test stale ids.
void replaceMenu(TrayMenuModel &model, Current &current, std::set<int> &handedOut, Input &in)
{
    QList<TrayService::MenuItem> items;
    const qsizetype n = in.byte() % 12;
    for (qsizetype i = 0; i < n; ++i) {
        const uint8_t flags = in.byte();
        // Each flag bit sets one field: flags 5 gives an empty first text and the booleans false,
        // true, false.
        items << TrayService::MenuItem{flags & 1 ? QString() : in.text(), in.text(), bool(flags & 2), bool(flags & 4),
                                       bool(flags & 8)};
    }
    const uint revision = model.revision();
    model.replace(items);
    // Each replacement must raise the revision by exactly one, even when the new menu is empty.
    check(model.revision() == revision + 1);
    const auto layout = model.layout(0, -1, {});
    check(layout.isOk() && layout.value().children.size() == items.size());
    current.items = items;
    current.ids.clear();
    for (const MenuLayoutItem &child : layout.value().children) {
        // insert() reports false for an id seen before. The set is kept for the whole run, so
        // reuse is caught across menus as well as within one.
        check(child.id != 0 && handedOut.insert(child.id).second);
        current.ids << child.id;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    TrayMenuModel model;
    Current current;
    std::set<int> handedOut;
    // Ends because each pass consumes at least the byte that selects the request.
    while (!in.done()) {
        switch (in.byte() % 8) {
        case 0:
            replaceMenu(model, current, handedOut, in);
            break;
        case 1:
            checkLayout(model, current, in);
            break;
        case 2: {
            const QList<int> ids = in.ids();
            const QStringList names = in.names();
            const auto answer = model.groupProperties(ids, names);
            // Unknown ids do not make this request fail; they must merely be missing from the
            // answer, which the loop below checks.
            check(answer.isOk() == (ids.size() <= TrayMenuModel::maxIdsPerRequest && !namesTooLong(names)));
            if (answer)
                for (const auto &item : answer.value())
                    check(current.known(item.id));
            break;
        }
        case 3: {
            const int id = in.number();
            const QString name = in.text();
            const auto answer = model.property(id, name);
            if (answer)
                check(current.known(id) && name.size() <= TrayMenuModel::maxNameLength);
            break;
        }
        case 4:
            checkEvent(model, current, in);
            break;
        case 5:
            checkEventGroup(model, current, in);
            break;
        case 6: {
            const int id = in.number();
            const auto answer = model.aboutToShow(id);
            // Success depends only on the id being known, and the value is true for the root
            // alone: 0 gives true, an item's id false.
            check(answer.isOk() == current.known(id) && (!answer || answer.value() == (id == 0)));
            break;
        }
        default: {
            const QList<int> ids = in.ids();
            const auto answer = model.aboutToShowGroup(ids);
            if (ids.size() > TrayMenuModel::maxIdsPerRequest)
                check(answer.isError());
            else if (answer)
                check(answer.value().root == ids.contains(0));
            break;
        }
        }
    }
    return 0;
}
