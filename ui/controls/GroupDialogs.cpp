/*
 * Modal dialogs that ask for a control group's name or confirm deleting a group or clearing every
 * control, plus SerialControlPanel::manageGroup, which runs new, rename, copy and delete. Each
 * dialog is built on the stack and run with exec, so the caller waits for the answer. manageGroup
 * edits a snapshot taken from settings() and hands it to applyPanel, which rebuilds the panel from
 * it.
 */
#include "ui/controls/GroupDialogs.h"

#include "ui/controls/PanelJson.h"
#include "ui/controls/SerialControlPanel.h"
#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vn {

namespace {

QVBoxLayout* dialogLayout(QDialog* dialog)
{
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 12, 16, 12);
    return layout;
}

// OK and Cancel, where Enter means Cancel: for questions that destroy things.
QDialogButtonBox* cautiousButtons(QDialog* dialog, const QString& okText, const QString& okName)
{
    QDialogButtonBox* buttons = dialogButtons(dialog, QDialogButtonBox::Ok, okText);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // An empty okName leaves the button's object name unset.
    if (!okName.isEmpty())
        ok->setObjectName(okName);
    // Clearing autoDefault as well keeps OK from becoming the default button when it gets focus.
    ok->setAutoDefault(false);
    ok->setDefault(false);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setAutoDefault(true);
    cancel->setDefault(true);
    return buttons;
}

} // namespace

std::optional<QString> askGroupName(QWidget* parent, const QString& title, const QString& initial)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("controlGroupNameDialog"));
    dialog.setWindowTitle(title);
    dialog.resize(420, 230);
    dialog.setMinimumSize(340, 200);
    QVBoxLayout* layout = dialogLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("控件组名称")));
    auto* edit = new QLineEdit(initial);
    edit->setObjectName(QStringLiteral("controlGroupName"));
    // The length cap matches what normalisePanel keeps, so a typed name is never cut later.
    edit->setMaxLength(kMaxGroupName);
    layout->addWidget(edit);
    layout->addStretch(1);
    QDialogButtonBox* buttons = dialogButtons(&dialog, QDialogButtonBox::Ok, QStringLiteral("确定"));
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    // OK stays disabled while the trimmed text is empty; calling check once sets the starting
    // state for the initial text.
    auto check = [edit, ok] { ok->setEnabled(!edit->text().trimmed().isEmpty()); };
    QObject::connect(edit, &QLineEdit::textChanged, &dialog, check);
    check();
    // The text is selected so that typing replaces the suggested name.
    edit->selectAll();
    edit->setFocus();

    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The name is returned trimmed, so "  泵 " names the group "泵".
    const QString name = edit->text().trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

