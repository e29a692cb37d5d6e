import QtQuick
import QtQuick.Controls

// Read ahead by the view controller: the imports every root view starts with.
QtObject {
}
