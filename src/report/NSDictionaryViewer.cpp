#include "report/NSDictionaryViewer.h"

#include <QHeaderView>

#include "bridge/ObjCGuard.h"
#include "controls/NSDictionaryEditor.h"
#include "controls/PlistKeyTable.h"
#include "docframework/MenuHandlers.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "wraprun/BundleChecks.h"

NSDictionaryViewer::NSDictionaryViewer(QWidget* parent) : TWDocBasedWindow(parent), m_list(new NSDictionaryEditor(this)) {
    setObjectName(QStringLiteral("NSDictionaryViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Untitled"));
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    resize(600, 400);
    m_list->setObjectName(QStringLiteral("Listbox1"));
    m_list->readOnly = true;
    m_list->hierarchical = true;
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCentralWidget(m_list);
    docframework::attachMenuBar(this);
}

NSDictionaryViewer::~NSDictionaryViewer() = default;

std::shared_ptr<fw::Dictionary> NSDictionaryViewer::infoPlistNames() { return PlistKeyTable::shared().names(); }
std::shared_ptr<fw::Dictionary> NSDictionaryViewer::entitlementNames() { return sandboxEntitlements::HumanReadableKeys(); }

void NSDictionaryViewer::fill(const NSDictionaryRef& dictionary, const std::shared_ptr<fw::Dictionary>& keyNames,
                              bool viewerWidths) {
    m_list->NSDictionaryValue = dictionary ? dictionary : NSDictionary::make();
    if (viewerWidths)
        m_list->header()->resizeSection(NSDictionaryEditor::TypeColumn, 60);
    m_list->readableNames = keyNames;
    m_list->update();
}

void NSDictionaryViewer::showObject(const NSDictionaryRef& dictionary, const QString& title,
                                    const std::shared_ptr<fw::Dictionary>& keyNames) {
    setWindowTitle(title);
    fill(dictionary, keyNames, true);
    show();
    raise();
    activateWindow();
}

NSDictionaryRef NSDictionaryViewer::dictionaryForBytes(const QByteArray& data) {
    macos::id root = nullptr;
    try {
        root = objcGuard([&]() -> macos::id {
            return macos::NSPropertyListSerialization::propertyListWithBytes(data,
                                                                             macos::NSPropertyListSerialization::Immutable);
        });
    } catch (...) {
        // Damaged input shows as an empty list, like text that is no list.
        root = nullptr;
    }
    if (!root)
        return NSDictionary::make();
    if (root->isKindOfClass(macos::NSDictionary::classObject()))
        return NSDictionary::make(root, true);
    auto holder = NSDictionary::make();
    holder->setValueForKey(root, QStringLiteral("Root"));
    return holder;
}

void NSDictionaryViewer::showWithStringData(const QByteArray& data, const QString& title,
                                            const std::shared_ptr<fw::Dictionary>& keyNames) {
    // Parsed before anything changes, so that a failure leaves no half-made window.
    const NSDictionaryRef dictionary = dictionaryForBytes(data);
    showObject(dictionary, title, keyNames);
}
