#pragma once
// An advertisement for another product of the maker inside the Help menu:
// one item whose whole content is a rounded panel with the product's
// picture, lit in the menu's selection colour while the mouse is over it;
// a click opens the product's page. Main thread.
#include <QPointer>
#include <QWidget>
#include <QWidgetAction>
#include <optional>

#include "bridge/NativeServices.h"

class QMenu;

// The panel the item shows.
class menuAdvertisement : public QWidget {
    Q_OBJECT
public:
    explicit menuAdvertisement(QWidget* parent = nullptr);

    // --- Shared: set before addToMenu --------------------------------------------
    static QString URL;
    static std::optional<DWPicture> image;
    static QString helpTag;
    // The item addToMenu made last.
    static QPointer<QWidgetAction> myMenuItem;
    // Appends the advertisement item (no separator of its own).
    static void addToMenu(QMenu* menu);

    // Where the panel starts: the menu's own room for images and ticks stays clear.
    static constexpr int kPanelLeft = 55;
    static constexpr int kWidth = 305;
    static constexpr int kHeight = 32;

    bool mouseIn = false;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
