#include "ui/window/AppearancePage.h"

#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"
#include "ui/window/Window.h"
#include "ui/window/WorkspaceFile.h"

#include <QFontDialog>
#include <QFontInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vn {

AppearancePage::AppearancePage(Window* owner, QWidget* parent)
    : QWidget(parent)
    , window(owner)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 24, 20, 20);

    auto* form = new QFormLayout;
    form->setVerticalSpacing(18);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    themeChoice = combo({QStringLiteral("浅色主题"), QStringLiteral("深色主题")}, QString(), false);
    themeChoice->setObjectName(QStringLiteral("themeChoice"));
    form->addRow(QStringLiteral("界面主题"), themeChoice);

    fontChoice = withRole(button(QString(), QStringLiteral("outline")), Role::OutlineButton);
    fontChoice->setObjectName(QStringLiteral("dataFontChoice"));
    form->addRow(QStringLiteral("数据字体"), fontChoice);

    fontSize = new QSpinBox;
    fontSize->setObjectName(QStringLiteral("dataFontSize"));
    fontSize->setRange(8, 32);
    form->addRow(QStringLiteral("数据字号"), fontSize);

    QPushButton* reset = withRole(button(QStringLiteral("恢复推荐字体"), QStringLiteral("outline")), Role::OutlineButton);
    reset->setObjectName(QStringLiteral("dataFontReset"));
    form->addRow(QString(), reset);

    QLabel* note = withRole(label(QStringLiteral("界面使用清晰中文字体。数据区可自选字体，Ctrl + 滚轮调整字号。"), QStringLiteral("muted")), Role::MutedText);
    note->setWordWrap(true);
    form->addRow(note);
    layout->addLayout(form);

    layout->addWidget(window->backgroundSettingsPanel());
    layout->addStretch();

    showCurrent();

    connect(themeChoice, &QComboBox::currentIndexChanged, this,
            [this](int index) { window->applyTheme(index == 1); });
    connect(fontChoice, &QPushButton::clicked, this, &AppearancePage::chooseFont);
    connect(fontSize, &QSpinBox::valueChanged, this, [this](int size) {
        QFont font = window->look().dataFont;
        font.setPointSize(size);
        takeFont(font);
    });
    connect(reset, &QPushButton::clicked, this, [this]() { takeFont(Theme::defaultDataFont()); });
}

void AppearancePage::showCurrent()
{
    const QSignalBlocker themeQuiet(themeChoice);
    themeChoice->setCurrentIndex(window->look().theme.dark ? 1 : 0);
    // The button names the font that is drawn. A family stored by another
    // machine and missing here (the Windows "Consolas" of older settings)
    // stays in the file for that machine, and the tool tip says so.
    const QString stored = window->look().dataFont.family();
    const QString drawn = QFontInfo(window->look().dataFont).family();
    fontChoice->setText(drawn);
    fontChoice->setToolTip(drawn.compare(stored, Qt::CaseInsensitive) == 0
                               ? QString()
                               : plainToolTip(QStringLiteral("设置中的字体 %1 在本机未安装，实际显示为 %2")
                                                  .arg(stored, drawn)));
    const QSignalBlocker sizeQuiet(fontSize);
    fontSize->setValue(window->look().dataFont.pointSize());
}

void AppearancePage::takeFont(const QFont& font)
{
    // Every path into the data font keeps the program's rules: the Chinese
    // fall-back family, the 8..32 point range and unsmoothed pixel fonts.
    window->setDataFont(shapeDataFont(font, font.family(), font.pointSize()));
    showCurrent();
}

void AppearancePage::chooseFont()
{
    // On the heap and guarded: the window, and this page with it, may close
    // while the font dialog runs its own event loop.
    // Opened on the font drawn, in the style drawn: left to itself the dialog
    // picks the first style it lists, "Oblique" for DejaVu Sans Mono, and OK
    // would slant the data views.
    const QFont& current = window->look().dataFont;
    const QFontInfo drawn(current);
    QFont shown = shapeDataFont(current, drawn.family(), current.pointSize());
    shown.setStyleName(drawn.styleName());
    QPointer<QFontDialog> dialog = new QFontDialog(shown, this);
    dialog->setObjectName(QStringLiteral("dataFontDialog"));
    dialog->setOption(QFontDialog::DontUseNativeDialog);
    dialog->setWindowTitle(QStringLiteral("数据字体"));
    dialog->setPalette(window->palette());
    const QPointer<AppearancePage> alive(this);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!alive || !dialog)
        return;
    const QFont chosen = dialog->selectedFont();
    delete dialog;
    if (accepted)
        takeFont(chosen);
}

} // namespace vn
