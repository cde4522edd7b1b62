#pragma once
// The read-only viewer of a property list: a document window filled by one
// Key / Type / Value tree showing the keys under readable names. It never
// changes what it shows. Each caller makes a new one and fills it once.
// A large list never holds the window: its text is read on a thread of its
// own while a placard says so, and its rows come in batches. Main thread
// only.
#include <QString>
#include <functional>
#include <memory>

class QProgressBar;

#include "bridge/NSDictionary.h"
#include "docframework/TWDocBasedWindow.h"
#include "framework/Dictionary.h"
#include "framework/ThreadJob.h"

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
    // value at the top shows as the rows of one entry. Never raises. Text of
    // kReadInBackground bytes or more is read on another thread: the window
    // shows at once, empty under the placard, and its rows follow.
    void showWithStringData(const QByteArray& data, const QString& title,
                            const std::shared_ptr<fw::Dictionary>& keyNames);
    void showWithStringData(const QString& data, const QString& title, const std::shared_ptr<fw::Dictionary>& keyNames) {
        showWithStringData(data.toUtf8(), title, keyNames);
    }

    // What the viewer shows of the bytes: the root dictionary, or a
    // dictionary holding another root under "Root"; an empty one for bytes
    // that are no property list.
    static NSDictionaryRef dictionaryForBytes(const QByteArray& data);
    static constexpr qsizetype kReadInBackground = 256 * 1024;

    // Whether the text is still being read or rows are still to come.
    bool isLoading() const;

    // What a reading on a thread of its own made: the list's dictionary, or
    // nil and why there is none.
    struct Reading {
        NSDictionaryRef dictionary;
        QString failure;
    };
    // Shows the list empty under the placard and runs read on a thread of
    // its own (in an autorelease pool of its own); the dictionary it makes
    // then fills the list, and then hears how it ended, on this thread. A
    // reading that failed leaves the list empty. Replaces a reading that
    // still runs.
    void readInBackground(std::function<Reading()> read, const std::shared_ptr<fw::Dictionary>& keyNames,
                          bool viewerWidths, std::function<void(const Reading&)> then);

signals:
    // Every row of the list is in.
    void loaded();

public:
    // The key tables of the two kinds of property list.
    static std::shared_ptr<fw::Dictionary> infoPlistNames();
    static std::shared_ptr<fw::Dictionary> entitlementNames();

private:
    void fill(const NSDictionaryRef& dictionary, const std::shared_ptr<fw::Dictionary>& keyNames, bool viewerWidths);
    void showPlacard(bool shown);
    void placePlacard();
    bool eventFilter(QObject* watched, QEvent* event) override;
    friend class plistDocument;

    NSDictionaryEditor* m_list;
    QWidget* m_placard;
    QProgressBar* m_progress;
    // The reading of a large text; joined before the window goes.
    fw::ThreadJob<Reading> m_reading;
};
