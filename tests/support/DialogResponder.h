#pragma once
// Answers the document framework's dialogs from a script, so tests can
// drive save, revert, close and locked-file sheets without a person. Each
// dialog shown is recorded; answers are taken in order. A dialog for which
// no answer was scripted is recorded as unexpected and cancelled.
#include <QList>
#include <QString>
#include <deque>

#include "docframework/DialogService.h"

class DialogResponder : public docframework::DialogService {
public:
    struct Shown {
        enum Kind { Message, Box, Save, Open, Choice, Folder, Color } kind;
        docframework::MessageDialogRequest message; // Message
        QString text;                               // Box
        docframework::SaveDialogRequest save;       // Save
        docframework::OpenDialogRequest open;       // Open
        docframework::ChoiceDialogRequest choice;   // Choice
        docframework::FolderDialogRequest folder;   // Folder
        docframework::ColorDialogRequest color;     // Color
    };

    // Scripted answers, consumed in order of the dialogs of their kind.
    void answer(docframework::DialogButton button) { m_buttons.push_back(button); }
    void answerSave(fw::FileRef file) { m_saves.push_back(std::move(file)); } // nullptr: cancel
    void answerOpen(QList<fw::FileRef> files) { m_opens.push_back(std::move(files)); }
    void answerChoice(int index) { m_choices.push_back(index); } // -1: cancel
    void answerFolder(fw::FileRef folder) { m_folders.push_back(std::move(folder)); } // nullptr: cancel
    void answerColor(std::optional<QColor> color) { m_colors.push_back(std::move(color)); } // nullopt: cancel
    // The Option key as the dialogs see it; up unless a test holds it.
    void holdOptionKey(bool down) { m_optionKey = down; }

    const QList<Shown>& shown() const { return m_shown; }
    QList<Shown> shownOf(Shown::Kind kind) const;
    // The texts of the message boxes shown, in order.
    QStringList boxes() const;
    int unexpected() const { return m_unexpected; }
    bool allAnswersUsed() const { return m_buttons.empty() && m_saves.empty() && m_opens.empty() && m_choices.empty() &&
                                         m_folders.empty() && m_colors.empty(); }
    void clear();

    docframework::DialogButton showMessageDialog(const docframework::MessageDialogRequest& request) override;
    void showMessageBox(const QString& text, QWidget* parent) override;
    fw::FileRef showSaveDialog(const docframework::SaveDialogRequest& request) override;
    QList<fw::FileRef> showOpenDialog(const docframework::OpenDialogRequest& request) override;
    int showChoiceDialog(const docframework::ChoiceDialogRequest& request) override;
    fw::FileRef showFolderDialog(const docframework::FolderDialogRequest& request) override;
    std::optional<QColor> showColorDialog(const docframework::ColorDialogRequest& request) override;
    bool optionKeyDown() override { return m_optionKey; }

private:
    QList<Shown> m_shown;
    std::deque<docframework::DialogButton> m_buttons;
    std::deque<fw::FileRef> m_saves;
    std::deque<QList<fw::FileRef>> m_opens;
    std::deque<int> m_choices;
    std::deque<fw::FileRef> m_folders;
    std::deque<std::optional<QColor>> m_colors;
    int m_unexpected = 0;
    bool m_optionKey = false;
};
