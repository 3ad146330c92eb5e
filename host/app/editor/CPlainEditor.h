// The editor for a plug-in that brings none of its own: one row per control (name, slider,
// value as the plug-in shows it), an enumeration as a list, a toggle as a check box, integer
// steps kept, a logarithmic range on a logarithmic slider; rows scroll when there are many.
// Live both ways: a move goes to the plug-in at once, and the plug-in's own changes (a program,
// automation) show within a period of the link. Nothing here calls the plug-in: the link's
// thread does, so a plug-in being restarted in its process leaves the window responsive (its
// rows wait, greyed, and show the values again once it answers).
//
// A QDialog made a plain child widget: the skins style dialogs, and this is the dialog's look.
#pragma once

#include "CParameterLink.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;
class QSlider;
class QWidget;

class CPlainEditor : public QDialog {
public:
    // Positions of a slider over a continuous range.
    static constexpr int kSliderSteps = 1000;
    // The window opens at its size when the descriptions come within this time, else fills
    // in when they come.
    static constexpr int kOpenWaitMs = 500;

    CPlainEditor(IEffectHost& host, QWidget* parent);
    ~CPlainEditor() override;

    // Told the window's title whenever it changes: the plug-in's name, and its delay if any.
    void OnTitle(std::function<void(const QString&)> onTitle) { m_onTitle = std::move(onTitle); }
    // A line above the rows saying why the plug-in's own editor is not shown; empty: none.
    void ShowNote(const QString& note);
    QString Note() const;
    // Waits (briefly) for the controls' descriptions and builds the rows.
    void WaitForControls();
    // The size the rows ask for, as much of it as fits on the screen.
    QSize PreferredSize() const;

    // No more calls into the plug-in (the window was closed); waits for the call under way.
    void Stop();
    // The plug-in is stuck and stays loaded: the link's thread is not waited for.
    void Abandon();

    // The title for a plug-in's name and delay in frames (at the stream's rate).
    static QString Title(const QString& name, int latencyFrames);

protected:
    void reject() override {} // Esc must not hide the rows inside the window
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        EffectParameterInfo info;
        QLabel* name = nullptr;
        QSlider* slider = nullptr;
        QComboBox* list = nullptr;
        QCheckBox* check = nullptr;
        QLabel* value = nullptr;
        bool logScale = false;
        int steps = kSliderSteps;
    };

    void Take();
    void Build(const CParameterLink::Facts& facts);
    void Show(const CParameterLink::Reading& reading);
    void ShowValue(Row& row, float value);
    void Moved(int index);
    int Position(const Row& row, float value) const;
    float ValueAt(const Row& row, int position) const;

    std::unique_ptr<CParameterLink> m_link;
    std::function<void(const QString&)> m_onTitle;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsPanel = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_note = nullptr;
    std::vector<Row> m_rows;
    QString m_name;
    int m_latency = -1;
    bool m_updating = false; // controls set from a reading, not by the user
};
