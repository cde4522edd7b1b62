#pragma once
// The behaviour-flags popover: eight Info.plist keys of the document's
// values (termination, background mode and App Nap, graphics switching,
// file quarantine, window restoration, notification style) set with check
// boxes and radio buttons. Every change is stored at once; a flag's default
// is stored by removing its key. Filling stores nothing.
//
// One popover is open at a time; it ends when it closes, so every showing
// after a close starts afresh. It closes with the editor window it was
// shown for, and does nothing once that window's document is gone.
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

#include "editor/EditorParts.h"
#include "framework/Variant.h"
#include "nativeui/NSPopover.h"

class QCheckBox;
class QFrame;
class QLabel;
class QRadioButton;
class QButtonGroup;

class moreSimpleplistproperties : public NSPopover {
    Q_OBJECT
public:
    explicit moreSimpleplistproperties(QWidget* parent = nullptr);
    ~moreSimpleplistproperties() override;

    // The popover that is open, or a new one.
    static moreSimpleplistproperties* accessor();

    // Fills the controls from the document's values and shows the popover
    // at the left of anchor. document answers the window's settings document
    // (nil once gone); markAsDirty marks it edited as the window does.
    void showoptions(QWidget* anchor, editor::DocumentRequest document, std::function<void()> markAsDirty);

    // nil value: the key is removed. Marks the document only when
    // something changed.
    void setValue(const QString& key, const fw::Variant& value);
    fw::Variant getValue(const QString& key, const fw::Variant& fallback) const;

    QLabel* textLabel(int index) const { return m_labels.value(index); }
    QCheckBox* automaticTermination() const { return m_automaticTermination; }
    QCheckBox* suddenTermination() const { return m_suddenTermination; }
    QCheckBox* backgroundApp() const { return m_backgroundApp; }
    QCheckBox* bgaSupportsAppNap() const { return m_bgaSupportsAppNap; }
    QFrame* Separator1() const { return m_separators.value(0); }
    QFrame* Separator2() const { return m_separators.value(1); }
    QCheckBox* highPerformanceGraphics() const { return m_highPerformanceGraphics; }
    QFrame* Separator3() const { return m_separators.value(2); }
    QCheckBox* quarantine() const { return m_quarantine; }
    QCheckBox* disableResume() const { return m_disableResume; }
    QRadioButton* noteStyle(int index) const { return m_noteStyle.value(index); }

    void automaticTermination_Action();
    void suddenTermination_Action();
    void backgroundApp_Action();
    void bgaSupportsAppNap_Action();
    void highPerformanceGraphics_Action();
    void quarantine_Action();
    void disableResume_Action();
    void noteStyle_Action(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NSDictionaryRef values() const;
    void fill();
    void storeFlag(QCheckBox* box, const QString& key, const fw::Variant& checkedValue);

    editor::DocumentRequest m_document;
    std::function<void()> m_markAsDirty;
    QPointer<QWidget> m_window;
    QList<QLabel*> m_labels;
    QList<QFrame*> m_separators;
    QCheckBox* m_automaticTermination;
    QCheckBox* m_suddenTermination;
    QCheckBox* m_backgroundApp;
    QCheckBox* m_bgaSupportsAppNap;
    QCheckBox* m_highPerformanceGraphics;
    QCheckBox* m_quarantine;
    QCheckBox* m_disableResume;
    QList<QRadioButton*> m_noteStyle;
    QButtonGroup* m_noteGroup;
};
