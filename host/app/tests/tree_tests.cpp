// The option tree: its images and the radio and check-box semantics of user input.
#include "CTreeOptionsCtrl.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

namespace {

using Tree = CTreeOptionsCtrl;

struct TreeFixture : testing::Test {
    TreeFixture() {
        tree.resize(300, 300);
        root = tree.InsertItem("root", Tree::kGroupVst, nullptr);
        for (int image :
             {Tree::kRadioOn, Tree::kRadioOff, Tree::kRadioOff, Tree::kCheckOff, Tree::kRadioOffDisabled})
            items.push_back(tree.InsertItem("item" + std::to_string(items.size()), image, root));
        tree.expandAll();
        tree.show();
    }
    std::vector<int> Images() const {
        std::vector<int> images;
        for (QTreeWidgetItem* item : items) images.push_back(Tree::GetItemImage(item));
        return images;
    }
    Tree tree;
    QTreeWidgetItem* root;
    std::vector<QTreeWidgetItem*> items;
};

TEST(TreeImages, StripHasTwelveDistinctPicturesWithMagentaTransparent) {
    const QPixmap& strip = Tree::ImageStrip();
    ASSERT_EQ(strip.size(), QSize(192, 16));
    QImage image = strip.toImage().convertToFormat(QImage::Format_ARGB32);
    std::set<QByteArray> pictures;
    for (int i = 0; i < Tree::kImageCount; ++i) {
        QImage picture = image.copy(i * 16, 0, 16, 16);
        pictures.insert(
            QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes()));
        EXPECT_FALSE(Tree::ImageIcon(i).isNull()) << i;
    }
    EXPECT_EQ(pictures.size(), 12u);
    // The corner of every picture is background: transparent, and no magenta survives anywhere.
    bool magenta = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 192; ++x)
            magenta |= (image.pixel(x, y) & 0xFFFFFF) == 0xFF00FF && qAlpha(image.pixel(x, y));
    EXPECT_FALSE(magenta);
    EXPECT_EQ(qAlpha(image.pixel(0, 15)), 0);
    EXPECT_TRUE(Tree::ImageIcon(12).isNull());
}

TEST_F(TreeFixture, ChoosingARadioClearsItsSiblingsAndDisablesOthers) {
    tree.ChooseRadio(items[2]);
    // Radios follow the choice; the check box and the disabled radio become disabled radios.
    EXPECT_EQ(Images(), (std::vector<int>{2, 2, 3, 6, 6}));
    auto [index, item] = Tree::FindChosen(root);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(item, items[2]);
}

TEST_F(TreeFixture, ChoosingTheFirstChildOfAGroup) {
    tree.ChooseRadio(items[2]);
    tree.ChooseFirstChild(root);
    EXPECT_EQ(Images(), (std::vector<int>{3, 2, 2, 4, 4}));
}

TEST_F(TreeFixture, FindChosenAcceptsADisabledChosenRadioAndReportsNone) {
    tree.SetItemImage(items[0], Tree::kRadioOff);
    EXPECT_EQ(Tree::FindChosen(root).first, -1);
    EXPECT_EQ(Tree::FindChosen(root).second, nullptr);
    tree.SetItemImage(items[3], Tree::kRadioOnDisabled);
    EXPECT_EQ(Tree::FindChosen(root).first, 3);
    EXPECT_EQ(Tree::FindChosen(nullptr).first, -1);
}

TEST_F(TreeFixture, ClickAnywhereOnTheRowActsOnTheItem) {
    struct Case {
        const char* where;
        int item;
        int x; // relative to the item's rectangle: <0 indent, 0..icon, beyond the label
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"icon", 1, 4, {2, 3, 2, 6, 6}},
        {"label", 2, 40, {2, 2, 3, 6, 6}},
        {"right of the label", 1, 250, {2, 3, 2, 6, 6}},
        {"indent", 2, -10, {2, 2, 3, 6, 6}},
        {"chosen radio keeps its image", 2, 4, {2, 2, 3, 6, 6}},
        {"disabled radio keeps its image", 4, 4, {2, 2, 3, 6, 6}},
    };
    for (const Case& c : cases) {
        QRect rect = tree.visualItemRect(items[static_cast<std::size_t>(c.item)]);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(rect.left() + c.x, rect.center().y()));
        EXPECT_EQ(Images(), c.expect) << c.where;
    }
}

TEST_F(TreeFixture, CheckBoxTurnsOverAndTheButtonOnlyFolds) {
    QRect rect = tree.visualItemRect(items[3]);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 4, rect.center().y()));
    EXPECT_EQ(Tree::GetItemImage(items[3]), Tree::kCheckOn);
    // A second click at once would be a double click: wait it out.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 4, rect.center().y()));
    EXPECT_EQ(Tree::GetItemImage(items[3]), Tree::kCheckOff);

    // A radio item's expand button only folds it: the item is not chosen.
    tree.InsertItem("group", Tree::kGroupSearch, items[1]);
    tree.expandAll();
    QRect plugin = tree.visualItemRect(items[1]);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      QPoint(plugin.left() - tree.indentation() / 2, plugin.center().y()));
    EXPECT_FALSE(items[1]->isExpanded());
    EXPECT_EQ(Tree::GetItemImage(items[1]), Tree::kRadioOff);
}

