/*
 * Runs a modal file dialog for picking one existing recording file.
 */
#include "ui/window/RecordingFileDialog.h"

#include <QFileDialog>
#include <QPointer>

namespace vn {

QString chooseRecordingFile(QWidget* parent, const QString& folder)
{
    QFileDialog dialog(parent, QStringLiteral("选择要回放的记录"), folder, QStringLiteral("Varnelle 记录 (*.rec *.log)"));
    dialog.setObjectName(QStringLiteral("recordingFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // exec() runs a nested event loop in which the parent can be destroyed; the guard turns that
    // case into an empty result.
    const QPointer<QWidget> guarded(parent);
    if (dialog.exec() != QDialog::Accepted || !guarded || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace vn
