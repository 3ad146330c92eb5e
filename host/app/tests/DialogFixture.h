// A main dialog in a temporary current directory (its own Plugins/ and Config.ini) on
// simulated devices, with message boxes answered at once and recorded.
#pragma once

#include "CTaviDlg.h"
#include "app_messages.h"
#include "ks_platform.h"

#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

class DialogFixture : public ::testing::Test {
protected:
    static constexpr const char* kDevices = "capture name=\"Simulated Mic\" source=tone\n"
                                            "capture name=\"Simulated USB Headset\" source=silence\n"
                                            "capture name=\"Simulated Line In\" source=silence\n"
                                            "render name=\"Simulated Speakers\" sink=null\n"
                                            "render name=\"Simulated USB Headset\" sink=null\n"
                                            "render name=\"Simulated HDMI\" sink=null\n";

    void SetUp() override {
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("tavi-dialog-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "Plugins");
        std::filesystem::current_path(dir_);
        ksp::SelectDrivers("sim");
        ASSERT_TRUE(ksp::SetSimulatedDevices(kDevices));
        appmsg::SetHandler([this](QWidget*, const QString& text, QMessageBox::StandardButtons buttons) {
            messages_.push_back(text.toStdString());
            if (buttons.testFlag(QMessageBox::Retry)) return retries_-- > 0 ? QMessageBox::Retry : QMessageBox::Ignore;
            return buttons.testFlag(QMessageBox::Yes) ? answer_ : QMessageBox::Ok;
        });
    }

    void TearDown() override {
        dlg_.reset();
        appmsg::SetHandler({});
        ksp::SetSimulatedDevices("");
        ksp::SelectDrivers("");
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }

    // A fixture plug-in copied into Plugins/ under name (".so" added).
    static void AddPluginFile(const std::string& fixture, const std::string& name) {
        std::filesystem::copy_file(fixture, std::filesystem::path("Plugins") / (name + ".so"),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The LV2 catalogue fills the tree while the dialog runs: wholeCatalogue waits for all of it.
    CTaviDlg& Init(bool wholeCatalogue = true) {
        dlg_ = std::make_unique<CTaviDlg>();
        dlg_->OnInitDialog();
        if (wholeCatalogue) WaitForCatalogue(*dlg_);
        return *dlg_;
    }

    // Start as its button does, then until its plug-ins have loaded (off the dialog's thread)
    // and joined the running chain, or failed to.
    static void StartLoaded(CTaviDlg& d) {
        d.OnStart();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.IsLoading(); }, 30000)) << "the plug-ins are still loading";
    }

    std::filesystem::path old_, dir_;
    std::unique_ptr<CTaviDlg> dlg_;
    std::vector<std::string> messages_;
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;
    int retries_ = 0; // a box offering Retry gets it this many times, then Ignore
};
