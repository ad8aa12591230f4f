/*
 * Builds and runs the plot's modal dialogs (plot-wide axes and default style, one curve's style,
 * readout channels) and the right-click menu of a curve. Each dialog is filled from the plot's
 * current presentation and run with exec(). Its geometry, and for the plot dialog its tab, is
 * written back to the plot whether or not it was saved, so the next opening restores it. Only on
 * Save do changes reach the plot, through changePresentation, setCurveStyle or resetCurveStyle,
 * setReadoutChannels or useAutomaticReadouts. The helpers below supply the shared
 * Save/Cancel/Reset row, the axis name and unit rows, and the margins.
 */
#include "ui/plot/WaveSettingsDialogs.h"

#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"
#include "ui/plot/WavePlot.h"
#include "ui/plot/WaveStyleEditor.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vn {

namespace {

// Marks Save as primary by object name and by role, and relabels RestoreDefaults with the caller's
// wording; each caller connects its own handler to that button.
QDialogButtonBox* saveCancelReset(QDialog* dialog, const QString& resetText)
{
    QDialogButtonBox* box =
        dialogButtons(dialog, QDialogButtonBox::Save, QStringLiteral("保存"), QDialogButtonBox::RestoreDefaults);
    QPushButton* save = box->button(QDialogButtonBox::Save);
    save->setObjectName(QStringLiteral("primary"));
    setRole(save, Role::PrimaryButton);
    box->button(QDialogButtonBox::RestoreDefaults)->setText(resetText);
    return box;
}

// An axis's name and unit, two rows of the form; the editors are named after
// the axis ("waveXTitle", "waveXUnit").
struct AxisFields {
    QLineEdit* title = nullptr;
    QLineEdit* unit = nullptr;
};

// The unit editor is created inside unitEditor, which assigns fields.unit through its reference
// parameter, so the setText on the unit must come after that addRow call.
AxisFields addAxisRows(QFormLayout* form, const QString& axis, const QString& title, const QString& unit)
{
    AxisFields fields;
    fields.title = new QLineEdit(title);
    fields.title->setObjectName(QStringLiteral("wave%1Title").arg(axis));
    fields.title->setMaxLength(64);
    form->addRow(QStringLiteral("%1 轴名称").arg(axis), fields.title);
    form->addRow(QStringLiteral("%1 轴单位").arg(axis), unitEditor(fields.unit, QStringLiteral("wave%1Unit").arg(axis)));
    fields.unit->setText(unit);
    return fields;
}

// Fixed outer margins of 20 by 18 pixels; only the spacing between items varies per dialog.
void setMargins(QLayout* layout, int spacing)
{
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(spacing);
}

} // namespace

