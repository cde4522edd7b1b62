#pragma once
// The General pane's option popovers: code signing, package naming and
// version numbers. Each edits the document's settings views directly; a
// change lands in the settings at once and marks the document edited, and
// filling a popover from a document stores and marks nothing.
#include <QPointer>
#include <QString>
#include <memory>

#include "controls/altRowListBox.h"
#include "nativeui/NSPopover.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class crateloomDocument;

// --- Code signing ------------------------------------------------------------
class codeSigningOptionsWindow : public NSPopover {
public:
    explicit codeSigningOptionsWindow(QWidget* parent = nullptr);
    // The open popover, or a new one.
    static codeSigningOptionsWindow* shared();

    void showWithDocument(const std::shared_ptr<crateloomDocument>& document, QWidget* anchor);
    std::shared_ptr<crateloomDocument> document() const { return m_document; }

    static QString kUseMavericks(const QString& language = {});
    static QString kTimeStamp(const QString& language = {});
    static QString kForceIdentifier(const QString& language = {});
    static QString kForceIdentifierHelpTag(const QString& language = {});

    QCheckBox* useMavericks() const { return m_useMavericks; }
    QCheckBox* timestamp() const { return m_timestamp; }
    QCheckBox* forceIdentifier() const { return m_forceIdentifier; }
    QCheckBox* useDebuggingIdentity() const { return m_useDebuggingIdentity; }
    QPushButton* prefsButton() const { return m_prefsButton; }

    void timestamp_Action();
    void useMavericks_Action();
    void useDebuggingIdentity_Action();
    void prefsButton_Action();

private:
    std::shared_ptr<crateloomDocument> m_document;
    QCheckBox* m_useMavericks;
    QCheckBox* m_timestamp;
    QCheckBox* m_forceIdentifier;
    QCheckBox* m_useDebuggingIdentity;
    QPushButton* m_prefsButton;
};

// --- Package naming ------------------------------------------------------------
class packagingOptionsEditor : public NSPopover {
public:
    explicit packagingOptionsEditor(QWidget* parent = nullptr);
    static packagingOptionsEditor* shared();

    // The sample name the preview shows the rule on.
    static QString kSampleName();

    void showWithDocument(const std::shared_ptr<crateloomDocument>& document, QWidget* control);
    std::shared_ptr<crateloomDocument> document() const { return mdocument; }
    void setDocument(const std::shared_ptr<crateloomDocument>& document);

    QLineEdit* fileNameFooter() const { return m_fileNameFooter; }
    QCheckBox* includeVersionNumber() const { return m_includeVersionNumber; }
    QCheckBox* cleanName() const { return m_cleanName; }
    QLineEdit* replacementCharacter() const { return m_replacementCharacter; }
    QComboBox* namecase() const { return m_namecase; }
    QCheckBox* preserveAccented() const { return m_preserveAccented; }
    QLabel* Preview() const { return m_preview; }

private:
    void changed(int control);
    void updatePreview();

    std::shared_ptr<crateloomDocument> mdocument;
    QLineEdit* m_fileNameFooter;
    QCheckBox* m_includeVersionNumber;
    QCheckBox* m_cleanName;
    QLineEdit* m_replacementCharacter;
    QComboBox* m_namecase;
    QCheckBox* m_preserveAccented;
    QLabel* m_preview;
};

// --- Version numbers -------------------------------------------------------------
// The preview list: headings bold, flagged rows dark red, never selected.
class versionPreviewList : public altRowListBox {
    Q_OBJECT
public:
    explicit versionPreviewList(QWidget* parent = nullptr);

protected:
    bool onCellTextPaint(QPainter& g, const QSize& cell, QTreeWidgetItem* item, int column, int x, int y) override;
    bool onCellClick(QTreeWidgetItem*, int, int, int) override { return true; }
};

class versionNumberEditor : public NSPopover {
public:
    explicit versionNumberEditor(QWidget* parent = nullptr);

    static QString kAutoTrim(const QString& language = {});
    static QString kAppleFormat(const QString& language = {});

    // Binds the popover to the document and the General pane's format
    // pop-up (which it keeps naming the stored format), and fills it.
    void setParentWindow(const std::shared_ptr<crateloomDocument>& document, QComboBox* versionNumberFormat);
    std::shared_ptr<crateloomDocument> document() const { return m_document; }
    void updateVersionPreview();

    QCheckBox* alwaysApply() const { return m_alwaysApply; }
    QRadioButton* vnFormat(int index) const { return index == 0 ? m_format0 : index == 1 ? m_format1 : nullptr; }
    QCheckBox* addStageCode() const { return m_addStageCode; }
    QLineEdit* additionalInformation() const { return m_additionalInformation; }
    versionPreviewList* exampleBox() const { return m_exampleBox; }

    void vnFormat_Action();
    void addStageCode_Action();
    void alwaysApply_Action();
    void additionalInformation_TextChange();

private:
    std::shared_ptr<crateloomDocument> m_document;
    QPointer<QComboBox> m_formatPopup;
    QCheckBox* m_alwaysApply;
    QLabel* m_label1;
    QRadioButton* m_format0;
    QRadioButton* m_format1;
    QCheckBox* m_addStageCode;
    QLineEdit* m_additionalInformation;
    versionPreviewList* m_exampleBox;
};
