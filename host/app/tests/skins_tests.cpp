// Skins: the file format, bad files, and the five skins on a dialog laid out like Tavi's main
// window (screenshots are written next to the test for a look: skin_<n>.png).
#include "CTreeOptionsCtrl.h"
#include "plugin_manager.h"
#include "skins.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace {

// Tavi's main window in miniature: its controls at their dialog-unit rectangles.
class SampleDialog : public QDialog {
public:
    // The base units come from the dialog's font: base X is the average width of the 52 letters,
    // rounded by (total / 26 + 1) / 2, and base Y is the font's height. Every rectangle below is
    // in dialog units and becomes pixels through Px.
    SampleDialog() {
        setWindowTitle(QString::fromUtf8("Lumo Miravox VST Host 1.0"));
        const QFontMetrics metrics(font());
        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        m_baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
        m_baseY = metrics.height();
        // With base units 6 and 13, the 351 × 252 unit window is 351 × 6 / 4 = 526 by 252 × 13 / 8
        // = 409 pixels, since integer division drops the halves.
        resize(Px(351, 252).x(), Px(351, 252).y());

        // Three sunken box frames, made first so that the controls made after them lie on top.
        for (QRect rect : {QRect(0, 56, 349, 41), QRect(0, 71, 349, 168), QRect(6, 114, 339, 103)}) {
            auto* frame = new QFrame(this);
            frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
            Place(frame, rect);
        }
        const std::pair<const char*, QRect> labels[] = {
            {"系统默认放音设备：", {6, 63, 79, 9}}, {"系统默认录音设备：", {120, 63, 92, 9}},
            {"音效处理：", {6, 101, 43, 12}},       {"音频设备", {49, 101, 36, 12}},
            {"音效设置：", {12, 123, 53, 15}},      {"缓冲区大小：", {117, 221, 54, 12}},
            {"毫秒", {313, 221, 23, 12}},           {"效果音量：", {293, 123, 43, 15}},
        };
        for (const auto& [text, rect] : labels) Place(new QLabel(QString::fromUtf8(text), this), rect);

        // Controls that the tests look up carry their numeric id as their object name, which Find
        // matches.
        Place(Edit("默认输出音频设备", "1000"), {6, 79, 111, 13});
        Place(Edit("默认输入音频设备", "1002"), {120, 79, 115, 13});
        Place(Button("设置系统默认音频设备", "1001"), {247, 79, 89, 14});
        auto* devices = new QComboBox(this);
        devices->setObjectName("1006");
        devices->addItem(QStringLiteral("USB Audio CODEC"));
        Place(devices, {87, 101, 249, 13});
        auto* tree = new CTreeOptionsCtrl(this);
        tree->setObjectName("1017");
        // The tree gets a root from InsertTreeRoot and two plug-ins, each with a group of three
        // programs whose first is chosen. The first plug-in's radio is set, all rows are expanded,
        // and its group's second program is made current.
        QTreeWidgetItem* root = InsertTreeRoot(*tree);
        for (const char* name : {"Kessa", "Varnel"}) {
            QTreeWidgetItem* plugin = tree->InsertItem(name, CTreeOptionsCtrl::kRadioOff, root);
            QTreeWidgetItem* group = tree->InsertItem("音效列表", CTreeOptionsCtrl::kGroupSearch, plugin);
            for (const char* program : {"Small Hall", "Vocal Plate", "Cathedral"})
                tree->InsertItem(program, CTreeOptionsCtrl::kRadioOff, group);
            tree->ChooseFirstChild(group);
        }
        tree->ChooseRadio(root->child(0));
        tree->expandAll();
        tree->setCurrentItem(root->child(0)->child(0)->child(1));
        Place(tree, {96, 123, 186, 90});
        auto* effect = new QRadioButton(QString::fromUtf8("VST音效"), this);
        effect->setObjectName("1018");
        effect->setChecked(true);
        Place(effect, {49, 138, 43, 15});
        // Place returns the widget it placed, so its name can be set in the same statement.
        Place(new QRadioButton(QString::fromUtf8("直通"), this), {12, 138, 29, 15})->setObjectName("1019");
        Place(Button("安装插件", "1020"), {23, 158, 42, 12});
        // The settings and stop buttons start disabled, so that state is drawn too. The stop
        // button later serves for the disabled-button check.
        Place(Button("插件设置", "1021"), {23, 173, 42, 12})->setEnabled(false);
        Place(Button("删除插件", "1022"), {23, 187, 42, 12});
        Place(Button("管理插件", "1024"), {23, 201, 42, 12});
        auto* volume = new QSlider(Qt::Vertical, this);
        volume->setObjectName("1023");
        volume->setRange(0, 100);
        volume->setValue(30);
        Place(volume, {302, 138, 23, 75});
        Place(Button("开始输出", "1008"), {11, 221, 43, 13});
        Place(Button("终止输出", "1009"), {65, 221, 44, 13})->setEnabled(false);
        auto* buffer = new QSlider(Qt::Horizontal, this);
        buffer->setRange(0, 24);
        buffer->setValue(3);
        Place(buffer, {173, 221, 88, 13});
        Place(Edit("10.0 ms", "1016"), {271, 221, 37, 14});
        Place(new QCheckBox(QString::fromUtf8("窗口置顶"), this), {300, 240, 49, 11})->setObjectName("1025");
    }
    // Converts dialog units to pixels, x in quarters of base X and y in eighths of base Y. For
    // example, Px(14, 224) with bases 6 and 13 is (21, 364).
    QPoint Px(int x, int y) const { return {x * m_baseX / 4, y * m_baseY / 8}; }
    template <class W> W* Find(const char* id) const { return findChild<W*>(QString::fromUtf8(id)); }
    // Samples the picture at a point given in dialog units.
    QColor At(QImage& image, int x, int y) const { return image.pixelColor(Px(x, y)); }

private:
    // Maps the top-left corner and the point just past the bottom-right, then steps back one
    // pixel, so neighbours that touch in dialog units also touch in pixels. For example, {6, 79,
    // 111, 13} with bases 6 and 13 maps to (9, 128) and (175, 149), giving a widget from (9, 128)
    // to (174, 148).
    template <class W> W* Place(W* widget, QRect rect) {
        widget->setGeometry(
            QRect(Px(rect.x(), rect.y()), QPoint(Px(rect.right() + 1, rect.bottom() + 1)) - QPoint(1, 1)));
        return widget;
    }
    // Read-only, so it is the read-only field's look that gets measured.
    QLineEdit* Edit(const char* text, const char* id) {
        auto* edit = new QLineEdit(QString::fromUtf8(text), this);
        edit->setObjectName(id);
        edit->setReadOnly(true);
        return edit;
    }
    QPushButton* Button(const char* text, const char* id) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        button->setObjectName(id);
        return button;
    }
    // Fallback base units, replaced in the constructor before Px is first called.
    int m_baseX = 6, m_baseY = 13;
};

