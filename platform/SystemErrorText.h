#pragma once

#include <QString>

namespace vn {

// What the user reads when the system refuses something: the common causes
// (a full disk, a quota, a read-only file system, a missing permission or
// folder, a file too large, a device that went away) said in Chinese, and
// anything else as "系统错误：" followed by the system's own words, so that
// no bare English text of the system reaches a Chinese window.
QString systemErrorText(int code);

// The same for a text that the system or Qt made from an error number, as
// QFileDevice, QSaveFile and QSerialPort report them. A text that names no
// error number (our own messages, Qt's translated ones) stays as it is.
QString systemErrorText(const QString& systemText);

// The error number behind such a text, or 0 when it names none.
int systemErrorCode(const QString& systemText);

} // namespace vn
