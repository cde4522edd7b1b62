#pragma once
// Wells that take files from the user.
//
// fileWell holds one file: its icon, its name and, when the well is tall
// enough, the short path of its folder; a placeholder when empty. An action
// mark at the right edge asks the owner for its menu. A dropped file
// replaces the held one once the owner agrees (cancelDrop).
#include <QString>
#include <QWidget>
#include <optional>

#include "bridge/NativeServices.h"
#include "framework/FileHandle.h"

class fileWell : public QWidget {
    Q_OBJECT
public:
    explicit fileWell(QWidget* parent = nullptr);

    fw::FileRef fileValue() const { return mfileValue; }
    // The same object again changes nothing. A file that exists, offered
    // with notify, is taken only when no cancelDrop handler refuses it; a
    // missing one is shown with the missing-file picture.
    void fileValue(bool notify, const fw::FileRef& file);
    // A file is held and it is there.
    bool hasValidItem() const;

    QString placeHolder;
    QString shortPath() const { return m_shortPath; }
    const std::optional<DWPicture>& icon() const { return m_icon; }

    QSize sizeHint() const override { return {200, 40}; }

signals:
    // Set cancel to refuse the file.
    void cancelDrop(const fw::FileRef& file, bool& cancel);
    void Changed();
    void showActionMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    fw::FileRef mfileValue;
    std::optional<DWPicture> m_icon;
    std::optional<DWPicture> m_actionIcon;
    QString m_shortPath;
};
