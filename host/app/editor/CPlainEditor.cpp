/*
 * Builds a generic editor of scrolling rows, one per control that a CParameterLink describes, and
 * keeps those rows in step with the link's readings. The link's callback runs on the link's thread
 * and posts at most one queued Take to the GUI thread. Take passes any new facts to Build, which
 * rebuilds the rows only when the set of controls differs, and any new reading to Show. A user's
 * move reaches Moved, which turns the control's state into a value and sends it through Set;
 * m_updating keeps values written by ShowValue from echoing back. Position and ValueAt convert
 * between slider positions and values, either linearly or logarithmically, over the row's steps.
 */
#include "CPlainEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Turns a UTF-8 literal into a QString; every non-ASCII text in this editor goes through it.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

// Tavi streams at this rate; a delay in frames is shown in milliseconds at it.
constexpr double kStreamRate = 48000.0;
// Integer controls with at most this many steps get a position per step.
constexpr int kMaxIntegerSteps = 10000;
// Of the screen's height, the most the window takes before its rows scroll.
constexpr double kMaxScreenShare = 0.7;

} // namespace

CPlainEditor::CPlainEditor(IEffectHost& host, QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Widget); // a panel inside the editor window, not a window of its own
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 12, 6, 12);
    outer->setSpacing(8);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setWordWrap(true);
    m_note->hide();
    outer->addWidget(m_note);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dialog's background shows through: the rows sit on it as the dialog's controls do.
    m_rowsPanel = new QWidget;
    m_rowsPanel->setObjectName(QStringLiteral("rows"));
    // (a skin's style sheet would otherwise fill the scrolled area with its own colour)
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QWidget#qt_scrollarea_viewport, QWidget#rows { background: transparent; }"));
    auto* grid = new QGridLayout(m_rowsPanel);
    grid->setContentsMargins(0, 0, 8, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    // A placeholder in cell (0, 0), removed with every other grid item when Build first clears the
    // grid.
    auto* waiting = new QLabel(U("正在读取插件的参数…"), m_rowsPanel);
    grid->addWidget(waiting, 0, 0);
    m_scroll->setWidget(m_rowsPanel);
    outer->addWidget(m_scroll, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->hide();
    outer->addWidget(m_status);

    // Readings come on the link's thread; one queued call at a time takes all there are.
    auto posted = std::make_shared<std::atomic<bool>>(false);
    // exchange returns the flag's earlier value, so while one call is queued, further
    // notifications are dropped; the queued Take reads whatever facts and reading are latest by
    // then.
    m_link = std::make_unique<CParameterLink>(host, [this, posted] {
        if (posted->exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this, posted] {
                // The flag is cleared before Take runs, so a notification that arrives during Take
                // queues a new call instead of being lost.
                posted->store(false);
                Take();
            },
            Qt::QueuedConnection);
    });
}

CPlainEditor::~CPlainEditor() {
    Stop();
}

void CPlainEditor::Stop() {
    m_link.reset();
}

void CPlainEditor::Abandon() {
    if (m_link) m_link->Abandon();
    m_link.reset();
}

void CPlainEditor::ShowNote(const QString& note) {
    m_note->setText(note);
    // An empty note hides the label, and Note then returns an empty string.
    m_note->setHidden(note.isEmpty());
}

QString CPlainEditor::Note() const {
    return m_note->isHidden() ? QString() : m_note->text();
}

void CPlainEditor::WaitForControls() {
    // Take runs only when the facts came within kOpenWaitMs; otherwise the rows fill in later,
    // from the link's queued call.
    if (m_link && m_link->WaitForFacts(std::chrono::milliseconds(kOpenWaitMs))) Take();
}

// A latency of zero or less gives the bare name. For example, 480 frames gives 480 * 1000 / 48000
// = 10.0 ms, shown with one decimal.
QString CPlainEditor::Title(const QString& name, int latencyFrames) {
    const QString title = name.isEmpty() ? U("VST音效") : name;
    if (latencyFrames <= 0) return title;
    return U("%1 — 延迟 %2 ms（%3 个采样）")
        .arg(title)
        .arg(latencyFrames * 1000.0 / kStreamRate, 0, 'f', 1)
        .arg(latencyFrames);
}

