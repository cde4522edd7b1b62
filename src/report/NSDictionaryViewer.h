#pragma once
// The read-only viewer of a property list: a document window filled by one
// Key / Type / Value tree showing the keys under readable names. It never
// changes what it shows. Each caller makes a new one and fills it once.
// Main thread only.
#include <QString>
#include <memory>

#include "bridge/NSDictionary.h"
#include "docframework/TWDocBasedWindow.h"
#include "framework/Dictionary.h"

class NSDictionaryEditor;

class NSDictionaryViewer : public TWDocBasedWindow {
    Q_OBJECT
public:
    explicit NSDictionaryViewer(QWidget* parent = nullptr);
    ~NSDictionaryViewer() override;

    NSDictionaryEditor* Listbox1() const { return m_list; }

    // Shows the dictionary itself (not a copy) under the title; nil shows an
    // empty list.
    void showObject(const NSDictionaryRef& dictionary, const QString& title,
                    const std::shared_ptr<fw::Dictionary>& keyNames);
    // Parses the text (XML, or the bytes of a binary list) and shows it: text
    // that is no property list shows an empty list, an array or a single
    // value at the top shows as the rows of one entry. Never raises.
    void showWithStringData(const QByteArray& data, const QString& title,
                            const std::shared_ptr<fw::Dictionary>& keyNames);
    void showWithStringData(const QString& data, const QString& title, const std::shared_ptr<fw::Dictionary>& keyNames) {
        showWithStringData(data.toUtf8(), title, keyNames);
    }

    // What the viewer shows of the bytes: the root dictionary, or a
    // dictionary holding another root under "Root"; an empty one for bytes
    // that are no property list.
    static NSDictionaryRef dictionaryForBytes(const QByteArray& data);

    // The key tables of the two kinds of property list.
    static std::shared_ptr<fw::Dictionary> infoPlistNames();
    static std::shared_ptr<fw::Dictionary> entitlementNames();

private:
    void fill(const NSDictionaryRef& dictionary, const std::shared_ptr<fw::Dictionary>& keyNames, bool viewerWidths);
    friend class plistDocument;

    NSDictionaryEditor* m_list;
};
