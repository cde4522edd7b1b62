#pragma once
// An Info pane over a settings document of an application made for the
// test, filled the way the document fills its window, and helpers to answer
// the pop-up menus the pane shows.
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <functional>

#include "controls/NSDictionaryEditor.h"
#include "document/DocumentFixture.h"
#include "document/documentTypeContainer.h"
#include "panes/plistOptionsControl.h"

class InfoPaneFixture : public DocumentFixture {
protected:
    // Info.plist entries written as XML after the standard ones.
    QString makeAppWith(const QString& name, const QString& identifier, const QString& extraXml) {
        const QString path = makeApp(name, identifier);
        const QString plistPath = path + QStringLiteral("/Contents/Info.plist");
        QByteArray text = readFile(plistPath);
        const int end = text.lastIndexOf("</dict>");
        text.insert(end, extraXml.toUtf8());
        writeFile(plistPath, text);
        return path;
    }

    // The document, settings made as the window makes them, and the pane
    // filled from it; the pane's changes mark the document as the window does.
    void openInPane(const QString& appPath) {
        doc = open(appPath);
        ASSERT_NE(doc, nullptr);
        if (!doc->plistValues())
            doc->setPlistValues(NSDictionary::make());
        if (!doc->docTypes())
            doc->setDocTypes(std::make_shared<documentTypeContainer>());
        pane = std::make_unique<plistOptionsControl>();
        std::weak_ptr<crateloomDocument> weak = doc;
        pane->setDocumentRequest([weak] { return weak.lock(); });
        QObject::connect(pane.get(), &editor::InfoPane::changed, [weak] {
            if (auto d = weak.lock())
                d->markAsDirty();
        });
        fill();
        pane->show();
        QCoreApplication::processEvents();
    }
    void fill() {
        pane->setDocumentTypes(doc->settingsDictionary(QStringLiteral("docTypes")));
        pane->setURLAliasesDocument(doc);
        pane->setMainKeys(doc->plistValues());
        pane->setUTIDocument(doc);
        pane->setUTIAction(doc->UTIAction());
        pane->updateMainKeys();
    }
    bool edited() const { return doc->status() == TWDocument::statusEdited; }
    // Back to a clean state after setting things up.
    void markClean() { ASSERT_TRUE(doc->Save()); ASSERT_FALSE(edited()); }

    // Answers the next pop-up menu: the callback gets the menu while it is
    // open and returns the action to choose (nullptr dismisses it).
    static void answerNextMenu(std::function<QAction*(QMenu*)> choose) {
        auto* timer = new QTimer(qApp);
        auto tries = std::make_shared<int>(0);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, choose, tries] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                if (++*tries >= 300) {
                    timer->stop();
                    timer->deleteLater();
                }
                return;
            }
            timer->stop();
            timer->deleteLater();
            QAction* chosen = choose(menu);
            if (chosen) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        timer->start();
    }
    static QAction* actionNamed(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    static QStringList texts(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    std::shared_ptr<crateloomDocument> doc;
    std::unique_ptr<plistOptionsControl> pane;
};
