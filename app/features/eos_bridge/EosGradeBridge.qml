import QtQuick

// The link between a grade card's subject and its course in the e-learning portal, drawn
// under the card. It shows nothing until the portal's course bridge is there.
Item {
    id: bridge
    objectName: "eosGradeBridge"

    property string subjectName
    property int semesterNumber

    implicitWidth: 0
    implicitHeight: 0
    visible: false
}
