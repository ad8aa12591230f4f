#pragma once

#include <QFileDialog>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

namespace vn::test {

// Chooses `path` in a file dialog of Qt's own widgets as a user does who types
// it into the name box. selectFile() fills that box only while it has no focus,
// which depends on when the dialog's window was activated, and never enters a
// folder that does not exist: with the focus it left the dialog's earlier
// name in the box, in the folder the dialog was in. A typed whole path is
// taken as it is.
inline void typeFileName(QFileDialog* dialog, const QString& path)
{
    auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY2(box, "the file dialog has no name box");
    box->setText(path);
    QCOMPARE(dialog->selectedFiles(), QStringList{path});
}

} // namespace vn::test
