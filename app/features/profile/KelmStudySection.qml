import QtQuick
import Kelmor

// The profile's study card: the stored profile's rows, joined by the cabinet's extras
// once they have loaded (the controller loads them once per page).
KelmInfoSection {
    objectName: "studySection"
    title: "Учёба"
}
