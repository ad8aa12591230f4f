/*
 * Window methods that fill the SSH host box with the aliases of the SSH configuration and keep the
 * box's tool tip and cache button in step with its text. sshConfigurationChanged redraws the box
 * only when the configuration's fingerprint differs from the one refreshSshProfiles stored last.
 * It warns in the status bar when reading stopped at the configured limits. Clearing the cache for
 * the form's settings reports a thrown failure as an error.
 */
#include "ui/window/Window.h"

#include "core/ssh/SshConfigWatch.h"
#include "ui/kit/Combo.h"
#include "ui/kit/PlainText.h"
#include "ui/ssh/SshDialogs.h"
#include "ui/window/ConnectionForm.h"
#include "ui/window/WindowWidgets.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

namespace vn {

void Window::refreshSshProfiles()
{
    Combo* box = ui->form->sshHost;
    const QString remembered = box->currentText();
    // Records whether the text in the box was one of the listed aliases, as opposed to text the
    // user typed.
    bool wasItem = false;
    for (int index = 0; index < box->count(); ++index)
        wasItem = wasItem || box->itemText(index) == remembered;

    const QStringList aliases = ui->sshConfig->aliases();
    const bool blocked = box->blockSignals(true);
    box->clear();
    box->addItems(aliases);
    box->setCurrentIndex(-1);
    // Only the box's own signals are held back: its line edit still reports
    // the new text, which keeps the tool tip and the cache button in step.
    const QString shown = wasItem && !aliases.contains(remembered) ? QString() : remembered;
    box->setEditText(shown);
    box->lineEdit()->setCursorPosition(0);
    box->setToolTip(shown.isEmpty() ? QStringLiteral("选择或输入 SSH 主机") : plainToolTip(shown));
    // Stored here so the next sshConfigurationChanged compares against the list now shown.
    sshFingerprint = ui->sshConfig->fingerprint();
    box->blockSignals(blocked);
    // Applies the tip and the cache-button state for `shown` directly, while the box's own signals
    // are still blocked.
    sshHostEdited(shown);
}

void Window::sshConfigurationChanged()
{
    if (ui->sshConfig->fingerprint() == sshFingerprint)
        return;
    refreshSshProfiles();
    // cut() reports that reading stopped at the limits. A default SshConfigLimits supplies the
    // figures quoted, with the byte limit shown in whole MiB.
    if (ui->sshConfig->cut()) {
        const SshConfigLimits whole;
        statusBar()->showMessage(QStringLiteral("SSH 配置及其包含的文件超出读取上限（最多 %1 个文件、共 %2 MiB、"
                                                "%3 个 Include 模式），其余文件中的主机别名未列出")
                                     .arg(whole.files)
                                     .arg(whole.bytes / (1024 * 1024))
                                     .arg(whole.patterns),
                                 12000);
    }
}

void Window::sshHostEdited(const QString& text)
{
    ConnectionForm* controls = ui->form;
    controls->sshHost->setToolTip(text.isEmpty() ? QStringLiteral("选择或输入 SSH 主机") : plainToolTip(text));
    // Text made only of whitespace leaves the cache button disabled.
    controls->sshClearCache->setEnabled(!text.trimmed().isEmpty());
}

void Window::clearSshCacheOfForm()
{
    // clearSshCache reports failure by throwing. The message goes to the status bar through
    // error().
    try {
        clearSshCache(form(), m_engine, this, look().theme);
    } catch (const std::exception& failure) {
        error(QString::fromUtf8(failure.what()));
    }
}

} // namespace vn
