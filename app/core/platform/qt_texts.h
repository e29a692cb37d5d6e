#pragma once

class QObject;

namespace kelmor {

// Qt's own texts in Russian: the standard buttons, context menus and Qt Quick's own file
// dialogs. Loads Qt's Russian catalogues from its translations folder where they are
// installed, and over them a few texts of ours those catalogues lack, so the dialogs
// speak Russian even without them. The translators belong to `owner`: they are removed
// with it.
void installQtTexts(QObject *owner);

} // namespace kelmor