QSize CPlainEditor::PreferredSize() const {
    const QMargins margins = layout()->contentsMargins();
    QSize rows = m_rowsPanel->sizeHint();
    // The vertical scroll bar's width is added so that the rows keep their width when the bar
    // appears.
    int width = rows.width() + margins.left() + margins.right() + m_scroll->verticalScrollBar()->sizeHint().width();
    int height = rows.height() + margins.top() + margins.bottom();
    if (m_status->isVisible()) height += m_status->sizeHint().height() + layout()->spacing();
    // The note wraps, so its height is asked for at the width the window will actually have (at
    // least 420).
    if (!m_note->isHidden()) height += m_note->heightForWidth(std::max(width, 420)) + layout()->spacing();
    int most = 640;
    if (const QScreen* screen = this->screen())
        most = static_cast<int>(screen->availableGeometry().height() * kMaxScreenShare);
    // The height cap is at least 200. Example: an available height of 1000 gives a cap of 700, so
    // rows 900 high are cut to 700 and scroll.
    return {std::max(width, 420), std::min(height, std::max(most, 200))};
}

void CPlainEditor::Take() {
    if (!m_link) return;
    // Facts are taken before the reading, so the reading's indices refer to rows built from the
    // latest facts.
    if (auto facts = m_link->TakeFacts()) Build(*facts);
    if (auto reading = m_link->TakeReading()) Show(*reading);
}

