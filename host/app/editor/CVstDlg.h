// The plug-in's editor window: a top-level window owned by the main dialog whose native X11
// window the plug-in fills with its editor (effEditOpen gets the window id). Its client area
// is the plug-in's rectangle (at least 100 x 100, at most what the screen shows), followed when it changes; the plug-in gets
// effEditIdle every 20 ms. A resizable editor (IEffectHost::EditorResizable) also takes the sizes the
// user gives the window; a window that grows is moved back inside the screen.
// Closing it hides it (effEditClose sent, object kept) until the next OpenEditor, Stop or exit
// destroys it. A plug-in without an editor of its own, or whose editor failed to open, gets the
// plain editor (CPlainEditor) in it instead, with the reason when there is one. An editor in a
// window of its own (an LV2 Gtk or external UI in its plug-in host process) leaves this window
// hidden: it is kept transient for the owner and beside it, and closing it closes the editor.
// Every editor is titled with the plug-in's name and the delay it adds.
#pragma once

#include <QBasicTimer>
#include <QWidget>

class CPlainEditor;
class CVstHost;
class IEffectHost;

class CVstDlg : public QWidget {
public:
    static constexpr int kIdlePeriodMs = 20;
    static constexpr int kMinSize = 100;

    explicit CVstDlg(QWidget* owner);
    ~CVstDlg() override;

    // The dialog initialisation: title, idle timer, effEditOpen with the window id, sizing
    // from effEditGetRect; for a plug-in without an editor, the plain editor's rows.
    void Create();

    // Whether the plug-in's editor is open in this window (effEditOpen sent, no effEditClose).
    bool IsEditorOpen() const { return m_bEditorOpen; }
    // Whether that editor shows in a window of its own instead of this one.
    bool HasOwnWindow() const { return m_bOwnWindow; }
    // Why the plug-in's own editor could not be shown and the plain editor stands in; empty when
    // it shows, or when the plug-in has none.
    const QString& FallbackReason() const { return m_sFallback; }
    // The plain editor, when the plug-in has no editor of its own; else null.
    CPlainEditor* PlainEditor() const { return m_pPlain; }
    // Sends effEditClose when the editor is open and stops the idle calls (the plain editor's
    // readings).
    void CloseEditor();
    // Stays on top when its owner does, and goes above the owner: an editor under a topmost
    // dialog could not be reached.
    void FollowOwnerStacking();

    IEffectHost* m_pHost = nullptr; // set by the creator; never owned

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Sizes the window to the editor's size (at least kMinSize each way) when it changed.
    void FollowEditorSize();
    // Moves the window's frame of client size `size` back inside the screen's free area.
    void KeepOnScreen(const QSize& size);
    void FollowLatency();
    void ShowPlainEditor(const QString& note);

    QBasicTimer m_timer;
    bool m_bEditorOpen = false;
    bool m_bResizable = false;
    QSize m_editorSize; // the size the editor last reported
    bool m_bOwnWindow = false;
    QString m_sFallback;
    QString m_sName;     // the plug-in's
    QString m_sOwnTitle; // the title the editor's own window was given
    CPlainEditor* m_pPlain = nullptr; // a child of this window
};

// Opens the plug-in's editor window owned by parent and keeps it in editor: an earlier window is
// closed (effEditClose) and destroyed first; nothing happens without a loaded plug-in. A plug-in
// without an editor gets the plain editor. keepClear (screen coordinates) is the part of parent
// the window is placed off when it can be (see EditorPlacement).
void OpenEditor(IEffectHost& host, CVstDlg*& editor, QWidget* parent, const QRect& keepClear = QRect());
// The same, kept in the in-process host's own m_pEditor.
void OpenEditor(CVstHost& host, QWidget* parent);

// Closes (effEditClose when still open) and destroys the editor window, if any. Always before
// the plug-in is unloaded.
void DestroyEditor(CVstDlg*& editor);
void DestroyEditor(CVstHost& host);
// For a plug-in that never returned from a block: its editor window is hidden and left as it
// is, without another call into the plug-in (which could hang the user interface as well).
void AbandonEditor(CVstDlg*& editor);

constexpr int kMinEditorSize = CVstDlg::kMinSize;

// The client size of an editor window for the size the plug-in wants: at least kMinSize each
// way, and never beyond what the screen shows. A plug-in's size is its wish, not its command: a
// window as large as it asks (32000 x 32000) would cost gigabytes of this process's memory for
// its picture and put its close button out of reach; the part beyond the screen is cut off.
QSize EditorWindowSize(const QSize& wanted, const QSize& screen);

// Where an editor window's frame of the given size goes, as its top-left corner, always inside
// the screen's free area (a frame larger than it keeps its top-left corner there): beside its
// owner's frame (right, left, below, above, in that order of preference). Where no side has room,
// a place that leaves keepClear (the owner's Start/Stop row) uncovered; where none can, the one
// that covers the least of keepClear, then of the owner.
QPoint EditorPlacement(const QRect& ownerFrame, const QSize& editorFrame, const QRect& screen,
                       const QRect& keepClear = QRect());

// Makes a window stay on top of others or not, without moving it. A shown window keeps its
// native window (Qt would otherwise make a new one), so windows transient for it stay so.
void KeepOnTop(QWidget& window, bool onTop);

// Whether editors can embed: plug-in editors are X11 windows, so Tavi must run on X11 (the
// plain editor runs anywhere).
bool CanEmbedEditors();