namespace {

// What asking before something that cannot be undone looks like: the
// question, what stays and what goes, and a cautious pair of buttons.
struct CautionText {
    const char* dialogName;
    QString title;
    const char* questionName;
    QString question;
    QString consequence;
    QString confirm;
    const char* confirmName;
};

// The char* names pass through QLatin1String, so they must be Latin-1 text, as every literal
// passed here is.
bool confirmCaution(QWidget* parent, const CautionText& text)
{
    QDialog dialog(parent);
    dialog.setObjectName(QLatin1String(text.dialogName));
    dialog.setWindowTitle(text.title);
    dialog.resize(460, 250);
    dialog.setMinimumSize(340, 230);
    QVBoxLayout* layout = dialogLayout(&dialog);
    QLabel* question = wrappedLabel(text.question);
    question->setObjectName(QLatin1String(text.questionName));
    layout->addWidget(question);
    layout->addWidget(wrappedLabel(text.consequence));
    layout->addStretch(1);
    layout->addWidget(cautiousButtons(&dialog, text.confirm, QLatin1String(text.confirmName)));
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

bool confirmGroupDelete(QWidget* parent, const QString& groupName)
{
    return confirmCaution(parent, {"deleteControlGroupDialog", QStringLiteral("删除控件组"), "deleteControlGroupQuestion",
                                   QStringLiteral("删除“") + groupName + QStringLiteral("”及其中的控件？"),
                                   QStringLiteral("删除后无法撤销。串口连接和收发记录会保留。"),
                                   QStringLiteral("删除控件组"), "confirmDeleteControlGroup"});
}

bool confirmClearControls(QWidget* parent, int groupCount, int controlCount)
{
    return confirmCaution(
        parent, {"clearControlsDialog", QStringLiteral("清空全部控件"), "clearControlsSummary",
                 QStringLiteral("清空本页面 %1 个控件组中的全部 %2 个控件？").arg(groupCount).arg(controlCount),
                 QStringLiteral("控件组、串口连接和收发记录会保留。清空后无法撤销。此操作不会发送数据。"),
                 QStringLiteral("清空控件"), "confirmClearControls"});
}

void SerialControlPanel::manageGroup(const QString& action)
{
    const bool known = action == QLatin1String("new") || action == QLatin1String("rename")
        || action == QLatin1String("copy") || action == QLatin1String("delete");
    if (!known)
        return;   // only the action asked for: an unknown one must not delete a group
    // Queued auto-sends are dropped before the panel is rebuilt from the snapshot.
    cancelPending();
    // settings() writes the live rows into the active group, so the snapshot is current before it
    // is edited.
    QJsonObject panel = settings();
    QJsonArray list = panel.value(QStringLiteral("groups")).toArray();
    const int index = groupIndex(list, activeGroup);
    // If activeGroup is not in the list, nothing changes.
    if (index < 0)
        return;
    QJsonObject group = list.at(index).toObject();
    const QString currentName = group.value(QStringLiteral("name")).toString();

    if (action == QLatin1String("delete")) {
        // The last remaining group cannot be deleted, only emptied.
        if (list.size() <= 1) {
            status->setText(QStringLiteral("请至少保留一个控件组；可移除组内控件。"));
            return;
        }
        if (!confirmGroupDelete(this, currentName))
            return;
        list.removeAt(index);
        // The group that now sits at the deleted index becomes active, or else the new last one.
        // Deleting index 2 of 3 selects index 1, and deleting index 0 selects the former second
        // group.
        const qsizetype next = std::min<qsizetype>(index, list.size() - 1);
        panel.insert(QStringLiteral("groups"), list);
        panel.insert(QStringLiteral("active_group"), list.at(next).toObject().value(QStringLiteral("id")));
        applyPanel(panel);
        return;
    }

    const bool rename = action == QLatin1String("rename");
    const QString title = rename ? QStringLiteral("重命名控件组") : QStringLiteral("新建控件组");
    QString initial;
    if (rename)
        initial = currentName;
    else if (action == QLatin1String("copy"))
        initial = currentName + QStringLiteral(" 副本");
    const std::optional<QString> name = askGroupName(this, title, initial);
    if (!name)
        return;

    // A new group goes through addGroup, which checks the group limit and trims the name itself.
    if (action == QLatin1String("new")) {
        addGroup(*name);
        return;
    }
    if (action == QLatin1String("copy")) {
        // The limit is checked after the name dialog, so the user can be asked for a name and then
        // refused.
        if (list.size() >= kMaxControlGroups) {
            status->setText(QStringLiteral("每页最多 32 个控件组"));
            return;
        }
        // The copy keeps every control of its source and becomes the active group; its fresh id
        // keeps each id unique for groupIndex.
        QJsonObject copy = group;
        copy.insert(QStringLiteral("id"), newGroupId());
        copy.insert(QStringLiteral("name"), name->left(kMaxGroupName));
        list.append(copy);
        panel.insert(QStringLiteral("active_group"), copy.value(QStringLiteral("id")));
    } else {
        // Renaming keeps the group's id and place, so the active group stays the same.
        group.insert(QStringLiteral("name"), name->left(kMaxGroupName));
        list.replace(index, group);
    }
    panel.insert(QStringLiteral("groups"), list);
    applyPanel(panel);
}

} // namespace vn