void runPlotSettingsDialog(WavePlot& plot)
{
    // A reference into the plot's state, read only while the editors are filled, before anything
    // is changed.
    const WavePresentation& present = plot.presentation();
    QDialog dialog(&plot);
    dialog.setObjectName(QStringLiteral("waveSettingsDialog"));
    dialog.setWindowTitle(QStringLiteral("波形设置"));
    dialog.setMinimumWidth(560);
    auto* layout = new QVBoxLayout(&dialog);
    setMargins(layout, 14);
    auto* tabs = new QTabWidget;
    layout->addWidget(tabs);

    auto* axes = new QWidget;
    auto* form = new QFormLayout(axes);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setContentsMargins(14, 16, 14, 16);
    form->setVerticalSpacing(12);
    const AxisFields x = addAxisRows(form, QStringLiteral("X"), present.xTitle, present.xUnit);
    auto* increment = new SampleIntervalBox;
    increment->setObjectName(QStringLiteral("waveXIncrement"));
    increment->setDecimals(9);
    // Nine decimals cover the lower bound of 1e-9 exactly; display goes through SampleIntervalBox,
    // which shows at most ten significant digits instead of padding.
    increment->setRange(1e-9, 1e9);
    increment->setSingleStep(0.001);
    increment->setValue(present.xIncrement);
    form->addRow(QStringLiteral("每采样间隔"), increment);
    form->addRow(wrappedLabel(QStringLiteral("X 刻度 = 采样序号 × 间隔。按时间显示时，请填写实际采样周期。\n"
                                             "Y 单位只用于显示，请使用与原始数值一致的单位。")));
    const AxisFields y = addAxisRows(form, QStringLiteral("Y"), present.yTitle, present.yUnit);
    tabs->addTab(scrollPanel(axes, QStringLiteral("waveAxesScroll")), QStringLiteral("坐标轴与单位"));

    auto* defaults = new QWidget;
    auto* column = new QVBoxLayout(defaults);
    column->setContentsMargins(14, 16, 14, 16);
    column->setSpacing(14);
    column->addWidget(wrappedLabel(QStringLiteral("所有未单独设置的通道使用以下样式。\n"
                                                  "在图例中的通道名称上右键，可单独设置颜色、线宽和线型。")));
    auto* editor = new StyleEditor(plot.theme.accent);
    editor->setValue(present.defaultStyle);
    column->addWidget(editor);
    column->addStretch();
    tabs->addTab(scrollPanel(defaults, QStringLiteral("waveDefaultsScroll")), QStringLiteral("默认曲线样式"));
    // Reopens on the tab the user last left, stored on the plot at 243.
    tabs->setCurrentIndex(plot.plotSettingsTab);

    QDialogButtonBox* buttons = saveCancelReset(&dialog, QStringLiteral("全部恢复默认"));
    QPushButton* reset = buttons->button(QDialogButtonBox::RestoreDefaults);
    reset->setToolTip(QStringLiteral("保存后恢复默认坐标轴、曲线样式和通道可见性"));
    layout->addWidget(buttons);
    // The reset button only refills the editors and raises this flag; nothing reaches the plot
    // unless the dialog is then saved.
    bool resetAll = false;
    // Captures locals by reference, which holds because exec() blocks until the dialog closes
    // within this scope.
    QObject::connect(reset, &QPushButton::clicked, &dialog, [&] {
        resetAll = true;
        x.title->setText(QStringLiteral("采样序号"));
        y.title->clear();
        x.unit->clear();
        y.unit->clear();
        increment->setValue(1);
        editor->setValue(WaveCurveStyle());
        reset->setText(QStringLiteral("已恢复默认 · 保存后生效"));
    });

    makeDialogScrollable(&dialog, QSize(480, 280));
    if (!plot.plotSettingsGeometry.isEmpty())
        dialog.restoreGeometry(plot.plotSettingsGeometry);
    // Geometry and tab are recorded before the cancel check, so they persist even when the dialog
    // is cancelled.
    const bool saved = dialog.exec() == QDialog::Accepted;
    plot.plotSettingsGeometry = dialog.saveGeometry();
    plot.plotSettingsTab = tabs->currentIndex();
    if (!saved)
        return;
    // After a reset the settings start from an empty object, so keys not written below are dropped
    // rather than carried over from presentationSettings().
    QJsonObject settings = resetAll ? QJsonObject() : plot.presentationSettings();
    settings.insert(QStringLiteral("defaults"), styleJson(editor->value()));
    settings.insert(QStringLiteral("x_title"), x.title->text());
    settings.insert(QStringLiteral("y_title"), y.title->text());
    settings.insert(QStringLiteral("x_unit"), x.unit->text());
    settings.insert(QStringLiteral("y_unit"), y.unit->text());
    settings.insert(QStringLiteral("x_increment"), increment->value());
    plot.changePresentation(settings);
}

void runCurveSettingsDialog(WavePlot& plot, const QString& key)
{
    const WavePresentation& present = plot.presentation();
    const QString label = plot.curveLabel(key);
    QDialog dialog(&plot);
    dialog.setObjectName(QStringLiteral("waveCurveDialog"));
    dialog.setWindowTitle(QStringLiteral("曲线设置 · ") + label);
    dialog.setMinimumWidth(400);
    auto* layout = new QVBoxLayout(&dialog);
    setMargins(layout, 14);
    QLabel* title = wrappedLabel(QStringLiteral("当前通道：") + label);
    title->setObjectName(QStringLiteral("waveCurveTitle"));
    layout->addWidget(title);
    // A curve inherits when it has no entry of its own in curveStyles.
    const bool inherits = !present.curveStyles.contains(key);
    auto* inherit = new QCheckBox(QStringLiteral("使用默认样式"));
    inherit->setObjectName(QStringLiteral("waveInheritStyle"));
    inherit->setChecked(inherits);
    layout->addWidget(inherit);
    // The curve's current colour seeds the editor; it stays on the swatch when the loaded style
    // has no explicit colour.
    auto* editor = new StyleEditor(plot.curveColor(key));
    editor->setValue(present.curveStyle(key));
    layout->addWidget(editor);
    layout->addWidget(wrappedLabel(QStringLiteral("直接修改任一选项，即可为当前通道单独保存样式。")));
    layout->addStretch();
    // Any user edit turns off inheriting. loadDefault goes through setValue, which suppresses
    // changed, so loading the default does not undo the checkbox.
    editor->changed = [inherit] { inherit->setChecked(false); };
    // Reads the plot's default style at call time, not when the dialog opened.
    const auto loadDefault = [editor, &plot] { editor->setValue(plot.presentation().defaultStyle); };
    // Only checking reloads the default; unchecking keeps whatever the editor shows.
    QObject::connect(inherit, &QCheckBox::toggled, &dialog, [loadDefault](bool on) {
        if (on)
            loadDefault();
    });

    QDialogButtonBox* buttons = saveCancelReset(&dialog, QStringLiteral("恢复默认样式"));
    layout->addWidget(buttons);
    // Checks inherit and then loads explicitly, because toggled does not fire when the box is
    // already checked.
    QObject::connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, &dialog,
                     [inherit, loadDefault] {
                         inherit->setChecked(true);
                         loadDefault();
                     });

    makeDialogScrollable(&dialog, QSize(400, 240));
    if (!plot.curveSettingsGeometry.isEmpty())
        dialog.restoreGeometry(plot.curveSettingsGeometry);
    const bool saved = dialog.exec() == QDialog::Accepted;
    plot.curveSettingsGeometry = dialog.saveGeometry();
    if (!saved)
        return;
    // Saving while inherit is checked removes the curve's own style instead of storing a copy of
    // the default.
    if (inherit->isChecked())
        plot.resetCurveStyle(key);
    else
        plot.setCurveStyle(key, editor->value());
}

