#pragma once
// The pane scroll view: one control shown as the document of a scroll
// area, kept at its top left and exactly as large as the control (the area
// never resizes it). A holder wraps the control while it is the document;
// the holder never owns it: when the holder goes, the control returns,
// hidden, to the parent it came from.
#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QScrollArea;

class TWScrollDocHolder : public QWidget {
public:
    // The control moves into the holder at the holder's origin; nil gives an
    // empty holder. Made inside the widget that will show it, the control
    // stays in its window on the way (leaving it walks the window's focus
    // chain, twice).
    TWScrollDocHolder(QWidget* control, bool flipped, QWidget* parent = nullptr);
    ~TWScrollDocHolder() override;

    QWidget* xojoControl() const { return m_control; }
    bool isFlipped() const { return m_flipped; }
    // The control's width; the holder is not refitted here.
    void setWidth(int width);
    // nullopt for no control.
    std::optional<QSize> xojoControlSize() const;
    // Locked to both edges of a direction (an expanding size policy in it).
    bool xojoControlHasLocking() const;
    // Returns the control, hidden, to the parent it came from, now.
    void giveBack();

private:
    QPointer<QWidget> m_control;
    QPointer<QWidget> m_formerParent;
    bool m_flipped;
};

class TWScrollView : public QFrame {
public:
    explicit TWScrollView(QWidget* parent = nullptr);
    ~TWScrollView() override;

    // The control shown; nil when none or when it has gone.
    QWidget* document() const;
    // A new holder each time; the former control goes back to its parent, hidden.
    void setDocument(QWidget* control);
    TWScrollDocHolder* holder() const { return m_holder; }

    // Scrolls so that the document point is at the top left of the visible
    // area; with clamp, limited to scrollRange first.
    void scrollToPoint(float x, float y, bool clamp);
    // How far the document can scroll; nullopt without a document.
    std::optional<QSize> scrollRange() const;
    QPoint scrollPoint() const;
    // The visible part of the document, in its coordinates.
    QRectF documentVisibleRect() const;
    // The visible area's bounds, and its size without scrollers.
    QRectF contentViewBounds() const;
    QSizeF contentSize() const;
    // Refits the holder to the control's present size; with resetOrigin the
    // control goes back to the holder's origin.
    void docSizeChanged(bool resetOrigin);
    void setBackgroundColor(const QColor& colour);
    bool drawsBackground() const;
    // The document follows the area's width only.
    void setAutoResizing();

    // This platform's scroll area does not magnify: the factor is stored
    // within the limits and the content applies it itself (viewScale).
    float magnification() const { return m_magnification; }
    void setMagnification(float value);
    float viewScale() const { return m_magnification; }
    std::function<void()> magnificationChanged;
    float minMagnification = 0.25f;
    float maxMagnification = 4.0f;
    bool allowsMagnification = false;

    bool hasBorder() const { return m_hasBorder; }
    void setHasBorder(bool on);
    QColor borderColor = QColor(0, 0, 0);
    bool autoWidthResizing = false;

    bool hasVerticalScroller() const { return m_vertical; }
    void setHasVerticalScroller(bool on);
    bool hasHorizontalScroller() const { return m_horizontal; }
    void setHasHorizontalScroller(bool on);
    bool autoHidesScrollers() const { return m_autoHides; }
    void setAutoHidesScrollers(bool on);
    bool copiesOnScroll() const { return m_copiesOnScroll; }
    void setCopiesOnScroll(bool on) { m_copiesOnScroll = on; }

    QScrollArea* scrollArea() const { return m_area; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyScrollers();
    void layoutArea();
    QScrollArea* m_area;
    TWScrollDocHolder* m_holder = nullptr;
    float m_magnification = 1.0f;
    bool m_hasBorder = false;
    bool m_vertical = false;
    bool m_horizontal = false;
    bool m_autoHides = false;
    bool m_copiesOnScroll = true;
};
