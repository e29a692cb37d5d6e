import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A drop-down answer: the first entry (`placeholder`, in grey) stands for no answer and
// sends the empty text; an empty `value` shows no choice. An entry of the page that sends
// the empty text itself (a gap's blank first option) is that same entry, not listed again.
KelmComboBox {
    id: box

    property string value
    property string placeholder
    property var options: []
    signal picked(string value)

    model: [{ value: "", label: placeholder }].concat(options.filter(option => option.value !== ""))
    textRole: "label"
    valueRole: "value"
    currentIndex: {
        if (value === "")
            return -1
        for (let i = 1; i < model.length; ++i) {
            if (model[i].value === value)
                return i
        }
        return -1
    }
    displayText: currentIndex < 1 ? placeholder : currentText
    Material.foreground: currentIndex < 1 ? KelmPalette.muted : KelmPalette.ink
    onActivated: index => box.picked(box.model[index].value)
    KelmFocusRing { shown: box.visualFocus }
}
