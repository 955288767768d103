// Entry: chooses between the silent run and the wizard.
#include "state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// A launcher may start us with standard input, output or error closed. The
// next file or connection opened would take that number, and a message meant
// for standard error would go into it (the X connection, say). Each closed one
// gets /dev/null; the lowest free number is the one just found closed.
void openClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    openClosedStandardDescriptors();
    // An ignored SIGCHLD, inherited from a launcher, lets the children reap
    // themselves, and the statuses of gunzip and tar would be lost.
    std::signal(SIGCHLD, SIG_DFL);

    installer.argv = argv;

    if (argc == 3 && std::strcmp("-s", argv[1]) == 0) {
        installer.silent = 1;
        installer.destinationArg = argv[2];
        onFinish(nullptr, nullptr, nullptr);
        std::exit(0);
    }

    buildWindow(&argc, argv);
    // Mapped only now, complete, with page 1 shown.
    XMapWindow(XtDisplay(installer.toplevel), XtWindow(installer.toplevel));
    XtAppMainLoop(installer.appContext);
    return 0;
}