class InBuildTree : public testing::Test {
protected:
    // Skin files are named by paths relative to the current folder (Skins/...), so each test runs
    // from the build folder. The folder in use before is kept so it can be restored.
    InBuildTree() : m_previous(QDir::currentPath()) { QDir::setCurrent(TAVI_BUILD_DIR); }
    ~InBuildTree() override {
        // Skin 0 is applied with no dialog because the test's dialog is already destroyed by now.
        // It returns the application to the default look for the tests that follow.
        skins::ApplySkin(nullptr, 0);
        QDir::setCurrent(m_previous);
    }

private:
    QString m_previous;
};

// Sum of the absolute channel differences, from 0 to 765. For example, pure red against black is
// 255.
double Distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(SkinNumbers, FilesAndValidNumbers) {
    EXPECT_EQ(skins::SkinFile(1), "Skins/Devior.smf");
    EXPECT_EQ(skins::SkinFile(2), "Skins/futuraIII.smf");
    EXPECT_EQ(skins::SkinFile(3), "Skins/GreenOcean.smf");
    EXPECT_EQ(skins::SkinFile(4), "Skins/LightRed.smf");
    EXPECT_EQ(skins::SkinFile(5), "Skins/PurpleOcean.smf");
    // Numbers outside 1 to 5 have no file.
    for (int bad : {0, 6, -1}) EXPECT_TRUE(skins::SkinFile(bad).isEmpty());
    // ValidSkin keeps 0 to 5 and turns any other stored value, the int extremes included, into 0.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {5, 5}, {6, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
    for (auto [stored, skin] : cases) EXPECT_EQ(skins::ValidSkin(stored), skin) << stored;
}

