/*
 * Builds a row of tool buttons in one button group. A button's group id equals its position in
 * m_segments, so the id of a click indexes the vector directly. The selection type sets both the
 * group's exclusivity and whether the buttons are checkable. Accessors test the index first and
 * return a neutral value or do nothing when it is out of range. Pictures are stored per segment,
 * and refreshIcon turns them into icons, again whenever the palette or style changes.
 */
#include "nativeui/SegmentedControl.h"

#include <QEvent>
#include <QHBoxLayout>

#include "nativeui/Dotwell.h"

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    // idClicked follows a click, not setChecked, so setSelected emits no segmentClicked.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_type == Momentary)
            m_segments[id].button->setChecked(false);
        emit segmentClicked(id);
    });
}

int SegmentedControl::addSegment(const QString& title) {
    auto* button = new QToolButton(this);
    button->setText(title);
    button->setCheckable(m_type != Momentary);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(false);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Taken before push_back, so it is the new segment's position: with two segments present, the
    // third gets id 2.
    const int index = count();
    m_group->addButton(button, index);
    m_layout->addWidget(button);
    m_segments.push_back(Segment{button});
    return index;
}

QToolButton* SegmentedControl::segment(int index) const { return valid(index) ? m_segments[index].button : nullptr; }

void SegmentedControl::setSelectionType(SelectionType type) {
    m_type = type;
    m_group->setExclusive(type == SelectOne);
    for (Segment& s : m_segments) {
        s.button->setCheckable(type != Momentary);
        if (type == Momentary)
            s.button->setChecked(false);
    }
}

bool SegmentedControl::isSelected(int index) const { return valid(index) && m_segments[index].button->isChecked(); }

void SegmentedControl::setSelected(int index, bool on) {
    if (!valid(index) || m_type == Momentary)
        return;
    if (!on && m_type == SelectOne) {
        // An exclusive group won't let its checked button go by itself.
        m_group->setExclusive(false);
        m_segments[index].button->setChecked(false);
        // Exclusive again before returning, so the next selection clears the others as usual;
        // until then no segment is selected.
        m_group->setExclusive(true);
        return;
    }
    m_segments[index].button->setChecked(on);
}

QString SegmentedControl::title(int index) const { return valid(index) ? m_segments[index].button->text() : QString(); }

void SegmentedControl::setTitle(int index, const QString& title) {
    if (valid(index))
        m_segments[index].button->setText(title);
}

int SegmentedControl::segmentWidth(int index) const { return valid(index) ? m_segments[index].width : 0; }

void SegmentedControl::setSegmentWidth(int index, int width) {
    if (!valid(index))
        return;
    // A negative width is stored as 0, which gives the width back to the layout.
    Segment& s = m_segments[index];
    s.width = std::max(0, width);
    if (s.width > 0)
        s.button->setFixedWidth(s.width);
    else {
        // setFixedWidth pinned both limits, so both must be undone: after 60 and then 0, the
        // button would otherwise stay 60 wide.
        s.button->setMinimumWidth(0);
        s.button->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

QString SegmentedControl::helpTag(int index) const { return valid(index) ? m_segments[index].button->toolTip() : QString(); }

void SegmentedControl::setHelpTag(int index, const QString& text) {
    if (valid(index))
        m_segments[index].button->setToolTip(text);
}

const std::optional<DWPicture>& SegmentedControl::picture(int index) const {
    // The function returns a reference, so the empty answer must outlive the call. For a valid
    // index the reference points into m_segments, and a later addSegment may invalidate it.
    static const std::optional<DWPicture> none;
    return valid(index) ? m_segments[index].picture : none;
}

void SegmentedControl::setPicture(int index, const std::optional<DWPicture>& picture) {
    if (!valid(index))
        return;
    // An invalid picture is stored as none, so refreshIcon clears the icon.
    m_segments[index].picture = picture && picture->isValid() ? picture : std::nullopt;
    refreshIcon(index);
}

int SegmentedControl::imageScaling(int index) const { return valid(index) ? m_segments[index].scaling : 0; }

void SegmentedControl::setImageScaling(int index, int scaling) {
    if (valid(index))
        m_segments[index].scaling = scaling;
}

// Does not check the index: callers pass a valid one.
void SegmentedControl::refreshIcon(int index) {
    Segment& s = m_segments[index];
    if (!s.picture) {
        s.button->setIcon(QIcon());
        return;
    }
    // Template pictures follow the palette, so they are tinted again when it changes.
    // The control's own palette: its buttons learn of a change only after it.
    s.button->setIcon(Dotwell::icon(*s.picture, palette(), QPalette::ButtonText));
    s.button->setIconSize(Dotwell::pointSize(*s.picture).toSize());
}

void SegmentedControl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        for (int i = 0; i < count(); ++i)
            refreshIcon(i);
    QWidget::changeEvent(event);
}
