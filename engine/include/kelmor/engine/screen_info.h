#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

namespace kelmor::engine {

struct ScreenDescription {
    QString name;
    QRect geometry;          // logical units
    QRect availableGeometry; // without task bars and docks
    qreal devicePixelRatio = 1.0;
    qreal logicalDotsPerInch = 96.0;
    bool primary = false;
};

// The displays and the cursor position.
class ScreenInfo {
public:
    virtual ~ScreenInfo();
    virtual QList<ScreenDescription> screens() const = 0;
    virtual QPoint cursorPosition() const = 0;
};

} // namespace kelmor::engine