void CPlainEditor::Build(const CParameterLink::Facts& facts) {
    m_name = QString::fromStdString(facts.name);
    m_latency = facts.latencyFrames;
    if (m_onTitle) m_onTitle(Title(m_name, m_latency));

    // A restarted plug-in describes the same controls again: the rows stay.
    bool same = !m_rows.empty() && m_rows.size() == facts.controls.size();
    for (std::size_t i = 0; same && i < m_rows.size(); ++i)
        same = m_rows[i].info.name == facts.controls[i].name && m_rows[i].info.points.size() == facts.controls[i].points.size();
    if (same) return;

    auto* grid = static_cast<QGridLayout*>(m_rowsPanel->layout());
    // takeAt(0) until it returns null empties the grid, placeholder and message rows included,
    // deleting each widget and then its layout item.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rows.clear();
    // Fresh rows start with null widget pointers and kSliderSteps steps.
    m_rows.resize(facts.controls.size());

    const QFontMetrics metrics(font());
    // Wide enough for the usual texts ("-120.0 dB", "20000 Hz") without the column moving.
    const int valueWidth = metrics.horizontalAdvance(QStringLiteral("-00000.0 kHz"));
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        row.info = facts.controls[i];
        const EffectParameterInfo& info = row.info;
        const int r = static_cast<int>(i);
        const QString key = QString::number(r);

        QString name = QString::fromStdString(info.name);
        if (name.isEmpty()) name = U("参数 %1").arg(r + 1);
        row.name = new QLabel(name, m_rowsPanel);
        row.name->setObjectName(QStringLiteral("name") + key);
        // Six significant digits, e.g. "0.001 to 20000" followed by the unit when there is one.
        QString range = U("%1 到 %2").arg(info.minimum, 0, 'g', 6).arg(info.maximum, 0, 'g', 6);
        if (!info.unit.empty()) range += QLatin1Char(' ') + QString::fromStdString(info.unit);
        row.name->setToolTip(name + QLatin1Char('\n') + range);
        grid->addWidget(row.name, r, 0, Qt::AlignLeft | Qt::AlignVCenter);

        QWidget* control = nullptr;
        // A toggle takes precedence over named points, and named points take precedence over a
        // slider.
        if (info.toggle) {
            row.check = new QCheckBox(m_rowsPanel);
            connect(row.check, &QCheckBox::toggled, this, [this, r] { Moved(r); });
            control = row.check;
        } else if (!info.points.empty()) {
            row.list = new QComboBox(m_rowsPanel);
            for (const EffectScalePoint& p : info.points)
                row.list->addItem(QString::fromStdString(p.label), static_cast<double>(p.value));
            row.list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            connect(row.list, &QComboBox::currentIndexChanged, this, [this, r] { Moved(r); });
            control = row.list;
        } else {
            row.slider = new QSlider(Qt::Horizontal, m_rowsPanel);
            const double span = static_cast<double>(info.maximum) - info.minimum;
            // Example: an integer range of 0 to 12 gives 12 steps, one per integer. A span below 1
            // or above kMaxIntegerSteps keeps kSliderSteps.
            if (info.integer && span >= 1 && span <= kMaxIntegerSteps) row.steps = static_cast<int>(std::lround(span));
            // The logarithmic mapping divides by the minimum and takes logarithms of ratios, so it
            // needs a positive minimum below the maximum.
            row.logScale = info.logarithmic && info.minimum > 0 && info.maximum > info.minimum;
            row.slider->setRange(0, row.steps);
            // With 1000 steps the single step is 10 and the page step 100; with 12 steps both are
            // 1.
            row.slider->setSingleStep(std::max(1, row.steps / 100));
            row.slider->setPageStep(std::max(1, row.steps / 10));
            row.slider->setMinimumWidth(220);
            connect(row.slider, &QSlider::valueChanged, this, [this, r] { Moved(r); });
            control = row.slider;
        }
        control->setObjectName(QStringLiteral("control") + key);
        control->setToolTip(row.name->toolTip());
        // The wheel scrolls the rows unless the control was clicked first.
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(this);
        // A slider fills the stretching column; a list or check box keeps its own width at the
        // left.
        grid->addWidget(control, r, 1, row.slider ? Qt::Alignment() : Qt::AlignLeft | Qt::AlignVCenter);

        row.value = new QLabel(m_rowsPanel);
        row.value->setObjectName(QStringLiteral("value") + key);
        row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row.value->setMinimumWidth(valueWidth);
        // A list or a check box shows its value itself.
        row.value->setVisible(row.slider != nullptr);
        grid->addWidget(row.value, r, 2);
        // The default value shows until the first reading arrives; m_updating inside ShowValue
        // keeps this from being sent to the plug-in.
        ShowValue(row, info.defaultValue);
    }
    if (m_rows.empty()) grid->addWidget(new QLabel(U("这个插件没有可调节的参数。"), m_rowsPanel), 0, 0);
    grid->setColumnStretch(1, 1);
    // Stretch in the row after the last one keeps the rows packed at the top.
    grid->setRowStretch(static_cast<int>(m_rows.size()), 1);
    // A row or two need less than a scroll area's usual least height: the window fits them
    // instead of showing a blank band.
    grid->activate();
    // The smaller of the rows' own height and the scroll area's usual minimum, so a short list is
    // not padded out.
    m_scroll->setMinimumHeight(std::min(m_rowsPanel->sizeHint().height(), m_scroll->minimumSizeHint().height()));
    // Descriptions that came after the window opened (a plug-in slow to answer): the window
    // grows to show them.
    if (isVisible()) {
        // The grid is activated again so that sizeHint includes the new rows; expandedTo only ever
        // grows the window.
        grid->activate();
        window()->resize(window()->size().expandedTo(PreferredSize()));
    }
}

