#pragma once
// The preferences window: the program's application-wide settings, each
// written to the user defaults the moment its control changes. One window
// at a time; window restoration brings it back at launch. Main thread.
#include <QComboBox>
#include <QWidget>

#include "services/TWRestorableWindow.h"

class QCheckBox;
class QLabel;

// The identity pop-up's user default: list every certificate, not only the
// kind a pop-up asks for.
namespace identityMenuSettings {
bool showAllCertificates(); // false when absent
// Stores the value; the pop-ups rescan only when it changed.
void setShowAllCertificates(bool value);
} // namespace identityMenuSettings

// A pop-up of signing identities: "showMacDeveloperCertificates" 0 lists
// all, 1 leaves out "Mac Developer" identities, 2 lists only those (1 and 2
// only while all certificates are not shown).
class identityMenu_popup : public QComboBox {
    Q_OBJECT
public:
    explicit identityMenu_popup(int showMacDeveloperCertificates, QWidget* parent = nullptr);
    QString signingIdentity() const { return m_identity; }
    // Acts only when the name differs (letter case ignored); a name that is
    // no known identity becomes its closest match. Emits changed.
    void setSigningIdentity(const QString& name);
    void rescan();
signals:
    void changed();

private:
    int m_filter;
    QString m_identity;
};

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

    identityMenu_popup* devIdentity = nullptr;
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
