/*
 * Builds the about page as one vertical column: a title, a version line, a summary, then a
 * two-column grid of feature rows and an update row. The constructor settles whether the
 * installation turned update checks off before the body builds the update row, which reads that
 * flag. Toggling the box stores the choice, passes it to the root window's update service when
 * there is one, saves settings and rewrites the line under the box.
 */
#include "ui/window/AboutPage.h"

#include "core/Version.h"
#include "ui/kit/Factories.h"
#include "ui/update/UpdateService.h"
#include "ui/window/UpdateChecks.h"
#include "ui/window/Window.h"
#include "ui/window/Workspace.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

namespace vn {

namespace {

// The language standard this build was compiled with, as the about page names it.
QString languageStandard()
{
#if __cplusplus > 202002L
    // Any value past the C++20 one counts as C++23: 202302L gives C++23, 202002L gives C++20, and
    // 201703L falls through to C++17.
    return QStringLiteral("C++23");
#elif __cplusplus >= 202002L
    return QStringLiteral("C++20");
#else
    return QStringLiteral("C++17");
#endif
}

} // namespace

// `managed` is set in the initializer list, so it is known before the body calls
// buildUpdateChecks.
AboutPage::AboutPage(Window* owner, QWidget* parent, const QString& programFolder)
    : QWidget(parent)
    , window(owner)
    , managed(UpdateService::installationDisablesChecks(programFolder))
{
    setObjectName(QStringLiteral("aboutPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);

    layout->addWidget(label(QStringLiteral("Varnelle"), QStringLiteral("aboutTitle")));
    // The standard is appended after arg(), so its text is never scanned for %-markers.
    layout->addWidget(label(QStringLiteral("版本 %1 · Qt %2 / ")
                                    .arg(QString::fromLatin1(Version), QString::fromLatin1(qVersion()))
                                + languageStandard(),
                            QStringLiteral("aboutVersion")));
    QLabel* summary = label(QStringLiteral("面向嵌入式开发的串口、网络与 SSH 调试瓦内勒。"), QStringLiteral("aboutSummary"));
    summary->setWordWrap(true);
    layout->addWidget(summary);
    layout->addSpacing(8);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(18);
    // Column 0 keeps at least 84 px for headings, and column 1 takes all extra width, so detail
    // text wraps inside it.
    grid->setColumnMinimumWidth(0, 84);
    grid->setColumnStretch(1, 1);
    addRow(grid, 0, QStringLiteral("连接方式"),
           QStringLiteral("串口 · TCP 客户端 / 服务端 · UDP · SSH\n自动识别串口插拔，读取 SSH 主机配置，支持密钥登录。"));
    addRow(grid, 1, QStringLiteral("收发与终端"),
           QStringLiteral("文本 / HEX 收发、搜索、日志导出与循环发送。\nANSI 交互终端，支持中文输入、复制粘贴与快捷键。"));
    addRow(grid, 2, QStringLiteral("数据控件"),
           QStringLiteral("数值波形与实时数值面板 · JSON、XML 独立解析\n自定义帧由 C 风格脚本解析，在收发页独立展示。"));
    addRow(grid, 3, QStringLiteral("标签与窗口"), QStringLiteral("标签重命名、拖动排序、分离为独立窗口与重新停靠。"));
    addRow(grid, 4, QStringLiteral("AI / MCP"),
           QStringLiteral("HTTP / STDIO 共享会话，界面与 AI 各自读取同一份数据。\n"
                          "支持 Codex、Claude Code、OpenCode CLI、Claude Desktop 和 Pi Agent。\n"
                          "发送报文与控制连接需在 AI / MCP 中启用权限。"));
    // The update row is placed by hand because its right cell is a widget of its own, a checkbox
    // over a status line, not a single label.
    grid->addWidget(label(QStringLiteral("更新"), QStringLiteral("aboutSection")), 5, 0, Qt::AlignTop);
    grid->addWidget(buildUpdateChecks(), 5, 1);
    layout->addLayout(grid);
    layout->addStretch();
}

QWidget* AboutPage::buildUpdateChecks()
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    autoCheck = new QCheckBox(QStringLiteral("自动检查更新"));
    autoCheck->setObjectName(QStringLiteral("autoCheckUpdates"));
    // Ticked only where it holds: checks the installation turned off are off,
    // whatever the user chose.
    autoCheck->setChecked(!managed && userWantsUpdateChecks(window->workspace()->settings()));
    // While managed, the box cannot be changed, so the stored user choice stays as it was.
    autoCheck->setEnabled(!managed);
    inForce = label(QString(), QStringLiteral("aboutUpdateChecks"));
    inForce->setWordWrap(true);
    inForce->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(autoCheck);
    column->addWidget(inForce);
    // Connected after setChecked, so the initial state does not fire this handler. Nothing is
    // written back when the page opens; only a real toggle stores and saves.
    connect(autoCheck, &QCheckBox::toggled, this, [this](bool on) {
        window->workspace()->keep(QLatin1String(AutoCheckUpdatesKey), on);
        // The root window may have no update service; then only the stored setting changes.
        if (UpdateService* service = window->rootWindow()->updateService())
            service->setAutomaticChecks(on);
        window->saveSettings();
        showUpdateChecks();
    });
    // Fills the status line for the initial state; later fills come from the toggle handler.
    showUpdateChecks();
    return box;
}

void AboutPage::showUpdateChecks()
{
    // The installation's word stands over the user's, whose choice stays kept
    // in the workspace for a copy installed otherwise.
    if (managed)
        inForce->setText(QStringLiteral("已由安装方关闭：此副本通过其他途径更新（程序目录的 installation.json 写有 "
                                        "\"update_checks\": false），瓦内勒不会自行联网检查更新。"));
    else if (autoCheck->isChecked())
        inForce->setText(QStringLiteral("已开启：启动后及每 6 小时向更新服务器查询一次新版本，发现后在状态栏提示。"));
    else
        inForce->setText(QStringLiteral("已关闭：瓦内勒不会自行联网检查更新；可在“版本回溯”中手动刷新版本列表。"));
}

void AboutPage::addRow(QGridLayout* grid, int row, const QString& heading, const QString& text)
{
    // Top-aligned so the heading sits level with the first line of a multi-line detail.
    grid->addWidget(label(heading, QStringLiteral("aboutSection")), row, 0, Qt::AlignTop);
    QLabel* detail = label(text, QStringLiteral("aboutDetail"));
    detail->setWordWrap(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignored horizontally so long lines wrap to the column instead of widening the page.
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(detail, row, 1);
}

} // namespace vn
