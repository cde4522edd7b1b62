#include "nativeui/ManagedMenus.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QWidget>
#include <QWindow>

#include "bridge/MenuItems.h"
#include "framework/Exceptions.h"
#include "framework/Localized.h"
#include "nativeui/NativeControls.h"
#include "nativeui/WindowAppearance.h"

namespace tillerset {

namespace {

QString localized(const char* key, const char* english) {
    return fw::localizedText("tillerset", key, QString::fromUtf8(english));
}

QList<QPointer<QAction>>& managed() {
    static QList<QPointer<QAction>> items;
    return items;
}

QAction* required(QAction* item, const char* operation) {
    if (!item)
        throw fw::NilObjectException(QStringLiteral("tillerset.%1 item = nil").arg(QLatin1String(operation)));
    return item;
}

// The item answers to the shared handler alone from now on.
void attach(QAction* item, bool autoEnable, bool managedItem) {
    QObject::disconnect(item, &QAction::triggered, nullptr, nullptr);
    QObject::connect(item, &QAction::triggered, item, [item] { handleAppKitMenuItem(item); });
    item->setProperty("autoEnabled", autoEnable);
    item->setProperty("tillersetManaged", true);
    if (managedItem)
        managed().append(item);
    // The shared update runs as the item's menu opens and whenever another
    // window comes to the front, so that shortcuts follow too.
    static bool connected = false;
    if (!connected && qApp) {
        connected = true;
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [] { updateManagedMenuItems(); });
    }
    // One refresh per menu however many managed items it holds; the menu
    // carries the mark, so the connection lives exactly as long as it does.
    for (QObject* holder : item->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(holder); menu && !menu->property("tillersetRefreshesOnShow").toBool()) {
            menu->setProperty("tillersetRefreshesOnShow", true);
            QObject::connect(menu, &QMenu::aboutToShow, menu, [] { updateManagedMenuItems(); });
        }
}

// The letter a caption marks as its mnemonic, lower case; a null character when none.
QChar mnemonicOf(const QString& caption) {
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&'))
            continue;
        if (caption[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return caption[i + 1].toLower();
    }
    return {};
}

// The caption with a mnemonic on a letter no other item of its menu holds.
QString withMnemonic(const QString& caption, QSet<QChar>& taken) {
    // Positions of letters and digits, "&&" skipped: initials of words first.
    QList<qsizetype> initials, others;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        if (!caption[i].isLetterOrNumber())
            continue;
        const bool initial = i == 0 || caption[i - 1].isSpace() || caption[i - 1] == QLatin1Char('"');
        (initial ? initials : others) << i;
    }
    for (const QList<qsizetype>* positions : {&initials, &others})
        for (qsizetype i : *positions)
            if (!taken.contains(caption[i].toLower())) {
                taken.insert(caption[i].toLower());
                return caption.left(i) + QLatin1Char('&') + caption.mid(i);
            }
    return caption;
}

void giveMnemonics(const QList<QAction*>& actions) {
    QSet<QChar> taken;
    for (const QAction* a : actions)
        if (a->isVisible() && !a->isSeparator())
            if (const QChar c = mnemonicOf(a->text()); !c.isNull())
                taken.insert(c);
    for (QAction* a : actions) {
        if (!a->isVisible() || a->isSeparator() || a->text().isEmpty() || hasMnemonic(a->text()))
            continue;
        const QString marked = withMnemonic(a->text(), taken);
        if (marked != a->text())
            a->setText(marked);
    }
}

// Gives the bar's menus their mnemonics whenever the bar's items change,
// and a menu's items theirs as it is shown (a Show event comes after every
// aboutToShow handler, so the texts those set are the ones marked) and
// whenever they change while it is open.
class MnemonicKeeper : public QObject {
public:
    using QObject::QObject;

