#include "report/NSDictionaryViewer.h"

#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <climits>

#include "bridge/ObjCGuard.h"
#include "controls/NSDictionaryEditor.h"
#include "controls/PlistKeyTable.h"
#include "docframework/MenuHandlers.h"
#include "macos/Foundation.h"
#include "macos/PropertyList.h"
#include "macos/Runtime.h"
#include "wraprun/BundleChecks.h"

NSDictionaryViewer::NSDictionaryViewer(QWidget* parent)
    : TWDocBasedWindow(parent), m_list(new NSDictionaryEditor(this)), m_placard(new QFrame(m_list)),
      m_progress(new QProgressBar(m_placard)) {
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
    m_list->fillsInBatches = true;
    setCentralWidget(m_list);
    // Over the list while a large one is read and filled.
    auto* frame = static_cast<QFrame*>(m_placard);
    frame->setObjectName(QStringLiteral("readingPlacard"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(new QLabel(QStringLiteral("Reading the property list…"), frame));
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    frame->hide();
    m_list->installEventFilter(this);
    connect(m_list, &NSDictionaryEditor::filled, this, [this] {
        if (m_reading.running())
            return; // the empty list shown while the text is read
        showPlacard(false);
        emit loaded();
    });
    connect(m_list->model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
        if (!parent.isValid() && m_list->isFilling())
            m_progress->setValue(int(m_list->topLevelItemCount()));
    });
    docframework::attachMenuBar(this);
}

// The parser has no way to stop early: a close while it reads waits for it
// (the reading's job does).
NSDictionaryViewer::~NSDictionaryViewer() = default;

bool NSDictionaryViewer::isLoading() const { return m_reading.running() || m_list->isFilling(); }

void NSDictionaryViewer::showPlacard(bool shown) {
    m_placard->setVisible(shown);
    if (shown)
        placePlacard();
}

void NSDictionaryViewer::placePlacard() {
    const QSize size(std::min(320, std::max(0, m_list->width() - 20)), m_placard->sizeHint().height());
    m_placard->setGeometry(QRect(QPoint((m_list->width() - size.width()) / 2, (m_list->height() - size.height()) / 2), size));
    m_placard->raise();
}

bool NSDictionaryViewer::eventFilter(QObject* watched, QEvent* event) {
    // The list gets its size from the window's layout, after the window's own
    // resize, and a window filled before it is shown has none yet.
    if (watched == m_list && event->type() == QEvent::Resize && !m_placard->isHidden())
        placePlacard();
    return TWDocBasedWindow::eventFilter(watched, event);
}

std::shared_ptr<fw::Dictionary> NSDictionaryViewer::infoPlistNames() { return PlistKeyTable::shared().names(); }
std::shared_ptr<fw::Dictionary> NSDictionaryViewer::entitlementNames() { return sandboxEntitlements::HumanReadableKeys(); }

void NSDictionaryViewer::fill(const NSDictionaryRef& dictionary, const std::shared_ptr<fw::Dictionary>& keyNames,
                              bool viewerWidths) {
    m_list->NSDictionaryValue = dictionary ? dictionary : NSDictionary::make();
    if (viewerWidths)
        m_list->header()->resizeSection(NSDictionaryEditor::TypeColumn, 60);
    m_list->readableNames = keyNames;
    const qsizetype keys = m_list->NSDictionaryValue->count();
    if (keys > NSDictionaryEditor::kRowsAtOnce) {
        m_progress->setRange(0, int(std::min<qsizetype>(keys, INT_MAX)));
        m_progress->setValue(0);
        showPlacard(true);
    }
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
    // A second text replaces the first, which may still be being read.
    m_reading.join();
    if (data.size() < kReadInBackground) {
        // Parsed before anything changes, so that a failure leaves no half-made window.
        const NSDictionaryRef dictionary = dictionaryForBytes(data);
        showObject(dictionary, title, keyNames);
        return;
    }
    setWindowTitle(title);
    readInBackground([data] { return Reading{dictionaryForBytes(data), {}}; }, keyNames, true, {});
    show();
    raise();
    activateWindow();
}

void NSDictionaryViewer::readInBackground(std::function<Reading()> read, const std::shared_ptr<fw::Dictionary>& keyNames,
                                          bool viewerWidths, std::function<void(const Reading&)> then) {
    m_reading.start(this, [read = std::move(read)] {
        const macos::AutoreleasePool pool;
        return read();
    }, [this, keyNames, viewerWidths, then = std::move(then)](const Reading& reading) {
        // filled() takes the placard away with the last batch; a failed
        // reading has no rows to wait for.
        if (reading.dictionary)
            fill(reading.dictionary, keyNames, viewerWidths);
        else
            showPlacard(false);
        if (then)
            then(reading);
    });
    // The window answers meanwhile, empty under the placard (the reading's
    // answer is queued: it comes after all of this).
    m_progress->setRange(0, 0);
    fill(NSDictionary::make(), keyNames, viewerWidths);
    showPlacard(true);
}
