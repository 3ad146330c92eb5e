// The option tree (control 1017): a tree whose items act as check boxes and option buttons
// through the image they show. The images come from one 192 x 16 strip of twelve 16 x 16
// pictures (magenta is transparent), drawn for this program and shipped as a Qt resource.
#pragma once

#include <QTreeWidget>

#include <string>
#include <utility>
#include <vector>

class CTreeOptionsCtrl : public QTreeWidget {
public:
    enum Image {
        kCheckOff = 0,
        kCheckOn = 1,
        kRadioOff = 2,
        kRadioOn = 3,
        kCheckOffDisabled = 4,
        kCheckOnDisabled = 5,
        kRadioOffDisabled = 6,
        kRadioOnDisabled = 7,
        kGroupVst = 8,    // a small label reading VST
        kGroupSearch = 9, // a magnifying glass
        kTextField = 10,
        kDropDown = 11,
        kImageCount = 12,
    };
    static constexpr int kImageSize = 16;

    explicit CTreeOptionsCtrl(QWidget* parent = nullptr);

    // The twelve pictures cut from the strip, magenta made transparent.
    static const QPixmap& ImageStrip();
    static QIcon ImageIcon(int image);

    // Appends an item with the given text, image and item data under parent (null: a top-level
    // item). The text is kept byte for byte (see ItemText), whatever its encoding.
    QTreeWidgetItem* InsertItem(const std::string& text, int image, QTreeWidgetItem* parent,
                                qintptr data = 0);
    // A folder groups items for the eye only: radio items in the folders under one parent are
    // one choice, as if they were that parent's children (FindChosen, FindChildByText and
    // ChooseRadio see through folders). It shows no image.
    QTreeWidgetItem* InsertFolder(const std::string& text, QTreeWidgetItem* parent, qintptr data = 0);
    static bool IsFolder(const QTreeWidgetItem* item);
    // The children of parent in order, each folder's items in its place.
    static std::vector<QTreeWidgetItem*> Choices(const QTreeWidgetItem* parent);
    static qintptr ItemData(const QTreeWidgetItem* item);

    static int GetItemImage(const QTreeWidgetItem* item);
    void SetItemImage(QTreeWidgetItem* item, int image);
    static std::string ItemText(const QTreeWidgetItem* item);

    // Radio choice within a group: item shows 3, each sibling (through folders) showing 2 or 3
    // shows 2, any other sibling shows 6.
    void ChooseRadio(QTreeWidgetItem* item);
    // The group's first child shows 3, each other child showing 2 or 3 shows 2, any other 4.
    void ChooseFirstChild(QTreeWidgetItem* group);
    // The first of parent's Choices showing 3 or 7, with its position among them; {-1, nullptr}
    // when none.
    static std::pair<int, QTreeWidgetItem*> FindChosen(const QTreeWidgetItem* parent);
    // The first of parent's Choices whose text equals text exactly (byte-wise); null when none.
    static QTreeWidgetItem* FindChildByText(const QTreeWidgetItem* parent, const std::string& text);
    // Position of item among its parent's children (or among the top-level items); -1 for null.
    int IndexOf(const QTreeWidgetItem* item) const;

    // What a click on an item or the space bar does: a check box turns over, a radio item that
    // shows 2 is chosen, a folder opens or folds, anything else keeps its image.
    void ToggleItem(QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
