/*
 * Stands in for the user when the document framework asks for a dialog. Each show method records
 * the request first, then takes the front answer from the queue of its own kind, so the order of
 * answers matters within a kind but not between kinds. With an empty queue it counts the dialog as
 * unexpected and returns that kind's cancel value.
 */
#include "support/DialogResponder.h"

#include <QStringList>

using docframework::DialogButton;

QList<DialogResponder::Shown> DialogResponder::shownOf(Shown::Kind kind) const {
    QList<Shown> out;
    for (const Shown& s : m_shown) {
        if (s.kind == kind)
            out.append(s);
    }
    return out;
}

QStringList DialogResponder::boxes() const {
    QStringList out;
    for (const Shown& s : m_shown) {
        if (s.kind == Shown::Box)
            out << s.text;
    }
    return out;
}

// Drops unused answers along with the record and the count, but leaves the Option key as
// holdOptionKey() last set it.
void DialogResponder::clear() {
    m_shown.clear();
    m_buttons.clear();
    m_saves.clear();
    m_opens.clear();
    m_choices.clear();
    m_folders.clear();
    m_colors.clear();
    m_unexpected = 0;
}

// Recording comes before the queue is checked, so a dialog without an answer is in shown() as
// well.
DialogButton DialogResponder::showMessageDialog(const docframework::MessageDialogRequest& request) {
    Shown s{};
    s.kind = Shown::Message;
    s.message = request;
    m_shown.append(s);
    if (m_buttons.empty()) {
        ++m_unexpected;
        return DialogButton::Cancel;
    }
    const DialogButton b = m_buttons.front();
    m_buttons.pop_front();
    return b;
}

// A box has nothing to answer, so it uses up no script entry and never counts as unexpected.
void DialogResponder::showMessageBox(const QString& text, QWidget*) {
    Shown s{};
    s.kind = Shown::Box;
    s.text = text;
    m_shown.append(s);
}

fw::FileRef DialogResponder::showSaveDialog(const docframework::SaveDialogRequest& request) {
    Shown s{};
    s.kind = Shown::Save;
    s.save = request;
    m_shown.append(s);
    // A scripted nullptr returns the same value as a missing answer; only the unexpected count
    // tells them apart.
    if (m_saves.empty()) {
        ++m_unexpected;
        return nullptr;
    }
    fw::FileRef f = m_saves.front();
    m_saves.pop_front();
    return f;
}

QList<fw::FileRef> DialogResponder::showOpenDialog(const docframework::OpenDialogRequest& request) {
    Shown s{};
    s.kind = Shown::Open;
    s.open = request;
    m_shown.append(s);
    if (m_opens.empty()) {
        ++m_unexpected;
        return {};
    }
    QList<fw::FileRef> f = m_opens.front();
    // The answer is used up even if the check below refuses it. One null or unaccepted item
    // rejects the whole list, while a scripted empty list passes as a plain cancel.
    m_opens.pop_front();
    // As the panel would: a folder the request doesn't choose is entered,
    // never answered.
    for (const fw::FileRef& item : f) {
        if (!item || !request.accepts(item->nativePath())) {
            ++m_unexpected;
            return {};
        }
    }
    return f;
}

std::optional<QColor> DialogResponder::showColorDialog(const docframework::ColorDialogRequest& request) {
    Shown s{};
    s.kind = Shown::Color;
    s.color = request;
    m_shown.append(s);
    if (m_colors.empty()) {
        ++m_unexpected;
        return std::nullopt;
    }
    std::optional<QColor> color = m_colors.front();
    m_colors.pop_front();
    return color;
}

int DialogResponder::showChoiceDialog(const docframework::ChoiceDialogRequest& request) {
    Shown s{};
    s.kind = Shown::Choice;
    s.choice = request;
    m_shown.append(s);
    if (m_choices.empty()) {
        ++m_unexpected;
        return -1;
    }
    // The index is returned as scripted, without a check against the choices in the request.
    const int index = m_choices.front();
    m_choices.pop_front();
    return index;
}

fw::FileRef DialogResponder::showFolderDialog(const docframework::FolderDialogRequest& request) {
    Shown s{};
    s.kind = Shown::Folder;
    s.folder = request;
    m_shown.append(s);
    if (m_folders.empty()) {
        ++m_unexpected;
        return nullptr;
    }
    fw::FileRef f = m_folders.front();
    m_folders.pop_front();
    return f;
}
