import QtQuick
import Kelmor

// Reads the settings the way screens do.
Item {
    id: probe
    required property SettingsNotifier settings

    readonly property string theme: settings.state.themeMode === ThemeMode.Dark ? "dark" : "other"
    readonly property string physics: settings.state.timetableSubgroups["Физика"] ?? ""
    readonly property string startTab: settings.state.hasStartTab ? settings.state.startTabId : "none"
    readonly property int lead: settings.state.nextClassLeadMinutes

    function chooseDark() { settings.change("themeMode", ThemeMode.Dark) }
    function chooseSubgroup() { settings.changeTimetableSubgroup("Физика", "2") }
}
