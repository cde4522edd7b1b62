/*
 * Builds the editor's toolbar from nine items and relays clicks on its text items through one
 * signal, Action. The constructor adds the items in display order and m_items keeps that order, so
 * index 0 is helpButton and index 8 is wrap. Toggle items join the exclusive group m_panes;
 * setPushed and pushedItem work on that group's check state.
 */
#include "editor/scriptEditorToolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QSizePolicy>
#include <QToolButton>

#include "docframework/Localized.h"

namespace {
// The application's shared captions (the same keys the shell reads).
QString appText(const char* key, const char* english) {
    return docframework::localizedConstant(key, QString::fromLatin1(english));
}
} // namespace

scriptEditorToolbar::scriptEditorToolbar(QWidget* parent) : QToolBar(parent), m_panes(new QActionGroup(this)) {
    setObjectName(QStringLiteral("myToolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_panes->setExclusive(true);

    helpButton = addItem(QStringLiteral("helpButton"), QStringLiteral("Help"), false);
    ToolItem1 = addSpace(QStringLiteral("ToolItem1"));
    binaryInfo = addItem(QStringLiteral("binaryInfo"), appText("App.kcaptionBinaryInfo", "Report"), true);
    basic = addItem(QStringLiteral("basic"), appText("App.kcaptionGeneral", "General"), true);
    capabilities = addItem(QStringLiteral("capabilities"), appText("App.kcaptionCapabilities", "Capabilities"), true);
    plist = addItem(QStringLiteral("plist"), appText("App.kcaptionInfo", "Info"), true,
                    QStringLiteral("See the Property List keys & values that are to be added to the Info.plist file"));
    otherOptions = addItem(QStringLiteral("otherOptions"), appText("App.kcaptionCleaning", "Other"), true);
    ToolItem2 = addSpace(QStringLiteral("ToolItem2"));
    wrap = addItem(QStringLiteral("wrap"), appText("App.kcaptionWrapApplication", "Wrap"), false);
}

QAction* scriptEditorToolbar::addItem(const QString& name, const QString& caption, bool toggle, const QString& helpTag) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setCheckable(toggle);
    action->setEnabled(true);
    if (!helpTag.isEmpty())
        action->setToolTip(helpTag);
    if (toggle)
        m_panes->addAction(action);
    addAction(action);
    // The toolbar makes the button while the action is being added, so it can be looked up only
    // after addAction. Button and action then share one object name.
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(action)))
        button->setObjectName(name);
    // A toggle item is pushed by its own click as well; the window then
    // pushes it again after its effect.
    connect(action, &QAction::triggered, this, [this, action] { emit Action(action); });
    m_items << action;
    return action;
}

QAction* scriptEditorToolbar::addSpace(const QString& name) {
    auto* spacer = new QWidget(this);
    spacer->setObjectName(name);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // addWidget wraps the spacer in an action, which gives the space an index in m_items like the
    // clickable items.
    QAction* action = addWidget(spacer);
    action->setObjectName(name);
    action->setText(QStringLiteral("Untitled"));
    m_items << action;
    return action;
}

QAction* scriptEditorToolbar::item(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QString scriptEditorToolbar::itemName(const QAction* item) { return item ? item->objectName() : QString(); }

// setChecked does not emit triggered, so a push from the window can't come back as Action and
// start another pane switch. The group itself takes the check off the item pushed before.
void scriptEditorToolbar::setPushed(QAction* item) {
    if (item && item->isCheckable())
        item->setChecked(true);
}

// Nullptr until a pane item has been pushed for the first time.
QAction* scriptEditorToolbar::pushedItem() const { return m_panes->checkedAction(); }

QWidget* scriptEditorToolbar::widgetOf(QAction* item) const { return item ? widgetForAction(item) : nullptr; }
