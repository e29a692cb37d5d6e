import QtQuick

// A page that covers whatever is below it, as the teacher entry would.
Rectangle {
    objectName: "coverPage"
    color: "#203040"
}