TEST_F(TreeFixture, SpaceBarActsOnTheFocusedItem) {
    tree.setFocus();
    tree.setCurrentItem(items[1]);
    QTest::keyClick(&tree, Qt::Key_Space);
    EXPECT_EQ(Images(), (std::vector<int>{2, 3, 2, 6, 6}));
    // The check box became a disabled radio with that choice; a fresh one turns over.
    QTreeWidgetItem* check = tree.InsertItem("check", Tree::kCheckOff, root);
    tree.setCurrentItem(check);
    QTest::keyClick(&tree, Qt::Key_Space);
    EXPECT_EQ(Tree::GetItemImage(check), Tree::kCheckOn);
    QTest::keyClick(&tree, Qt::Key_A); // other keys change no image
    EXPECT_EQ(Tree::GetItemImage(check), Tree::kCheckOn);
}

TEST(TreeText, TextIsKeptByteForByteAndFoundExactly) {
    Tree tree;
    QTreeWidgetItem* root = tree.InsertItem("root", Tree::kGroupVst, nullptr);
    const std::string latin1 = "Caf\xE9"; // not UTF-8: shown with a replacement, kept as stored
    tree.InsertItem("Hall", Tree::kRadioOff, root);
    QTreeWidgetItem* odd = tree.InsertItem(latin1, Tree::kRadioOff, root);
    tree.InsertItem("hall", Tree::kRadioOff, root);
    EXPECT_EQ(Tree::ItemText(odd), latin1);
    EXPECT_EQ(Tree::FindChildByText(root, latin1), odd);
    EXPECT_EQ(Tree::FindChildByText(root, "hall"), root->child(2));
    EXPECT_EQ(Tree::FindChildByText(root, "Hal"), nullptr);
    EXPECT_EQ(Tree::FindChildByText(nullptr, "Hall"), nullptr);
    EXPECT_EQ(tree.IndexOf(root->child(2)), 2);
    EXPECT_EQ(tree.IndexOf(root), 0);
}

// Folders group items for the eye: a radio choice runs through them as if they were not there.
TEST(TreeFolders, RadioItemsInTheFoldersOfOneParentAreOneChoice) {
    Tree tree;
    QTreeWidgetItem* root = tree.InsertItem("root", Tree::kGroupVst, nullptr);
    QTreeWidgetItem* first = tree.InsertFolder("first", root, 1);
    QTreeWidgetItem* second = tree.InsertFolder("second", root, 2);
    QTreeWidgetItem* a = tree.InsertItem("a", Tree::kRadioOff, first);
    QTreeWidgetItem* b = tree.InsertItem("b", Tree::kRadioOff, first);
    QTreeWidgetItem* c = tree.InsertItem("c", Tree::kRadioOffDisabled, second);
    QTreeWidgetItem* d = tree.InsertItem("d", Tree::kRadioOff, second);
    QTreeWidgetItem* program = tree.InsertItem("program", Tree::kRadioOff, tree.InsertItem("group", Tree::kGroupSearch, d));

    EXPECT_TRUE(Tree::IsFolder(first));
    EXPECT_FALSE(Tree::IsFolder(a));
    EXPECT_EQ(Tree::GetItemImage(first), -1) << "a folder shows no image";
    EXPECT_EQ(Tree::ItemData(second), 2);
    EXPECT_EQ(Tree::Choices(root), (std::vector<QTreeWidgetItem*>{a, b, c, d}));
    EXPECT_EQ(Tree::FindChosen(root).first, -1);

    auto images = [&] {
        return std::vector<int>{Tree::GetItemImage(a), Tree::GetItemImage(b), Tree::GetItemImage(c),
                                Tree::GetItemImage(d)};
    };
    tree.ChooseRadio(b);
    EXPECT_EQ(images(), (std::vector<int>{2, 3, 6, 2}));
    tree.ToggleItem(d); // a click in the other folder moves the choice there
    EXPECT_EQ(images(), (std::vector<int>{2, 2, 6, 3}));
    EXPECT_EQ(Tree::FindChosen(root), std::make_pair(3, d));
    EXPECT_EQ(Tree::FindChildByText(root, "c"), c);
    first->setExpanded(false);
    tree.ToggleItem(first); // a folder is no choice: a click opens or folds it
    EXPECT_EQ(images(), (std::vector<int>{2, 2, 6, 3}));
    EXPECT_EQ(Tree::GetItemImage(first), -1);
    EXPECT_TRUE(first->isExpanded());
    tree.ToggleItem(first);
    EXPECT_FALSE(first->isExpanded());
    tree.ChooseRadio(program); // a choice below an item is its own
    EXPECT_EQ(images(), (std::vector<int>{2, 2, 6, 3}));
}

} // namespace
