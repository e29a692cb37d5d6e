import QtQuick

// Read ahead by the view controller: the import every root view starts with. Qt Quick
// Controls is not read here: a root view that draws its first frame without it does not
// wait for it (the loader thread reads one thing at a time).
QtObject {
}
