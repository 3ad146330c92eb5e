// Shared pieces of the manager's tests: a stand-in for the main dialog, a scratch folder that
// is also the current directory, fixture plug-in paths and a closer for modal message boxes.
#pragma once

#include "CTreeOptionsCtrl.h"
#include "plugin_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

inline std::string VstFixture(const std::string& kind) {
    return std::string(TAVI_VST_FIXTURE_DIR) + "/" + kind + ".so";
}
inline std::string LoadFixture(const std::string& kind) {
    return std::string(TAVI_LOAD_FIXTURE_DIR) + "/" + kind + ".so";
}

// The main dialog as the plug-in manager sees it.
class FakeDialog : public IPluginManagerHost {
public:
    FakeDialog() : tree(new CTreeOptionsCtrl(&owner)) {
        owner.resize(400, 300);
        tree->setGeometry(10, 10, 380, 280);
        InsertTreeRoot(*tree);
    }
    CTreeOptionsCtrl& OptionTree() override { return *tree; }
    std::vector<std::string>& PluginPaths() override { return paths; }
    void EnableEffectMode(bool enable) override {
        effectEnabled = enable;
        if (!enable) {
            effectChecked = false;
            passThroughChecked = true;
        }
    }
    QWidget* Owner() override { return &owner; }
    void ShowSplash(const QString& text) override {
        splashTexts.push_back(text);
        owner.setEnabled(false);
    }
    void HideSplash() override {
        owner.setEnabled(true);
        ++splashHides;
    }

    void PluginsArrived(int remaining) override { remainingTold.push_back(remaining); }

    QTreeWidgetItem* Root() const { return PluginRoot(*tree); }
    // The plug-in items in the tree's order, through the groups' folders.
    std::vector<QTreeWidgetItem*> Plugins() const { return CTreeOptionsCtrl::Choices(Root()); }
    QTreeWidgetItem* Plugin(int index) const { return Plugins().at(static_cast<std::size_t>(index)); }
    std::vector<std::string> PluginNames() const {
        std::vector<std::string> names;
        for (QTreeWidgetItem* item : Plugins()) names.push_back(CTreeOptionsCtrl::ItemText(item));
        return names;
    }
    std::vector<std::string> ProgramNames(int plugin) const {
        std::vector<std::string> names;
        QTreeWidgetItem* group = Plugin(plugin)->child(0);
        for (int i = 0; i < group->childCount(); ++i)
            names.push_back(CTreeOptionsCtrl::ItemText(group->child(i)));
        return names;
    }
    // The groups' titles, in order.
    std::vector<std::string> GroupTitles() const {
        std::vector<std::string> titles;
        for (int i = 0; Root() && i < Root()->childCount(); ++i)
            titles.push_back(CTreeOptionsCtrl::ItemText(Root()->child(i)));
        return titles;
    }

    QWidget owner;
    CTreeOptionsCtrl* tree;
    std::vector<std::string> paths;
    bool effectEnabled = false;
    bool effectChecked = false;
    bool passThroughChecked = true;
    std::vector<QString> splashTexts;
    int splashHides = 0;
    std::vector<int> remainingTold; // PluginsArrived's counts
};

// A scratch folder made the current directory for the test's lifetime.
class ScratchDir {
public:
    ScratchDir() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~ScratchDir() { QDir::setCurrent(m_previous); }
    std::string Path(const std::string& relative = {}) const {
        return relative.empty() ? m_dir.path().toStdString()
                                : m_dir.filePath(QString::fromStdString(relative)).toStdString();
    }
    // Copies a plug-in file to relative (folders created as needed).
    void Put(const std::string& source, const std::string& relative) const {
        std::filesystem::path target = Path(relative);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Answers every modal message box that opens while it lives, keeping each one's title and text.
class ModalCloser {
public:
    ModalCloser() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles.push_back(box->windowTitle());
                texts.push_back(box->text());
                QStringList labels;
                for (QAbstractButton* button : box->buttons()) labels << button->text();
                buttons.push_back(labels.join(QLatin1Char('|')));
                box->done(answer);
            }
        });
        m_timer.start(20);
    }
    std::vector<QString> titles;
    std::vector<QString> texts;
    std::vector<QString> buttons; // each box's button texts, "|"-separated
    int answer = QMessageBox::Ok;

private:
    QTimer m_timer;
};