void runReadoutChannelsDialog(WavePlot& plot)
{
    // Static so the duplicate warning at 371 can swap back to the same text.
    static const QString noteText =
        QStringLiteral("顶部最多显示四个固定宽度的读数。选择通道替换，或选“不显示”留空。");
    QDialog dialog(&plot);
    dialog.setObjectName(QStringLiteral("waveReadoutDialog"));
    dialog.setWindowTitle(QStringLiteral("读数通道"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(12);
    auto* note = new QLabel(noteText);
    note->setObjectName(QStringLiteral("waveReadoutNote"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Reserves two lines of height for the note, whichever text it shows.
    note->setMinimumHeight(2 * note->fontMetrics().lineSpacing());
    layout->addWidget(note);

    const QStringList current = plot.readoutChannels();
    // Readout names no longer among the curves are still offered, so an existing choice stays
    // selected rather than falling back to none.
    QStringList offered = plot.curves().keys();
    for (const QString& name : current) {
        if (!plot.curves().contains(name))
            offered.append(name);
    }
    auto* form = new QFormLayout;
    form->setVerticalSpacing(8);
    QList<Combo*> slots;
    for (int i = 0; i < WavePresentation::MaxReadouts; ++i) {
        auto* slot = new Combo;
        slot->setObjectName(QStringLiteral("waveReadoutSlot%1").arg(i));
        // Item 0 carries an empty string as data, which chosen() reports for an empty slot.
        slot->addItem(QStringLiteral("不显示"), QString());
        for (const QString& name : offered)
            slot->addItem(plot.curveLabel(name), name);
        // A missing name gives -1 and falls back to item 0; for example with two current readouts
        // the third and fourth slots show none.
        const int index = i < current.size() ? slot->findData(current.at(i)) : -1;
        slot->setCurrentIndex(index > 0 ? index : 0);
        form->addRow(QStringLiteral("读数 %1").arg(i + 1), slot);
        slots.append(slot);
    }
    layout->addLayout(form);
    layout->addStretch();
    QDialogButtonBox* buttons = saveCancelReset(&dialog, QStringLiteral("自动选择前四个"));
    layout->addWidget(buttons);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    bool automatic = false;
    // Automatic selection accepts the dialog at once, skipping the per-slot choices.
    QObject::connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, &dialog, [&] {
        automatic = true;
        dialog.accept();
    });
    // Returns one name per slot, in slot order, with empty strings for slots showing none.
    const auto chosen = [&slots] {
        QStringList names;
        for (Combo* slot : slots)
            names.append(slot->currentData().toString());
        return names;
    };
    for (Combo* slot : slots) {
        // Empty slots are skipped, so several none entries are allowed; Save stays disabled while
        // any channel appears twice.
        QObject::connect(slot, &QComboBox::currentIndexChanged, &dialog, [&] {
            QStringList seen;
            bool duplicate = false;
            for (const QString& name : chosen()) {
                if (name.isEmpty())
                    continue;
                duplicate = duplicate || seen.contains(name);
                seen.append(name);
            }
            save->setEnabled(!duplicate);
            note->setText(duplicate ? QStringLiteral("同一个通道只能选择一次，请替换重复的通道。") : noteText);
        });
    }

    dialog.resize(440, dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (automatic)
        plot.useAutomaticReadouts();
    else
        plot.setReadoutChannels(chosen());
}

// Key is captured by value in each handler; each action's connection uses the plot as context.
void runCurveMenu(WavePlot& plot, const QString& key, const QPoint& globalPosition)
{
    QMenu menu(&plot);
    menu.setObjectName(QStringLiteral("waveCurveMenu"));
    QAction* edit = menu.addAction(QStringLiteral("曲线设置…"));
    edit->setObjectName(QStringLiteral("editWaveCurve"));
    QObject::connect(edit, &QAction::triggered, &plot, [&plot, key] { plot.openCurveSettings(key); });
    QAction* shown = menu.addAction(QStringLiteral("显示曲线"));
    shown->setCheckable(true);
    // The check mark starts from the curve's current visibility, and toggling it applies
    // immediately without a separate save.
    shown->setChecked(plot.isCurveVisible(key));
    QObject::connect(shown, &QAction::toggled, &plot, [&plot, key](bool on) { plot.setCurveVisible(key, on); });
    QAction* reset = menu.addAction(QStringLiteral("恢复默认样式"));
    reset->setObjectName(QStringLiteral("resetWaveCurve"));
    QObject::connect(reset, &QAction::triggered, &plot, [&plot, key] { plot.resetCurveStyle(key); });
    menu.exec(globalPosition);
}

} // namespace vn
