/*
 * Renders the skin pictures. RenderGui loads an optional background, regenerates the shared knob
 * strip with GenerateKnobList, then calls RenderForm. Each strip frame is drawn at 4x, lit and
 * shrunk, with frames spread over threads. RenderForm renders four panel states (bit 0 pressed,
 * bit 1 lit) for each selector caption variant, in two pairs on two threads. DrawState builds each
 * 4x height-field panel plus a glow image; the light is applied, Finish adds the blurred glow and
 * shrinks to 1x, and CutPictures copies each control's rectangle into the role picture for that
 * state.
 */
#include "TGUIRenderer.h"

#include "lighting.h"
#include "panel_print.h"
#include "png_io.h"
#include "report.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <numbers>
#include <thread>

namespace kessa::render {

namespace {

using form::Kind;
using form::Role;
using form::SwitchKind;

// Panels are drawn at four times the form's pixel size, through two OverSample2x calls, and
// brought back with two DownSample2x calls.
constexpr int kScale = 4;

// Runs job(0..count-1) on up to `threads` threads. The jobs' messages are shown here
// afterwards, in job order; then the first exception is rethrown.
void ParallelFor(int count, int threads, const std::function<void(int)>& job) {
    // Zero or negative means one thread per hardware thread, and at least one when that count is
    // unknown.
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Never more threads than jobs, and at least one, so a count of zero runs only the calling
    // thread and no job.
    threads = std::max(std::min(threads, count), 1);
    std::vector<std::vector<std::string>> messages(count);
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto worker = [&] {
        // Jobs are taken from an atomic counter. Once any job has thrown, workers start no new
        // job, though jobs already running finish.
        for (int i; !failed && (i = next++) < count;) {
            // Reports made during job i are gathered into messages[i], so they are replayed below
            // in job order rather than interleaved.
            TReportCollector collect(messages[i]);
            try {
                job(i);
            } catch (...) {
                // exchange lets only the first failing job store its exception; later ones are
                // dropped.
                if (!failed.exchange(true)) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    // The calling thread works too, so only threads - 1 extra threads are started.
    worker();
    for (std::thread& t : pool) t.join();
    for (const auto& list : messages)
        for (const std::string& m : list) Report(m);
    if (failure) std::rethrow_exception(failure);
}

bool IsGeneratedSwitch(const TSkinControl& c) {
    return c.control->kind == Kind::Switch && !c.notGenerated;
}

// Picks field v of a comma-separated list. For "A,B,C" and v = 1, start moves to 2 and the
// substring ends at the next comma, giving "B". The last field runs to the end, and a v past the
// last field gives an empty string.
std::string SelectorCaption(const std::string& captions, int v) {
    std::size_t start = 0;
    for (int i = 0; i < v; ++i) {
        start = captions.find(',', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    return captions.substr(start, captions.find(',', start) - start);
}

// Lamps: a single lit or dark cell in the lamp's colour, pressed ones sunk a little.
TLevelMeterStyle LampStyle() {
    TLevelMeterStyle s;
    s.topOn = s.midOn = s.bottomOn = 0x3838ff;
    s.topOff = s.midOff = s.bottomOff = 0x141446;
    s.cellHeight = 1;
    s.relief = 0;
    return s;
}

struct StateRender {
    TBitmap panel, shaded;
};

// The panel of one state at 4x, unlit, and the light its lit parts give off.
void DrawState(const TSkinForm& form, const TSkinControl& background, const TImage80& base,
               const TGUIRendererProps& props, int variant, int state, TImage80& panel, TImage80& glow) {
    // Bit 0 is the pressed bit and bit 1 the lit bit, matching the state indices CutPictures uses.
    const bool down = state & 1, on = state & 2;
    panel.Alloc(background.control->rect.w, background.control->rect.h);
    GenerateBrushedSteel(panel);
    // Steel remains wherever base does not cover the panel, since Copy copies only the overlap.
    panel.Copy(base);
    panel.OverSample2x();
    panel.OverSample2x();
    // Cleared and oversampled twice: a zeroed image of four times the size is the same.
    glow.Alloc(base.Width() * kScale, base.Height() * kScale);

    DrawPanelFeatures(panel, form, kScale);

    TLevelMeterStyle meter = props.meter;
    meter.cellHeight = 2 * props.meter.cellHeight;
    TKnobStyle knobBase = props.knob;
    knobBase.cuts = false;
    for (const TSkinControl& c : form.controls) {
        const ui::Rect r = c.control->rect;
        // Control rectangles are in form pixels and are scaled here to the 4x panel.
        const int x = r.x * kScale, y = r.y * kScale, w = r.w * kScale, h = r.h * kScale;
        switch (c.control->kind) {
        case Kind::Switch:
            if (!IsGeneratedSwitch(c)) break;
            if (c.control->switchKind == SwitchKind::Indicator) {
                DrawLevelMeter(panel, glow, x, y, w, h, LampStyle(), on, kScale);
                // A pressed lamp is sunk by lowering its heights by 250 inside its rectangle,
                // clipped to the panel.
                if (down)
                    for (int yy = std::max(y, 0); yy < std::min(y + h, panel.Height()); ++yy)
                        for (int xx = std::max(x, 0); xx < std::min(x + w, panel.Width()); ++xx)
                            panel.At(xx, yy).h -= 250;
            } else {
                const std::string caption = c.control->switchKind == SwitchKind::Selector
                                                ? SelectorCaption(c.caption, variant)
                                                : c.caption;
                // Buttons are inset 3 pixels of the 4x panel on each side.
                DrawButton(panel, x + 3, y + 3, w - 6, h - 6, down, on, caption, props.knob.color);
            }
            break;
        case Kind::LevelBox:
            if (c.visible) DrawLevelMeter(panel, glow, x, y, w, h, meter, on, kScale);
            break;
        case Kind::Knob:
            if (c.visible) {
                TImage80 knob(w, h);
                // Knobs on the panel are drawn at one fixed angle; the turning frames come from
                // the knob strip instead.
                DrawKnob(knob, knobBase, -0.3 * std::numbers::pi, 0, kScale);
                panel.DrawImageBlended(x, y, knob);
            }
            break;
        default:
            break;
        }
    }
    // Done last, so the edges of every drawn feature are smoothed before lighting.
    panel.SoftenHeights();
}

// Blurs the glow and adds it to the panel. Light spreads at most 1 + 2 + 4 * 3 pixels through
// the blurs and a dark pixel with dark neighbours stays dark, so only the regions holding
// light, with a margin, are worked on; the result is the same as over the whole image.
void AddGlow(TImage80& panel, const TImage80& glow) {
    constexpr int kMargin = 24;
    const int w = glow.Width(), h = glow.Height();
    // A column counts as lit if any of its glow pixels has a non-zero weight or colour.
    std::vector<char> litColumn(w, 0);
    for (int y = 0; y < h; ++y) {
        const TColor80* row = glow.Row(y);
        for (int x = 0; x < w; ++x)
            if (row[x].w | row[x].b | row[x].g | row[x].r) litColumn[x] = 1;
    }
    int x = 0;
    while (x < w) {
        if (!litColumn[x]) {
            ++x;
            continue;
        }
        // A run of lit columns, joined with the next when the gap is narrower than two margins.
        int end = x;
        // The run ends at the last lit column before a gap of more than 48 unlit columns, so
        // nearby lights are blurred as one region.
        for (int gap = 0, i = x; i < w; ++i) {
            if (litColumn[i]) {
                end = i;
                gap = 0;
            } else if (++gap > 2 * kMargin) {
                break;
            }
        }
        int top = h, bottom = -1;
        for (int y = 0; y < h; ++y)
            for (int i = x; i <= end; ++i) {
                const TColor80& p = glow.At(i, y);
                if (p.w | p.b | p.g | p.r) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    // One lit pixel marks the row, so the rest of that row's columns are skipped.
                    break;
                }
            }
        const int x0 = std::max(x - kMargin, 0), x1 = std::min(end + kMargin, w - 1);
        const int y0 = std::max(top - kMargin, 0), y1 = std::min(bottom + kMargin, h - 1);
        TImage80 part = glow.Part(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
        part.Blur3x3();
        part.Blur5x5();
        for (int i = 0; i < 4; ++i) part.Blur7x7();
        // Doubling with a cap at 65535, then halving, leaves values below 32768 unchanged and caps
        // larger ones: 40000 becomes 65535, then 32767. The part's one-pixel border is not scaled.
        part.Contrast(512);
        part.Contrast(128);
        // The margins were clipped to the glow's bounds, so the part always fits the panel here.
        panel.DrawImageAdd(x0, y0, part);
        x = end + 1;
    }
}

StateRender Finish(TImage80& panel, const TImage80& glow) {
    AddGlow(panel, glow);
    panel.DownSample2x();
    panel.DownSample2x();
    StateRender out;
    panel.CopyTo(out.panel);
    // The shaded copy is 200/256 as bright, so a channel of 51200 becomes 40000; it supplies the
    // scroll bars' rail shadow.
    panel.Contrast(200);
    panel.CopyTo(out.shaded);
    return out;
}

// The states with one down bit, lit and dark. Their height fields agree (lighting a lamp or
// meter changes colour only), so the light is worked out once for both.
void RenderStatePair(const TSkinForm& form, const TSkinControl& background, const TImage80& base,
                     const TGUIRendererProps& props, int variant, bool down, StateRender& dark,
                     StateRender& lit) {
    // One after the other, so that only one 4x panel is held at a time.
    TLightField light;
    std::vector<std::uint16_t> heights;
    {
        TImage80 panel, glow;
        // The lit state is drawn first; its light field and heights are kept for the dark state.
        DrawState(form, background, base, props, variant, 2 | int(down), panel, glow);
        light = ComputeLight(panel, props.ambientLight, props.shadowContrast, props.glossiness);
        heights = panel.Heights();
        ApplyLight(panel, light);
        lit = Finish(panel, glow);
    }
    TImage80 panel, glow;
    DrawState(form, background, base, props, variant, int(down), panel, glow);
    // Equal heights mean the same light field applies; otherwise the light is worked out again
    // from the dark panel.
    if (panel.Heights() == heights)
        ApplyLight(panel, light);
    else
        ApplyHeightMap(panel, props.ambientLight, props.shadowContrast, props.glossiness);
    dark = Finish(panel, glow);
}

void PutPart(TBitmap& picture, const TBitmap& source, const ui::Rect& r, int rows, int rowOffset) {
    // The picture is resized, and so cleared, only when its size differs, so frames written by
    // earlier calls survive. For a selector with 3 modes and r.h = 20, the picture is 60 rows high
    // and variant 1 fills rows 20..39.
    if (picture.width != r.w || picture.height != r.h * rows) picture.SetSize(r.w, r.h * rows);
    const TBitmap part = source.Part(r.x, r.y, r.w, r.h);
    for (int y = 0; y < r.h; ++y)
        std::copy(part.Row(y), part.Row(y) + std::size_t(r.w) * 3, picture.Row(rowOffset + y));
}

void CutPictures(TSkinForm& form, TSkinControl& background, const StateRender& s, int variant, int state) {
    const bool on = state & 2;
    // Every call replaces the background picture, so after RenderForm it holds the last state cut.
    background.Picture(Role::Picture) = s.panel;
    for (TSkinControl& c : form.controls) {
        const ui::Rect r = c.control->rect;
        switch (c.control->kind) {
        case Kind::LabelBox:
            PutPart(c.Picture(Role::Glyph), s.panel, r, 1, 0);
            break;
        case Kind::ScrollBar:
            PutPart(c.Picture(Role::Rail), s.panel, r, 1, 0);
            PutPart(c.Picture(Role::RailShadow), s.shaded, r, 1, 0);
            break;
        case Kind::LevelBox:
            if (c.visible) PutPart(c.Picture(on ? Role::OnGlyph : Role::OffGlyph), s.panel, r, 1, 0);
            break;
        case Kind::Switch:
            if (IsGeneratedSwitch(c)) {
                // Indexed by state: 0 released and dark, 1 pressed and dark, 2 released and lit, 3
                // pressed and lit.
                static constexpr Role kByState[4] = {Role::OffGlyph, Role::DownOffGlyph, Role::OnGlyph,
                                                     Role::DownGlyph};
                const int modes =
                    c.control->switchKind == SwitchKind::Selector ? std::max(c.modesCount, 1) : 1;
                PutPart(c.Picture(kByState[state]), s.panel, r, modes, r.h * variant);
            }
            break;
        default:
            break;
        }
    }
}

} // namespace

TGUIRendererProps KessaRendererProps() {
    TGUIRendererProps p;
    // Kessa's settings override the TGUIRendererProps defaults field by field.
    p.knobAngle = 270;
    p.knob.positionHighlight = true;
    p.ambientLight = 52768;
    p.shadowContrast = 10000;
    p.glossiness = 45000;
    p.knob.relief = 0;
    p.knob.maxRadius = 87;
    p.knob.hatRadius = 90;
    p.knob.color = 14737632;
    p.knob.sideColor = 13684944;
    p.knob.cuts = false;
    p.meter.cellHeight = 1;
    return p;
}

double KnobFrameAngle(int i, int n, double travel) {
    // Frame 0 of 128 over 270 degrees gives -pi * 270 / 360 + pi / 2 = -pi / 4; frame 64 gives pi
    // / 2.
    return (2.0 * i / n - 1) * std::numbers::pi * travel / 360 + std::numbers::pi / 2;
}

void GenerateKnobList(const TBitmap& background, TBitmap& strip, int frameSize, TImage80* heightOut,
                      const TGUIRendererProps& props) {
    // A strip whose width equals the frame size keeps its frame count when larger than 128. A
    // strip 41 wide and 41 * 200 high gives 200 frames; anything else gets 128.
    const int listed = strip.width == frameSize && frameSize > 0 ? strip.height / frameSize : 0;
    const int n = std::max(listed, 128);
    TBitmap frames;
    frames.SetSize(frameSize, frameSize * n);
    ParallelFor(n, props.threads, [&](int i) {
        TImage80 knob(frameSize * kScale, frameSize * kScale);
        TImage80 panel;
        // A thrown exception stops new frames from starting and reaches the caller through
        // ParallelFor.
        if (!panel.CopyFrom(background)) throw std::runtime_error("background not 24-bit");
        panel.OverSample2x();
        panel.OverSample2x();
        DrawKnob(knob, props.knob, KnobFrameAngle(i, n, props.knobAngle), props.knobAngle, kScale);
        // Each frame works on its own 4x copy of the background, with the knob blended at the top
        // left.
        panel.DrawImageBlended(0, 0, knob);
        ApplyHeightMap(panel, props.ambientLight, props.shadowContrast, props.glossiness);
        panel.DownSample2x();
        panel.DownSample2x();
        TBitmap frame;
        panel.CopyTo(frame);
        // The copy is clipped to the frame size in case the background is larger than one frame.
        for (int y = 0; y < frameSize && y < frame.height; ++y)
            std::copy(frame.Row(y), frame.Row(y) + std::size_t(std::min(frame.width, frameSize)) * 3,
                      frames.Row(i * frameSize + y));
    });
    // The strip is replaced only after every frame is done, so a failed render leaves it as it
    // was.
    strip = std::move(frames);
    if (heightOut) {
        heightOut->Alloc(frameSize * kScale, frameSize * kScale);
        DrawKnob(*heightOut, props.knob, 0, 0, kScale);
    }
}

bool RenderForm(TSkinForm& form, const TImage80& base, const TGUIRendererProps& props) {
    try {
        TSkinControl* background = form.Find("BackgroundImage");
        if (!background) {
            Report("Component BackgroundImage not found!");
            return false;
        }
        const ui::Rect panelRect = background->control->rect;
        TImage80 surface;
        if (base.PixelCount() > 0) {
            surface = base;
        } else {
            surface.Alloc(panelRect.w, panelRect.h);
            GenerateBrushedSteel(surface);
        }
        // The variant count is the largest mode count of any selector, at least one; each variant
        // renders all four states again with its caption.
        int variants = 1;
        for (const TSkinControl& c : form.controls)
            if (c.control->kind == Kind::Switch && c.control->switchKind == SwitchKind::Selector)
                variants = std::max(variants, c.modesCount);

        for (int v = 0; v < variants; ++v) {
            // The four states render independently (two pairs in parallel); their pictures are
            // cut in the order 3..0.
            StateRender states[4]; // by state
            // Job 0 renders the pressed pair into states 1 and 3, job 1 the released pair into
            // states 0 and 2.
            ParallelFor(2, props.threads > 0 ? std::min(props.threads, 2) : 2, [&](int k) {
                const bool down = k == 0;
                RenderStatePair(form, *background, surface, props, v, down, states[int(down)],
                                states[2 | int(down)]);
            });
            // Ending at state 0 leaves the released, dark panel of the last variant in the
            // background picture, which every cut overwrites.
            for (int state = 3; state >= 0; --state) CutPictures(form, *background, states[state], v, state);
        }
        return true;
    } catch (...) {
        Report("Exception in RenderForm");
        return false;
    }
}

bool TGUIRenderer::RightButtonPressed(TSkinForm& form) {
    Report("Caught!");
    return RenderGui(form);
}

bool TGUIRenderer::RenderGui(TSkinForm& form) {
    try {
        TImage80 base;
        TBitmap loaded;
        if (!props.backgroundFileName.empty()) {
            // A named background that does not exist ends the call here, before any picture is
            // touched.
            if (!std::filesystem::exists(props.backgroundFileName)) {
                Report(props.backgroundFileName + " not found!");
                return false;
            }
            if (!LoadPng(props.backgroundFileName, loaded)) throw std::runtime_error("unreadable background");
            if (!base.CopyFrom(loaded)) throw std::runtime_error("background not 24-bit");
        }
        // The knobs are drawn over the panel under them: the loaded picture, else the current
        // panel, else (first run) the bare surface.
        TBitmap under = loaded;
        if (under.empty())
            if (const TSkinControl* bg = form.Find("BackgroundImage")) under = bg->Picture(Role::Picture);
        if (under.empty()) {
            TImage80 steel(form::kFormWidth, form::kFormHeight);
            GenerateBrushedSteel(steel);
            steel.CopyTo(under);
        }

        // Every knob shows the one strip: it is rendered once, over the background of the
        // first knob.
        for (const TSkinControl& c : form.controls) {
            if (c.control->kind != Kind::Knob) continue;
            // Only the first knob is used: its width sets the frame size and the part of the
            // picture under its rectangle is the background. Without a strip control, nothing is
            // rendered.
            if (TSkinControl* list = form.Find(form::kKnobStripName)) {
                const ui::Rect r = c.control->rect;
                GenerateKnobList(under.Part(r.x, r.y, r.w, r.h), list->Picture(Role::Frames), r.w, nullptr,
                                 props);
            }
            break;
        }

        TGUIRendererProps formProps = props;
        // A meter cell height under 1 is raised to 1 for this render only; props itself is not
        // changed.
        formProps.meter.cellHeight = std::max(formProps.meter.cellHeight, 1);
        // base stays empty when no background file is named, so RenderForm falls back to brushed
        // steel.
        return RenderForm(form, base, formProps);
    } catch (...) {
        Report("Exception in RenderGui");
        return false;
    }
}

} // namespace kessa::render