void CPlainEditor::Show(const CParameterLink::Reading& reading) {
    // An unanswered reading greys out the rows but leaves their last values in place.
    if (!reading.answered) {
        m_status->setText(U("插件没有响应，正在等待它重新启动；它恢复后这里会重新显示参数。"));
        m_status->show();
        m_rowsPanel->setEnabled(false);
        return;
    }
    m_status->hide();
    m_rowsPanel->setEnabled(true);
    for (std::size_t i = 0; i < m_rows.size() && i < reading.values.size(); ++i) {
        if (reading.stale[i]) continue; // the user's latest move is still on its way
        Row& row = m_rows[i];
        // A slider the user is dragging is not moved under the pointer, but its value text is
        // still updated.
        if (!(row.slider && row.slider->isSliderDown())) ShowValue(row, reading.values[i]);
        // Only controls with an entry in displays get new text; the others keep their earlier
        // label.
        if (auto text = reading.displays.find(static_cast<int>(i)); text != reading.displays.end()) {
            const QString shown = QString::fromStdString(text->second);
            row.value->setText(shown);
            // Only ever wider: a column that moves with every value would be hard to read.
            const int width = row.value->fontMetrics().horizontalAdvance(shown);
            if (width > row.value->minimumWidth()) row.value->setMinimumWidth(width);
        }
    }
    // The title is re-sent only when the latency actually changes.
    if (reading.latencyFrames != m_latency) {
        m_latency = reading.latencyFrames;
        if (m_onTitle) m_onTitle(Title(m_name, m_latency));
    }
}

void CPlainEditor::ShowValue(Row& row, float value) {
    // Signals emitted by setValue, setCurrentIndex or setChecked reach Moved on this thread at
    // once, and Moved ignores them while this flag is set.
    m_updating = true;
    if (row.slider) {
        row.slider->setValue(Position(row, value));
    } else if (row.list) {
        // The step nearest the value (a plug-in may hold one between its named steps).
        int best = 0;
        // Ties keep the earlier point. Example: for points 0, 0.5 and 1, a value of 0.3 selects
        // 0.5.
        for (int k = 1; k < static_cast<int>(row.info.points.size()); ++k)
            if (std::fabs(row.info.points[k].value - value) < std::fabs(row.info.points[best].value - value)) best = k;
        row.list->setCurrentIndex(best);
    } else if (row.check) {
        // Checked above the midpoint: for a range of 0 to 1, a value of 0.6 is on and 0.5 is off.
        row.check->setChecked(value > (row.info.minimum + row.info.maximum) / 2);
    }
    m_updating = false;
}

void CPlainEditor::Moved(int index) {
    if (m_updating || !m_link || index < 0 || index >= static_cast<int>(m_rows.size())) return;
    const Row& row = m_rows[index];
    float value = 0.0f;
    if (row.slider) value = ValueAt(row, row.slider->value());
    else if (row.list) value = static_cast<float>(row.list->currentData().toDouble());
    else if (row.check) value = row.check->isChecked() ? row.info.maximum : row.info.minimum;
    m_link->Set(index, value);
}

int CPlainEditor::Position(const Row& row, float value) const {
    const double low = row.info.minimum, high = row.info.maximum;
    // An empty or reversed range, or a NaN or infinite value, puts the slider at 0.
    if (!(high > low) || !std::isfinite(value)) return 0;
    const double v = std::clamp(static_cast<double>(value), low, high);
    // Examples: linear over 0 to 10, the value 2.5 gives t = 0.25, which is position 250 of 1000.
    // Logarithmic over 20 to 20000, about 632 gives log(31.6) / log(1000) = 0.5, which is position
    // 500.
    const double t = row.logScale ? std::log(v / low) / std::log(high / low) : (v - low) / (high - low);
    return static_cast<int>(std::lround(t * row.steps));
}

float CPlainEditor::ValueAt(const Row& row, int position) const {
    const double low = row.info.minimum, high = row.info.maximum;
    // The steps > 0 check avoids dividing by zero and maps everything to the minimum.
    const double t = row.steps > 0 ? static_cast<double>(position) / row.steps : 0.0;
    double v = row.logScale ? low * std::pow(high / low, t) : low + t * (high - low);
    // Integer controls are rounded before clamping, so a logarithmic position cannot land between
    // integers.
    if (row.info.integer) v = std::round(v);
    return static_cast<float>(std::clamp(v, std::min(low, high), std::max(low, high)));
}

bool CPlainEditor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && !widget->hasFocus()) {
            // The wheel event goes to the rows' scroll bar, and returning true keeps the unfocused
            // control's value unchanged.
            QCoreApplication::sendEvent(m_scroll->verticalScrollBar(), event);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
