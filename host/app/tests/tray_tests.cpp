// The tray icon and menu 109 on a stand-in dialog.
#include "CTrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>

namespace {

// FakeTrayDialog records each call as a space-terminated word in log, so a test can check the
// whole sequence of calls against one string. visible starts true, as for a dialog that is already
// shown when the tray is built.
class FakeTrayDialog : public ITrayHost {
public:
    bool IsDialogVisible() override { return visible; }
    void ShowDialog() override {
        visible = true;
        log += "show ";
    }
    void HideDialog() override {
        visible = false;
        log += "hide ";
    }
    void ChooseSkin(int skin) override { log += "skin" + std::to_string(skin) + " "; }
    void RequestExit() override { log += "exit "; }

    bool visible = true;
    std::string log;
};

// Depth-first search through the menu and every submenu for the action whose objectName is the
// decimal text of id, so 40025 is found even inside the skin submenu. It returns nullptr when
// nothing matches.
QAction* FindAction(QMenu& menu, int id) {
    for (QAction* action : menu.actions()) {
        if (action->objectName() == QString::number(id)) return action;
        if (action->menu())
            if (QAction* found = FindAction(*action->menu(), id)) return found;
    }
    return nullptr;
}

// Members are built in declaration order, so widget and dialog exist before tray takes the
// widget's address and a reference to dialog. Each test gets a fresh set.
struct TrayFixture : testing::Test {
    QWidget widget;
    FakeTrayDialog dialog;
    CTrayIcon tray{&widget, dialog, QIcon()};
};

TEST_F(TrayFixture, MenuHoldsTheCommandsWithTheirIdsAndTexts) {
    EXPECT_EQ(tray.Menu().title(), QString::fromUtf8("设置"));
    EXPECT_EQ(tray.Icon().toolTip(), QString::fromUtf8("Lumo Miravox VST Host 1.0"));
    EXPECT_EQ(tray.Icon().contextMenu(), &tray.Menu());

    // Submenu actions are listed in place of their parent action, and separators are recorded as
    // "-", so the expected list mirrors the menu as the user sees it.
    std::vector<std::pair<QString, QString>> entries; // objectName, text in menu order
    for (QAction* action : tray.Menu().actions()) {
        if (action->menu())
            for (QAction* sub : action->menu()->actions())
                entries.emplace_back(sub->objectName(), sub->text());
        else
            entries.emplace_back(action->isSeparator() ? "-" : action->objectName(), action->text());
    }
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"40013", "显示控制界面"},
        {"40014", "隐藏控制界面"},
        {"-", ""},
        {"40025", "多彩生活"},
        {"40026", "科技时代"},
        {"40027", "绿色海洋"},
        {"40029", "红色光芒"},
        {"40033", "紫色海洋"},
        {"40032", "默认"},
        {"-", ""},
        {"40015", "退出"},
    };
    // Asserting the sizes first keeps the index loop below from reading past either vector.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].first, QString::fromUtf8(expected[i].first)) << i;
        EXPECT_EQ(entries[i].second, QString::fromUtf8(expected[i].second)) << i;
    }
}

TEST_F(TrayFixture, CommandsAndClicksShowHideSkinAndExit) {
    struct Step {
        int id; // 0: a left click on the icon, -1: a double click (ignored)
        const char* log;
    };
    // Each expected log is cumulative. The first kShow and the second kHide are expected to add
    // nothing, because the dialog is already in that state.
    const Step steps[] = {
        {CTrayIcon::kShow, ""},      // already shown
        {0, "hide "},                // left click hides ...
        {CTrayIcon::kHide, "hide "}, // ... hiding again does nothing
        {-1, "hide "},
        {0, "hide show "}, // ... and the next left click shows
        {CTrayIcon::kHide, "hide show hide "},
        {CTrayIcon::kShow, "hide show hide show "},
        {CTrayIcon::kSkinLightRed, "hide show hide show skin4 "},
        {CTrayIcon::kSkinDefault, "hide show hide show skin4 skin0 "},
        {CTrayIcon::kExit, "hide show hide show skin4 skin0 exit "},
    };
    for (const Step& step : steps) {
        // Ids 0 and -1 stand for activations of the icon. Any other id is looked up in the menu
        // and triggered.
        if (step.id == 0) {
            tray.OnActivated(QSystemTrayIcon::Trigger);
        } else if (step.id == -1) {
            tray.OnActivated(QSystemTrayIcon::DoubleClick);
        } else {
            QAction* action = FindAction(tray.Menu(), step.id);
            ASSERT_NE(action, nullptr) << step.id;
            action->trigger(); // as the menu does
        }
        EXPECT_EQ(dialog.log, step.log) << step.id;
    }
    // The test expects an id that no entry carries to be refused.
    EXPECT_FALSE(tray.RunCommand(12345));
}

TEST_F(TrayFixture, EachSkinEntryPicksItsSkin) {
    // Skin numbers do not follow id order: 40032 picks skin 0 and 40033 picks skin 5.
    const std::pair<int, const char*> entries[] = {{40025, "skin1 "}, {40026, "skin2 "}, {40027, "skin3 "},
                                                   {40029, "skin4 "}, {40033, "skin5 "}, {40032, "skin0 "}};
    for (auto [id, log] : entries) {
        // Clearing the log before each trigger leaves exactly one skin word to compare.
        dialog.log.clear();
        QAction* action = FindAction(tray.Menu(), id);
        ASSERT_NE(action, nullptr) << id;
        action->trigger();
        EXPECT_EQ(dialog.log, log) << id;
    }
}

} // namespace
