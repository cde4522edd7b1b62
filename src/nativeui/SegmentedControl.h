#pragma once
// A segmented control: a row of segments, each with a title or an image, a
// width, a help tag and a selected state. Select-one segments behave as
// radio buttons, select-any as check boxes, momentary ones as push buttons.
#include <QButtonGroup>
#include <QToolButton>
#include <QWidget>
#include <optional>
#include <vector>

#include "bridge/NativeServices.h"

class QHBoxLayout;

class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    enum SelectionType { SelectOne = 0, SelectAny = 1, Momentary = 2 };

    explicit SegmentedControl(QWidget* parent = nullptr);

    // Appends a segment; its index.
    int addSegment(const QString& title = {});
    int count() const { return int(m_segments.size()); }
    // nullptr outside the segments.
    QToolButton* segment(int index) const;

    SelectionType selectionType() const { return m_type; }
    void setSelectionType(SelectionType type);
    bool isSelected(int index) const;
    void setSelected(int index, bool on);

    QString title(int index) const;
    void setTitle(int index, const QString& title);
    // 0: as wide as its content.
    int segmentWidth(int index) const;
    void setSegmentWidth(int index, int width);
    QString helpTag(int index) const;
    void setHelpTag(int index, const QString& text);
    // The picture the segment shows (read back as given); nullopt for none.
    const std::optional<DWPicture>& picture(int index) const;
    void setPicture(int index, const std::optional<DWPicture>& picture);
    // AppKit's image scaling of a segment, kept for reading back.
    int imageScaling(int index) const;
    void setImageScaling(int index, int scaling);

signals:
    // A segment was clicked (after its selected state changed).
    void segmentClicked(int index);

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Segment {
        QToolButton* button;
        int width = 0;
        int scaling = 0;
        std::optional<DWPicture> picture;
    };
    void refreshIcon(int index);
    bool valid(int index) const { return index >= 0 && index < count(); }
    QHBoxLayout* m_layout;
    QButtonGroup* m_group;
    std::vector<Segment> m_segments;
    SelectionType m_type = SelectOne;
};