    void watch(QMenuBar* bar) {
        bar->installEventFilter(this);
        watchMenus(bar->actions());
        giveMnemonics(bar->actions());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (auto* bar = qobject_cast<QMenuBar*>(watched)) {
            if ((type == QEvent::ActionAdded || type == QEvent::ActionChanged) && !m_busy) {
                m_busy = true;
                watchMenus(bar->actions());
                giveMnemonics(bar->actions());
                m_busy = false;
            }
        } else if (auto* menu = qobject_cast<QMenu*>(watched)) {
            // An open menu whose items change text (the front window's
            // updates may come after it opened) marks them again.
            const bool changedWhileOpen = (type == QEvent::ActionChanged || type == QEvent::ActionAdded) && menu->isVisible();
            if ((type == QEvent::Show || changedWhileOpen) && !m_busy) {
                m_busy = true;
                giveMnemonics(menu->actions());
                m_busy = false;
            }
        }
        return false;
    }

private:
    void watchMenus(const QList<QAction*>& tops) {
        for (QAction* top : tops)
            if (QMenu* menu = top->menu(); menu && !menu->property("tillersetMnemonics").toBool()) {
                menu->setProperty("tillersetMnemonics", true);
                menu->installEventFilter(this);
            }
    }

    bool m_busy = false;
};

bool hasButton(const QWidget* w, Qt::WindowType hint) { return w->windowFlags().testFlag(hint); }

// A window can go full screen when the window manager gives it the button
// (its flags name the buttons, else it has them all) and it can grow: one
// whose size is fixed, or which names its buttons without a zoom or full
// screen one (the editor), can't. One in full screen can always come back.
bool canGoFullScreen(const QWidget* w) {
    if (isFullScreen(w))
        return true;
    const Qt::WindowFlags f = w->windowFlags();
    constexpr Qt::WindowFlags kButtons = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                         Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                                         Qt::WindowFullscreenButtonHint;
    const bool namesItsButtons = f.testFlag(Qt::CustomizeWindowHint) || (f & kButtons);
    if (namesItsButtons && !f.testFlag(Qt::WindowMaximizeButtonHint) && !f.testFlag(Qt::WindowFullscreenButtonHint))
        return false;
    const QSize most = w->maximumSize();
    return w->minimumSize() != most && most.width() >= QWIDGETSIZE_MAX / 2 && most.height() >= QWIDGETSIZE_MAX / 2;
}

void rebuildWindowList(QMenu* menu) {
    const QList<QAction*> rows = menu->actions();
    // The rows after the two separators that follow Bring All to Front.
    for (qsizetype i = 6; i < rows.size(); ++i) {
        menu->removeAction(rows[i]);
        delete rows[i];
    }
    QWidget* front = firstDocWindow();
    for (QWidget* w : Halyard2015::windowsFrontToBack()) {
        if (!w->isVisible() || w->windowTitle().isEmpty() || qobject_cast<QMenu*>(w))
            continue;
        QAction* row = menu->addAction(w->windowTitle().replace(QLatin1String("[*]"), QString()));
        row->setCheckable(true);
        row->setChecked(w == front);
        QObject::connect(row, &QAction::triggered, row, [target = QPointer<QWidget>(w)] {
            if (!target)
                return;
            if (target->isMinimized())
                target->showNormal();
            target->raise();
            target->activateWindow();
        });
    }
}

} // namespace

QString kWindowMenuCaption(const QString&) { return localized("tillerset.kWindowMenuCaption", "Window"); }
QString kMinimizeMenuCaption(const QString&) { return localized("tillerset.kMinimizeMenuCaption", "Minimize"); }
QString kZoomMenuItemCaption(const QString&) { return localized("tillerset.kZoomMenuItemCaption", "Zoom"); }
QString kBringAllToFrontMenuCaption(const QString&) {
    return localized("tillerset.kBringAllToFrontMenuCaption", "Bring All to Front");
}
QString kAboutAppName(const QString&) { return localized("tillerset.kAboutAppName", "About <appName>"); }
QString kmenuitemFileCloseAllCaption(const QString&) { return localized("tillerset.kmenuitemFileCloseAllCaption", "Close All"); }
QString kfullScreenEnter(const QString&) { return localized("tillerset.kfullScreenEnter", "Enter Full Screen"); }
QString kfullScreenExit(const QString&) { return localized("tillerset.kfullScreenExit", "Exit Full Screen"); }

