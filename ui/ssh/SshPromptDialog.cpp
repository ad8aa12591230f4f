/*
 * Asks the user one SSH authentication question, either whether to trust a host key or for a
 * secret such as a password, key passphrase or interactive response. ask() builds the dialog,
 * opens it window-modal and puts the focus on the right control. Clicking OK runs submit(), which
 * hands the answer and the remember choice to the prompt and then accepts. Any rejection runs
 * refuse(), which cancels the prompt. The dialog deletes itself once closed, and it also closes
 * itself when the prompt finishes or is destroyed. A save error that the prompt reports after
 * answering is shown on a later event-loop turn, under the owner.
 */
#include "ui/ssh/SshPromptDialog.h"

#include "core/ssh/SshAuthSession.h"
#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Theme.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vn {

namespace {

// The longest answer the askpass helper passes on to ssh.
constexpr int MaxAnswerLength = 1023;

// The yes/no text takes precedence over the retry text, so a host-key question flagged as a retry
// still shows the fingerprint text.
QString explanation(const SshAuthPrompt& prompt)
{
    if (prompt.yesNo)
        return QStringLiteral("请核对服务器指纹，确认这是要连接的设备。信任后，OpenSSH 会保存这台主机的指纹。");
    if (prompt.retry)
        return QStringLiteral("上次认证未通过，请重新输入。已失效的密码缓存已清除。");
    return QStringLiteral("输入密码以继续连接。也支持私钥口令和交互式认证。");
}

// exec() blocks in a nested event loop until OK is pressed. With a null owner the box is a
// top-level window.
void reportUnsaved(QWidget* owner, const QString& error)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("密码未保存"),
                    error + QStringLiteral("\n本次连接仍会继续。"), QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("sshPasswordNotSaved"));
    makePlain(&box)->exec();
}

} // namespace

// The theme argument is unused. The parent is also kept in m_owner, a guarded pointer, so submit()
// can tell later whether it still exists.
SshPromptDialog::SshPromptDialog(SshAuthPrompt* prompt, QWidget* parent, const Theme& /*theme: the application style draws it*/)
    : QDialog(parent)
    , m_prompt(prompt)
    , m_owner(parent)
{
    setObjectName(QStringLiteral("sshAuthenticationDialog"));
    // Closing frees the dialog, so a pointer returned by ask() must not be used once the dialog
    // has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    const bool yesNo = prompt->yesNo;
    setWindowTitle(yesNo ? QStringLiteral("确认 SSH 主机指纹") : QStringLiteral("SSH 身份验证"));
    setMinimumWidth(440);
    // This is only the starting size; fitStartSize() can enlarge it on first show but never
    // shrinks it.
    resize(540, 300);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);

    // The host and the question come from the remote side and the user's
    // settings; they are shown as they are, never as markup.
    layout->addWidget(wrappedLabel(QStringLiteral("连接主机：") + prompt->host));
    layout->addWidget(wrappedLabel(explanation(*prompt)));

    auto* challenge = new QPlainTextEdit;
    challenge->setObjectName(QStringLiteral("sshAuthenticationChallenge"));
    // A read-only plain-text view shows the prompt literally, with no markup. Above 140 pixels it
    // scrolls instead of growing.
    challenge->setPlainText(prompt->prompt);
    challenge->setReadOnly(true);
    challenge->setMinimumHeight(80);
    challenge->setMaximumHeight(140);
    layout->addWidget(challenge);

    m_secret = new QLineEdit;
    m_secret->setObjectName(QStringLiteral("sshPassword"));
    m_secret->setEchoMode(QLineEdit::Password);
    // The placeholder is picked by a case-insensitive search for "passphrase" in the prompt text.
    m_secret->setPlaceholderText(prompt->prompt.contains(QStringLiteral("passphrase"), Qt::CaseInsensitive)
                                     ? QStringLiteral("输入私钥口令")
                                     : QStringLiteral("输入登录密码或认证响应"));
    m_secret->setMaxLength(MaxAnswerLength);
    // A yes/no prompt never reads this field, because submit() sends "yes" instead.
    m_secret->setVisible(!yesNo);
    layout->addWidget(m_secret);

    m_remember = new QCheckBox(QStringLiteral("记住密码（使用本机用户密钥加密保存）"));
    m_remember->setObjectName(QStringLiteral("sshRememberPassword"));
    m_remember->setChecked(false);
    // The box is hidden and left unchecked for prompts that are not secrets, so submit() passes
    // remember as false for them.
    m_remember->setVisible(prompt->secret);
    layout->addWidget(m_remember);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ok->setText(yesNo ? QStringLiteral("信任并继续") : QStringLiteral("连接"));
    cancel->setText(QStringLiteral("取消"));
    if (yesNo) {
        // Trusting a host key must be a deliberate click, never a stray Enter.
        ok->setAutoDefault(false);
        ok->setDefault(false);
        cancel->setDefault(true);
    }
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &SshPromptDialog::submit);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // accept() does not emit rejected, so an answered prompt is never cancelled here. Cancel,
    // Escape and the window's close button all reach refuse().
    connect(this, &QDialog::rejected, this, &SshPromptDialog::refuse);
    // Answered elsewhere, or its connection ended: the dialog has nothing left
    // to ask. Closing on the next turn lets the prompt's own signal finish.
    const auto closeSoon = [this] { QTimer::singleShot(0, this, &QWidget::close); };
    // The timer uses this as its context, so a close that is still queued is dropped if the dialog
    // is already gone.
    connect(prompt, &SshAuthPrompt::finished, this, closeSoon);
    connect(prompt, &QObject::destroyed, this, closeSoon);

    // fitStartSize() looks for a scroll area named dialogContentScroll and its content widget;
    // without them it keeps the size as it is.
    makeDialogScrollable(this, QSize(440, 260));
}

