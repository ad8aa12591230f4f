#pragma once

#include "core/Config.h"
#include "ui/window/Window.h"

#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QPointer>

class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace vn {

class BackgroundSurface;
class ConnectionForm;
class ConnectionBar;
class IconButton;
class MemoryReturn;
class ParameterGrip;
class StatusLed;
class StatusLine;
class UpdateDialog;
class UpdateService;

// The child widgets and timers of one window. Every pointer is owned by Qt's
// parent tree; this struct only keeps the handles the collaborators need.
struct Window::Widgets {
    BackgroundSurface* surface = nullptr;

    // Rail.
    QFrame* rail = nullptr;
    IconButton* sidebarToggle = nullptr;
    IconButton* settingsButton = nullptr;

    // Parameter sidebar.
    QFrame* sidebar = nullptr;
    QVBoxLayout* sidebarLayout = nullptr;

    // Content column.
    QWidget* content = nullptr;
    QWidget* tabHeader = nullptr;
    IconButton* newPage = nullptr;
    IconButton* dock = nullptr; // torn-off windows only

    // Status line.
    StatusLine* status = nullptr;
    UpdateService* updateService = nullptr; // root only
    MemoryReturn* memoryReturn = nullptr;    // root only: freed heap back to the system
    QTimer* relayLogs = nullptr;             // root only: shown logs laid out afresh once pages have closed
    QPointer<UpdateDialog> updateDialog;     // made on the first click of the update button

    // Timers and clocks.
    QTimer* tickTimer = nullptr;

    QPointer<QDialog> settingsDialog;
};

} // namespace vn