TEST(SkinFiles, ParsesNamedObjectsAndRejectsBadFiles) {
    QTemporaryDir dir;
    auto write = [&](const char* name, const std::string& content) {
        std::ofstream(dir.filePath(name).toStdString(), std::ios::binary) << content;
        return dir.filePath(name);
    };
    // A file opens with the "TaviSkin 1" line. Comments and blank lines before the first object
    // are skipped, each "@Name" line starts an object, and the \r\n after a name is not part of
    // the name.
    auto objects = skins::LoadSkinFile(
        write("good.smf", "TaviSkin 1\r\n# comment\n\n@Dialog\r\nQDialog { color: red; }\n@Other\nx\n"));
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->at("Dialog"), "QDialog { color: red; }\n");
    EXPECT_EQ(objects->at("Other"), "x\n\n");

    // The binary case has an explicit length because it holds NUL bytes. The large case pads the
    // Dialog body with 2 << 20 = 2097152 spaces.
    const std::pair<const char*, std::string> bad[] = {
        {"no first line", "@Dialog\nQDialog {}\n"},
        {"no Dialog object", "TaviSkin 1\n@Panel\nQWidget {}\n"},
        {"empty Dialog object", "TaviSkin 1\n@Dialog\n\n  \n"},
        {"text before the first object", "TaviSkin 1\nQDialog {}\n@Dialog\nQDialog {}\n"},
        {"nameless object", "TaviSkin 1\n@\nQDialog {}\n"},
        {"not UTF-8", "TaviSkin 1\n@Dialog\nQDialog { font-family: \"\xFF\xFE\"; }\n"},
        {"binary", std::string("\x7F"
                               "ELF\x02\x01\x01\0\0\0",
                               10)},
        {"empty", ""},
        {"too large", "TaviSkin 1\n@Dialog\n" + std::string(2 << 20, ' ') + "QDialog {}\n"},
    };
    for (const auto& [what, content] : bad)
        EXPECT_FALSE(skins::LoadSkinFile(write("bad.smf", content))) << what;
    EXPECT_FALSE(skins::LoadSkinFile(dir.filePath("missing.smf")));
    EXPECT_FALSE(skins::LoadSkinFile(dir.path())) << "a folder";
    // /dev/zero never reaches an end, so a loader that read until end of file would never return.
    EXPECT_FALSE(skins::LoadSkinFile("/dev/zero")) << "a device that never ends";

    // A FIFO without a writer: refused at once instead of waiting for one.
    const QString fifo = dir.filePath("fifo.smf");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    std::promise<bool> loaded;
    auto done = loaded.get_future();
    // The load runs on a detached thread. If it is still stuck after 5 seconds, opening the FIFO
    // for writing frees it, so the promise is set before it goes out of scope.
    std::thread([&loaded, fifo] { loaded.set_value(skins::LoadSkinFile(fifo).has_value()); }).detach();
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "loading a FIFO skin blocked";
        std::ofstream unblock(fifo.toStdString());
        done.wait();
    } else {
        EXPECT_FALSE(done.get());
    }
}