// A null prompt returns nullptr and creates nothing. The focus is set after open(), so it applies
// to the shown window.
SshPromptDialog* SshPromptDialog::ask(SshAuthPrompt* prompt, QWidget* parent, const Theme& theme)
{
    if (!prompt)
        return nullptr;
    auto* dialog = new SshPromptDialog(prompt, parent, theme);
    dialog->open();
    if (!prompt->yesNo)
        dialog->m_secret->setFocus();
    else if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
        buttons->button(QDialogButtonBox::Cancel)->setFocus(); // Enter on a focused button clicks it
    return dialog;
}

// m_fitted makes only the first show resize the window; later shows keep the size the user chose.
void SshPromptDialog::showEvent(QShowEvent* event)
{
    // Once the style's fonts are in force, and before the window maps.
    if (!m_fitted) {
        m_fitted = true;
        fitStartSize();
    }
    QDialog::showEvent(event);
}

// The width is the larger of the current width and the content's minimum width plus margins and
// scroll frame, capped by the screen. For example, margins 20+20 and a 1-pixel frame give sides =
// 42; a content hint of 480 gives max(540, 522) = 540, so inner = 498. The height is the wrapped
// content height at that inner width plus margins, frame, spacing and buttons.
void SshPromptDialog::fitStartSize()
{
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("dialogContentScroll"));
    QWidget* content = scroll ? scroll->widget() : nullptr;
    auto* buttons = findChild<QDialogButtonBox*>();
    QLayout* outer = layout();
    if (!content || !buttons || !outer || !content->layout())
        return;
    // Polishing first applies the style's fonts, so the size hints match what will be drawn.
    ensurePolished();
    content->ensurePolished();
    const QMargins margins = outer->contentsMargins();
    const int frame = 2 * scroll->frameWidth();
    const int sides = margins.left() + margins.right() + frame;
    const QScreen* shownOn = parentWidget() ? parentWidget()->screen() : screen();
    // With no screen known, the size is not capped.
    const QSize room = shownOn ? shownOn->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

    // The widest line that cannot wrap (the remember box) decides the width.
    const int width = std::min(std::max(this->width(), content->minimumSizeHint().width() + sides), room.width());
    const int inner = width - sides;
    QLayout* rows = content->layout();
    const int contentHeight = rows->hasHeightForWidth() ? rows->totalHeightForWidth(inner) : rows->totalSizeHint().height();
    const int wanted = margins.top() + margins.bottom() + frame + contentHeight + outer->spacing()
        + buttons->sizeHint().height();
    // The upper bound is never below minimumHeight(), so a small screen cannot push the dialog
    // under its minimum.
    const int height = std::min(std::max(this->height(), wanted), std::max(room.height(), minimumHeight()));
    resize(width, height);
}

void SshPromptDialog::submit()
{
    // The choice is read before answering, while the widgets still hold the user's input.
    const bool remember = m_remember->isChecked();
    QString error;
    if (m_prompt) {
        m_prompt->answer(m_prompt->yesNo ? QStringLiteral("yes") : m_secret->text(), remember);
        // The prompt's error is read right after answer(), which is where the save outcome is
        // reported.
        error = m_prompt->error;
    }
    // Clearing the field keeps the secret out of the widget once it has been handed over.
    m_secret->clear();
    accept();
    if (error.isEmpty())
        return;
    // The lambda captures copies rather than this, so it runs safely after the dialog is gone. If
    // the owner dies before the timer fires, the report is dropped; with no owner at all it runs
    // under the application and the box is top-level.
    QObject* context = m_owner ? static_cast<QObject*>(m_owner.data()) : QCoreApplication::instance();
    QPointer<QWidget> owner = m_owner;
    QTimer::singleShot(0, context, [owner, error] { reportUnsaved(owner, error); });
}

// The prompt may already be gone, so it is checked before being cancelled.
void SshPromptDialog::refuse()
{
    if (m_prompt)
        m_prompt->cancel();
}

} // namespace vn
