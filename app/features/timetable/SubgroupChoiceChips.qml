import QtQuick
import QtQuick.Controls
import Kelmor

// The subgroup choice of one subject: "Все", then one chip per subgroup, wrapping onto
// further lines. A tap always reports its value, also on the chip already selected;
// "Все" reports null.
Flow {
    id: chips

    // The chips after "Все".
    property var subgroups: []
    // The current choice; null (or undefined) for "Все".
    property var selected: null

    signal changed(var value)

    spacing: KelmMetrics.spaceSmall

    KelmChip {
        objectName: "subgroupChipAll"
        text: "Все"
        checkable: false
        checked: chips.selected === null || chips.selected === undefined
        onClicked: chips.changed(null)
    }

    Repeater {
        model: chips.subgroups
        KelmChip {
            required property string modelData
            required property int index
            objectName: "subgroupChip" + index
            text: modelData
            checkable: false
            checked: chips.selected === modelData
            onClicked: chips.changed(modelData)
        }
    }
}
