#pragma once
// The preferences window: the program's application-wide settings, each
// written to the user defaults the moment its control changes. One window
// at a time; window restoration brings it back at launch. Main thread.
#include <QComboBox>
#include <QWidget>

#include "document/SigningServices.h"
#include "services/TWRestorableWindow.h"

class QCheckBox;
class QLabel;

class prefsWindow : public QWidget, public TWRestorableWindow {
    Q_OBJECT
public:
    // The open window, or a new hidden one.
    static prefsWindow* instance();

    QString classIdentifier() override { return QStringLiteral("prefsWindow"); }
    std::optional<QJsonValue> storeData() override { return std::nullopt; }
    void restoreData(const std::optional<QJsonValue>&) override {}
    void prepareToShow() override {}

    // The localisable texts, read at each use under "prefsWindow.<name>".
    static QString kDebuggingIdentity(const QString& language = {});
    static QString kReportingDisplay(const QString& language = {});
    static QString kDisplaySignedFiles(const QString& language = {});
    static QString kDisplayPermissionResets(const QString& language = {});
    static QString kOrphanedUTIs(const QString& language = {});

    IdentityPopup* devIdentity = nullptr; // the identities subsystem's pop-up
    QCheckBox* displaySignedFiles = nullptr;
    QCheckBox* displayPermissionResets = nullptr;
    QCheckBox* displayOrphanedUTIs = nullptr;
    QCheckBox* autoQuit = nullptr;
    QCheckBox* showAllCertificates = nullptr;
    QComboBox* scriptFormatSelector = nullptr;
    QCheckBox* ignoreAppleApps = nullptr;
    QCheckBox* ignoreAdobeApps = nullptr;

private:
    prefsWindow();
    // Binds File > Close to this window.
    void AddMenuHandlers();
    void open();
    void listFilterBox(QCheckBox* box, int bit);
};