TEST_F(InBuildTree, EveryImageASkinNamesIsThere) {
    // A missing image is no error to Qt: the drop-down would just show no arrow.
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    for (int skin = 1; skin <= skins::kSkinCount; ++skin) {
        auto objects = skins::LoadSkinFile(skins::SkinFile(skin));
        ASSERT_TRUE(objects) << skin;
        const QString sheet = objects->at(QStringLiteral("Dialog"));
        // Every skin must style the drop-down's arrow, and every image its sheet names must load.
        EXPECT_TRUE(sheet.contains(QStringLiteral("QComboBox::down-arrow"))) << skin;
        for (const QRegularExpressionMatch& m : url.globalMatch(sheet)) {
            const QString image = m.captured(1).trimmed();
            EXPECT_FALSE(QImage(image).isNull()) << skin << " " << image.toStdString();
        }
    }
}

TEST_F(InBuildTree, FiveDistinctSkinsAndDefaultRestores) {
    SampleDialog dialog;
    dialog.show();
    // Grabs the dialog, saves it as skin_<n>.png in the test output folder and returns the
    // picture.
    auto shot = [&](int skin) {
        QImage image = dialog.grab().toImage();
        image.save(QStringLiteral(TAVI_TEST_OUTPUT_DIR "/skin_%1.png").arg(skin));
        return image;
    };
    QImage plain = shot(0);
    // Samples: the window's own background, the Start button's face, the tree's field.
    auto samples = [&](QImage& image) {
        return std::vector<QColor>{dialog.At(image, 3, 245), dialog.At(image, 14, 224),
                                   dialog.At(image, 270, 205)};
    };
    // looks[0] is the default look, and looks[n] is skin n.
    std::vector<std::vector<QColor>> looks{samples(plain)};
    for (int skin = 1; skin <= skins::kSkinCount; ++skin) {
        ASSERT_TRUE(skins::ApplySkin(&dialog, skin)) << skin;
        QImage image = shot(skin);
        looks.push_back(samples(image));
    }
    // Every skin differs from the default look and from every other in its background and buttons.
    for (std::size_t a = 0; a < looks.size(); ++a)
        for (std::size_t b = a + 1; b < looks.size(); ++b) {
            // Six looks make 15 pairs, and each pair must differ by more than 30 in total channel
            // change. The tree sample, index 2, is used only in the exact comparison with the
            // default look.
            EXPECT_GT(Distance(looks[a][0], looks[b][0]), 30) << a << " vs " << b << " background";
            EXPECT_GT(Distance(looks[a][1], looks[b][1]), 30) << a << " vs " << b << " button";
        }

    // A bad file keeps the current skin; the default look comes back exactly.
    QTemporaryDir scratch;
    // In an empty scratch folder, skin 4's file exists but is not a skin, skin 3's file is missing
    // and 9 has no file, so all three fail.
    QDir::setCurrent(scratch.path());
    QDir().mkdir("Skins");
    std::ofstream("Skins/LightRed.smf") << "not a skin\n";
    EXPECT_FALSE(skins::ApplySkin(&dialog, 4));
    EXPECT_FALSE(skins::ApplySkin(&dialog, 3)) << "missing";
    EXPECT_FALSE(skins::ApplySkin(&dialog, 9));
    QImage kept = dialog.grab().toImage();
    // Skin 5, the last one applied, is still shown after the three failures.
    EXPECT_EQ(samples(kept)[0], looks[5][0]);
    EXPECT_TRUE(skins::ApplySkin(&dialog, 0));
    QImage back = dialog.grab().toImage();
    // Skin 0 brings back the exact default colours and an empty application style sheet.
    EXPECT_EQ(samples(back), looks[0]);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

// WCAG contrast ratio of two colours (1 to 21).
double Contrast(QColor a, QColor b) {
    // Converts each sRGB channel to linear light, then takes the weighted sum: relative luminance
    // from 0 for black to 1 for white.
    auto luminance = [](QColor c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Adding 0.05 to both keeps the ratio finite for black. White on black gives 1.05 / 0.05 = 21,
    // and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well what is drawn in an area stands out from the ground it is drawn on: the strongest
// contrast of any pixel to the most common colour of its row (backgrounds may be gradients).
double Legibility(const QImage& image, QRect area) {
    // Parts of the area outside the picture are dropped before any pixel is read.
    area &= image.rect();
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        std::map<QRgb, int> counts;
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
        // The row's most common colour is taken as its ground. On a tie, max_element keeps the
        // first, the lowest QRgb in the map.
        const auto ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
        // For example, a row mostly white with a few black text pixels scores 21, and a row of a
        // single colour scores 1.
        for (const auto& [rgb, n] : counts) best = std::max(best, Contrast(QColor(rgb), QColor(ground)));
    }
    return best;
}

TEST_F(InBuildTree, EveryControlIsLegibleInEveryStateOfEverySkin) {
    SampleDialog dialog;
    dialog.show();
    // Controls are found by the ids the sample dialog gave them. The label has no id and is found
    // by its text.
    auto* tree = dialog.Find<CTreeOptionsCtrl>("1017");
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QTreeWidgetItem* kessa = root->child(0);
    QTreeWidgetItem* varnel = root->child(1);
    auto* start = dialog.Find<QPushButton>("1008");
    auto* stop = dialog.Find<QPushButton>("1009");
    auto* effect = dialog.Find<QRadioButton>("1018");
    auto* topMost = dialog.Find<QCheckBox>("1025");
    auto* devices = dialog.Find<QComboBox>("1006");
    auto* latency = dialog.Find<QLineEdit>("1016");
    auto* through = dialog.Find<QRadioButton>("1019");
    auto* volume = dialog.Find<QSlider>("1023");
    QLabel* label = nullptr;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == QString::fromUtf8("效果音量：")) label = l;
    ASSERT_TRUE(tree && start && stop && effect && topMost && devices && latency && label && through &&
                volume);

    // Areas in the dialog's picture: a control's inside (its border left out), a tree row's
    // expand button and its text.
    auto inside = [&](QWidget* w, int inset = 3) {
        // The control's rectangle in the dialog's picture, shrunk by inset pixels on every side to
        // leave out its border.
        return QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size()).adjusted(inset, inset, -inset, -inset);
    };
    auto rowArea = [&](QTreeWidgetItem* item, bool button) {
        // With button set, this is the one-indentation strip left of the row where the expand
        // button is drawn, and otherwise the row itself. visualItemRect is in viewport
        // coordinates, so the area is mapped from the viewport.
        const QRect r = tree->visualItemRect(item);
        const QRect area =
            button ? QRect(r.left() - tree->indentation(), r.top(), tree->indentation(), r.height()) : r;
        return QRect(tree->viewport()->mapTo(&dialog, area.topLeft()), area.size());
    };
    struct Check {
        const char* what;
        std::function<void()> set;   // puts the control in the state
        std::function<QRect()> area; // where it is looked at
        double least;                // text 4.5, marks and non-text parts 3, disabled text 2
    };
    // The checks run in this order and share widget state. Some set() undo the one before
    // (setDown(false), re-enabling the option button or the list), and later ones rely on earlier
    // ones (the check box stays on for its box check), so reordering changes what is measured.
    // Marks are measured on the control's leftmost 16 pixels.
    const Check checks[] = {
        {"selected row's expand button, open",
         [&] {
             tree->setCurrentItem(kessa);
             kessa->setExpanded(true);
         },
         [&] { return rowArea(kessa, true); }, 3},
        {"selected row's expand button, closed",
         [&] {
             tree->setCurrentItem(varnel);
             varnel->setExpanded(false);
         },
         [&] { return rowArea(varnel, true); }, 3},
        {"expand button, not selected", [&] { tree->setCurrentItem(varnel); },
         [&] { return rowArea(kessa, true); }, 3},
        {"selected row's text", [&] { tree->setCurrentItem(varnel); }, [&] { return rowArea(varnel, false); },
         4.5},
        {"row's text", [&] { tree->setCurrentItem(varnel); }, [&] { return rowArea(kessa, false); }, 4.5},
        {"button", [] {}, [&] { return inside(start); }, 4.5},
        {"button under the mouse", [&] { QTest::mouseMove(start, start->rect().center()); },
         [&] { return inside(start); }, 4.5},
        {"button pressed",
         [&] {
             // The mouse leaves the button first, so the pressed look is not mixed with the hover
             // look.
             QTest::mouseMove(&dialog, QPoint(2, 2));
             start->setDown(true);
         },
         [&] { return inside(start); }, 4.5},
        {"button disabled", [&] { start->setDown(false); }, [&] { return inside(stop); }, 2},
        {"label", [] {}, [&] { return inside(label, 0); }, 4.5},
        {"option button", [] {}, [&] { return inside(effect, 0); }, 4.5},
        {"option button disabled", [&] { effect->setEnabled(false); }, [&] { return inside(effect, 0); }, 2},
        {"check box, on",
         [&] {
             effect->setEnabled(true);
             topMost->setChecked(true);
         },
         [&] { return inside(topMost, 0); }, 4.5},
        {"drop-down list", [] {}, [&] { return inside(devices); }, 4.5},
        {"drop-down list disabled", [&] { devices->setEnabled(false); }, [&] { return inside(devices); }, 2},
        {"read-only field", [&] { devices->setEnabled(true); }, [&] { return inside(latency); }, 4.5},
        // Marks: the option button's and check box's boxes (their left ends), the slider.
        {"option button's circle, off", [] {},
         [&] { return inside(through, 0).adjusted(0, 0, -(through->width() - 16), 0); }, 3},
        {"option button's circle, on", [] {},
         [&] { return inside(effect, 0).adjusted(0, 0, -(effect->width() - 16), 0); }, 3},
        {"check box's box, on", [] {},
         [&] { return inside(topMost, 0).adjusted(0, 0, -(topMost->width() - 16), 0); }, 3},
        {"check box's box, off", [&] { topMost->setChecked(false); },
         [&] { return inside(topMost, 0).adjusted(0, 0, -(topMost->width() - 16), 0); }, 3},
        {"slider", [] {}, [&] { return inside(volume, 0); }, 3},
    };
    // The tray's menu: an entry, and the entry under the mouse.
    QMenu menu;
    menu.addAction(QString::fromUtf8("显示控制界面"));
    QAction* hovered = menu.addAction(QString::fromUtf8("隐藏控制界面"));
    // Grabs the menu with the hovered entry active, or with none active, and measures the chosen
    // entry's area, less 2 pixels at the sides and 1 at the top and bottom.
    auto menuEntry = [&](bool active) {
        menu.setActiveAction(active ? hovered : nullptr);
        const QImage image = menu.grab().toImage();
        return Legibility(
            image, menu.actionGeometry(active ? hovered : menu.actions().first()).adjusted(2, 1, -2, -1));
    };

    // The default look is Qt's own, but for the tree's expand buttons, which Tavi draws.
    for (int skin = 0; skin <= skins::kSkinCount; ++skin) {
        ASSERT_TRUE(skins::ApplySkin(&dialog, skin)) << skin;
        for (const Check& check : checks) {
            if (skin == 0 && !QString::fromUtf8(check.what).contains(QStringLiteral("expand"))) continue;
            check.set();
            const QImage image = dialog.grab().toImage();
            if (&check == &checks[0]) // for a look: a plug-in chosen and selected, open
                image.save(QStringLiteral(TAVI_TEST_OUTPUT_DIR "/skin_%1_selected.png").arg(skin));
            const double contrast = Legibility(image, check.area());
            EXPECT_GE(contrast, check.least) << "skin " << skin << ", " << check.what << ": " << contrast;
        }
        // The default look skips the menu checks, as it skips all checks but the expand buttons.
        if (skin == 0) continue;
        for (const bool active : {false, true}) {
            const double contrast = menuEntry(active);
            EXPECT_GE(contrast, 4.5) << "skin " << skin << ", menu entry"
                                     << (active ? " under the mouse" : "") << ": " << contrast;
        }
    }
}

} // namespace
