#include "platform/SerialPortAlias.h"

#include "platform/RuntimeFolders.h"

#include <QFile>
#include <QRandomGenerator>

#include <unistd.h>

namespace vn::platform {

SerialPortAlias::SerialPortAlias(const QString& device)
{
    if (!device.startsWith(QLatin1Char('/')))
        return;
    // The same folder for every process of this account, so that the name,
    // and the library's lock file under it, are the same each time.
    const QString folder = accountRuntimeFolder(nullptr);
    if (folder.isEmpty())
        return;
    // One name per device: a lock file the library left under it when a
    // program of this account ended without closing the port names a process
    // that is gone, and the library takes it over as its own account's.
    const QString wanted = folder + QLatin1Char('/') + nameFor(device);
    // Put in place whole, over a link of an earlier open, by a rename.
    const QString scratch = wanted + QStringLiteral(".%1").arg(QRandomGenerator::system()->generate(), 8, 16,
                                                               QLatin1Char('0'));
    const QByteArray target = QFile::encodeName(device);
    const QByteArray made = QFile::encodeName(scratch);
    if (::symlink(target.constData(), made.constData()) != 0)
        return;
    if (::rename(made.constData(), QFile::encodeName(wanted).constData()) != 0) {
        ::unlink(made.constData());
        return;
    }
    link = wanted;
}

QString SerialPortAlias::nameFor(const QString& device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device.mid(1);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("Varnelle-serial-") + name;
}

SerialPortAlias::~SerialPortAlias()
{
    if (!link.isEmpty())
        ::unlink(QFile::encodeName(link).constData());
}

} // namespace vn::platform
