// A program that holds the stop signals as Varnelle does, for the tests of
// what a first and a second request do. It says "ready" once it holds them;
// on the first request it says "requested <number>" and leaves its event loop,
// then says "exiting" and stays in that exit until its input closes: an exit
// that takes as long as the test wants.

#include "platform/QuitSignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vn::QuitSignals quit;
    if (!quit.isActive())
        return 2;
    QObject::connect(&quit, &vn::QuitSignals::requested, &app, [](int number) {
        std::printf("requested %d\n", number);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    std::puts("ready");
    std::fflush(stdout);
    const int code = QCoreApplication::exec();

    std::puts("exiting");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return code;
}
