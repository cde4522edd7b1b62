#pragma once
// The General pane's behaviour over the editor window's own controls: the
// category, minimum system, copyright, Retina flag, permission reset,
// signing identity, package type, destination, disk-image template,
// container migration, credits, custom icon and the option buttons. Every
// handler compares the control with the stored setting first and stores
// only a difference, so filling the window never edits the document.
#include <QPointer>
#include <memory>

#include "editor/EditorParts.h"
#include "framework/ThreadJob.h"

class QMimeData;
class QPushButton;
class crateloomDocument;
class iconGen;
class scriptEditorWindow;

class generalPane : public editor::GeneralPane {
    Q_OBJECT
public:
    explicit generalPane(scriptEditorWindow& window);
    ~generalPane() override; // waits for an icon family still being made

    void updateSimpleInterface() override;
    void updateIconPreview() override;
    void setApplicationImage(const fw::FileRef& file) override;

    // Handlers, by the control and event they answer.
    void categorySelector_Open();
    void categorySelector_Change();
    void minOS_Change();
    void minOS_TextChanged();
    void copyrightField_TextChange();
    void retinaSupport_Action();
    void resetPermissionsOption_Action();
    void codeSignIdentity_changed();
    void packing_Change();
    void appIcon_Action();
    void containerMigration_Action();
    void showContainer_Action();
    void AboutBoxCredits_TextChange();
    void DMGCanvasTemplate_runOpenPanel();
    void DMGCanvasTemplate_take(const fw::FileRef& file);
    void DMGCanvasTemplate_cancelRemove(bool& keep);
    void wrapToLocation_runOpenPanel();
    void wrapToLocation_DropObject(const QMimeData* drag);
    void wrapToLocation_check(const fw::FileRef& folder);
    void wrapToLocation_cancelRemove(bool& keep);
    void rightSideOptions_Action(QPushButton* button);
    // The About-box preview of the pane as it is now.
    void showAboutPreview();
    // The icon well's contextual menu, built as it would be shown now.
    QMenu* buildIconMenu();
    void iconMenuAction(const QString& chosen);
    void versionNumberFormat_MouseDown();

    static QString kUnableToLinkToTheFile(const QString& language = {}); // "Unable to link to the file "
    static QString kDestinationRefused(const QString& language = {});    // "Crateloom doesn't think it can use the folder "

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followWindowWidth();
    std::shared_ptr<crateloomDocument> doc() const;
    void markAsDirty();
    static bool replaceIconFile(const fw::FileRef& destination, const std::function<bool(const QString& temporary)>& write);
    void takeImage(const fw::FileRef& file);
    // The family made on its thread goes to the review and is written.
    void reviewIconFamily(const std::shared_ptr<iconGen>& family);
    void iconWritten(bool written, const fw::FileRef& dest);
    void iconWellBusy(bool busy);

    // An icon family being scaled from a dropped or chosen picture, or
    // being written: a few hundred milliseconds, each on a thread of its own
    // while the window goes on answering; the icon well takes nothing
    // meanwhile.
    fw::ThreadJob<std::shared_ptr<iconGen>> m_familyMaking;
    fw::ThreadJob<bool> m_iconWriting;

    scriptEditorWindow& m_window;
    // The controls the filter watches, kept apart from the window: their
    // focus events still come while the window is being taken down.
    QPointer<QWidget> m_copyright, m_formatPopup, m_iconWell, m_dmgLink;
    QPointer<QWidget> m_credits;
    QPointer<QWidget> m_symbolsButton;
    // Where the copyright field's insertion point and selection were when
    // the focus left it for its symbols button (a field out of focus drops
    // its selection); the chosen symbol goes there.
    struct Caret {
        int selectionStart = -1;
        int selectionLength = 0;
        int cursor = 0;
    } m_copyrightCaret;
};