void setAsWindowMenu(QAction* windowMenu) {
    required(windowMenu, "setAsWindowMenu");
    QMenu* menu = windowMenu->menu();
    if (!menu)
        throw fw::NilObjectException(QStringLiteral("tillerset.setAsWindowMenu menu = nil"));
    windowMenu->setObjectName(QStringLiteral("WindowMenu"));
    windowMenu->setText(kWindowMenuCaption());
    menu->setTitle(kWindowMenuCaption());

    auto add = [menu](const QString& text, const char* name, const QKeySequence& shortcut, bool autoEnable, bool managedItem) {
        QAction* item = menu->addAction(text);
        item->setObjectName(QString::fromLatin1(name));
        item->setShortcut(shortcut);
        item->setEnabled(autoEnable);
        attach(item, autoEnable, managedItem);
        return item;
    };
    add(kMinimizeMenuCaption(), "WindowMinimize", QKeySequence(QStringLiteral("Ctrl+M")), false, true);
    add(kZoomMenuItemCaption(), "WindowZoom", QKeySequence(), false, true);
    menu->addSeparator();
    add(kBringAllToFrontMenuCaption(), "WindowBringAllToFront", QKeySequence(), true, false);
    menu->addSeparator();
    menu->addSeparator();
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { rebuildWindowList(menu); });
}

void setAsAboutMenuItem(QAction* item) {
    required(item, "setAsAboutMenuItem");
    item->setText(fw::replaceFirst(kAboutAppName(), QStringLiteral("<appName>"), localizedAppName()));
    item->setObjectName(QStringLiteral("AppleAboutApplication"));
    QObject::disconnect(item, &QAction::triggered, nullptr, nullptr);
    QObject::connect(item, &QAction::triggered, item, [item] { handleAppKitMenuItem(item); });
}

void setAsFullScreenMenuItem(QAction* item) {
    required(item, "setAsFullScreenMenuItem");
    item->setText(kfullScreenEnter());
    item->setObjectName(QStringLiteral("viewFullScreen"));
    // The desktop's own key (F11 on most); Super combinations belong to the desktop.
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::FullScreen);
    item->setShortcuts(keys.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::Key_F11)} : keys);
    item->setEnabled(false);
    attach(item, false, true);
}

QAction* menuItemFileCloseAll(QObject* parent) {
    auto* item = new QAction(kmenuitemFileCloseAllCaption(), parent);
    item->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+W")));
    item->setObjectName(QStringLiteral("fileCloseAll"));
    setAlternate(item, true);
    attach(item, true, false);
    return item;
}

void setAlternate(QAction* item, bool on) { required(item, "alternate")->setProperty("tillersetAlternate", on); }
bool alternate(const QAction* item) { return item && item->property("tillersetAlternate").toBool(); }

bool handleAppKitMenuItem(QAction* item) { return Halyard2015::handleAppKitMenuItem(item); }

void updateManagedMenuItems(QAction*) {
    QWidget* w = firstDocWindow();
    for (const QPointer<QAction>& item : managed()) {
        if (!item)
            continue;
        // Not enabled by the framework: each update starts disabled.
        item->setEnabled(false);
        const QString name = item->objectName();
        auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
        if (!w) {
            if (is("ViewFullScreen"))
                item->setVisible(true);
            continue;
        }
        if (is("ViewFullScreen")) {
            // Judged for the window the command acts on: the active one (a
            // dialog such as the icon editor included), else the front
            // document window. Not shown where it can't: an item that is
            // always disabled there would only say the program can't.
            QWidget* active = QApplication::activeWindow();
            const QWidget* target = active && active->isVisible() ? active : w;
            const bool can = canGoFullScreen(target);
            item->setVisible(can);
            item->setEnabled(can);
            item->setText(isFullScreen(target) ? kfullScreenExit() : kfullScreenEnter());
        } else if (is("WindowMinimize")) {
            item->setEnabled(hasButton(w, Qt::WindowMinimizeButtonHint));
        } else if (is("WindowZoom")) {
            item->setEnabled(hasButton(w, Qt::WindowMaximizeButtonHint));
        }
    }
}

QList<QAction*> managedMenuItems() {
    QList<QAction*> out;
    for (const QPointer<QAction>& item : managed())
        if (item)
            out << item;
    return out;
}

bool hasMnemonic(const QString& caption) { return !mnemonicOf(caption).isNull(); }

void keepMnemonics(QMenuBar* bar) {
    if (!bar)
        return;
    (new MnemonicKeeper(bar))->watch(bar);
}

QWidget* firstDocWindow() { return Halyard2015::firstDocWindow(QCoreApplication::instance(), true); }

void arrangeInFront() { Halyard2015::arrangeInFront(); }

} // namespace tillerset
