#pragma once
// The base of every popover window: a window whose content shows in a
// frameless bubble with an arrow pointing at a control or a rectangle,
// instead of in a window frame. The window is never shown by itself; when
// the popover closes, the window closes with it and is deleted (one window
// serves one showing), so owners keep it in a QPointer.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "bridge/PopoverTypes.h"

class PopoverFrame;

class NSPopover : public QWidget {
public:
    explicit NSPopover(QWidget* parent = nullptr);
    ~NSPopover() override;

    // Anchored to the whole control.
    void showPopover(QWidget* control, Halyard2015::NSPopoverEdge edge);
    // Anchored to a rectangle of the view, in the view's top-left coordinates.
    void showRelativeToRect(QWidget* view, const QRect& rect, Halyard2015::NSPopoverEdge edge);
    // Closes the popover, and so the window; the flag has no effect. Not asked
    // of shouldClose.
    void closePopover(bool flag = false);
    // Takes the popover off the screen and keeps the window for another showing.
    void hidePopover();

    bool animates() const { return m_animates; }
    void setAnimates(bool on) { m_animates = on; }
    Halyard2015::NSPopoverBehavior behavior() const { return m_behavior; }
    void setBehavior(Halyard2015::NSPopoverBehavior behavior) { m_behavior = behavior; }
    QSize contentSize() const { return size(); }
    void setContentSize(const QSize& size);
    bool shown() const;
    // The popover has closed: its window goes with it at the next turn of
    // the event loop and serves no further showing.
    bool closed() const { return m_closing; }
    // "NSAppearanceNameVibrantDark" (any letter case) gives the dark
    // heads-up look; every other name the light one, read back as
    // "NSAppearanceNameAqua".
    QString appearance() const;
    void setAppearance(const QString& name);

    // Asked before the popover closes by its behaviour: true keeps it open.
    std::function<bool()> shouldClose;

    // The edge the popover took when shown last (the preferred one, or its
    // opposite when the screen lacked room), and the bubble's frame.
    Halyard2015::NSPopoverEdge shownEdge() const { return m_shownEdge; }
    QWidget* popoverFrame() const;

    // The popover asked to close by its behaviour (a click outside, Escape,
    // the program losing focus); false when shouldClose kept it open.
    bool requestClose();

protected:
    // Return and Enter press the focused push button, else the default one,
    // as in a dialog: the popover is no dialog, so Qt leaves them unanswered.
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class PopoverFrame;
    void didClose();
    QPointer<PopoverFrame> m_frame;
    Halyard2015::NSPopoverBehavior m_behavior = Halyard2015::NSPopoverBehavior::ApplicationDefined;
    Halyard2015::NSPopoverEdge m_shownEdge = Halyard2015::NSPopoverEdge::MaxY;
    bool m_animates = true;
    bool m_dark = false;
    bool m_closing = false;
};
