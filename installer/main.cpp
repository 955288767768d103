// Entry: chooses between the silent run and the wizard.
#include "state.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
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
