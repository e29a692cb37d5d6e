#pragma once

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

namespace kelmor {

// The icons of the navigation, drawn on a 24 × 24 grid. A name ending in "_outline" or
// "_outlined" is drawn as an outline, any other filled; a filled icon cuts its inner
// lines out in `cutColor` (the colour it sits on). It paints when the scene graph takes
// it, so a new icon is complete in the first frame that shows it.
class NavIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QColor cutColor READ cutColor WRITE setCutColor NOTIFY colorChanged)

public:
    explicit NavIcon(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QColor cutColor() const { return m_cutColor; }
    void setCutColor(const QColor &color);

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
    QColor m_cutColor = Qt::white;
};

} // namespace kelmor
