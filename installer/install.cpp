// The installation routine: checks the destination, unpacks the archive there
// and hands over to the installed player.
#include "state.h"

#include <Xm/Xm.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const char kPathTooLong[] =
    "The path of the destination directory or of this setup program is too long.";

// True while a run is under way: the extraction dispatches events, so a key or
// a button can ask for a second run in the middle of the first.
bool runUnderway = false;

// Reads the destination field in the wizard; a fresh copy the caller frees.
char* readDestinationField()
{
    Widget field = nullptr;
    XtVaGetValues(installer.page2dircombobox, XmNtextField, &field, nullptr);
    char* text = nullptr;
    XtVaGetValues(field, XmNvalue, &text, nullptr);
    return text;
}

// Creates a missing destination and proves that a file can be made in it.
bool createDestination(const char* destination)
{
    if (mkdir(destination, 0777) == -1) {
        reportFormatted(kPathTooLong, "Can not make directory %s", destination);
        return false;
    }
    char probe[1024];
    if (std::snprintf(probe, sizeof probe, "%s/%s", destination, "test") >=
        static_cast<int>(sizeof probe)) {
        reportError(kPathTooLong);
        return false;
    }
    int fd = open(probe, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd == -1) {
        reportFormatted(kPathTooLong, "Can not write to directory %s", destination);
        return false;
    }
    close(fd);
    remove(probe);
    return true;
}

// Checks, creates, unpacks and, in the wizard, hands over. Returns only when
// the run ends without the hand-over.
void install(const char* destination)
{
    if (destination[0] == '\0') {
        reportError("You must specify a destination directory.");
        return;
    }

    const char* self = installer.argv[0];
    struct stat status;
    if (stat(self, &status) == -1) {
        reportFormatted(kPathTooLong,
                        "unable to find location of executable %s to self-extract.  "
                        "Please run \n%s with an absolute path (e.g. ./%s)\n",
                        self, self, self);
        return;
    }
    int fd = open(self, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        reportFormatted(kPathTooLong,
                        "unable to read %s.  Please do chmod 0500 %s and try again\n", self,
                        self);
        return;
    }
    // A damaged setup file is refused before anything is created or shown.
    long long memberOffset;
    std::uint32_t memberSize;
    bool intact = findArchiveMember(fd, &memberOffset, &memberSize);
    close(fd);
    if (!intact)
        return;

    if (stat(destination, &status) == -1 && !createDestination(destination))
        return;
    if (access(destination, W_OK) != 0) {
        reportError("You do not have write permission for the destination directory.");
        return;
    }

    if (!installer.silent) {
        XtUnmanageChild(installer.page2form);
        XtManageChild(installer.page3form);
    }

    // After a failed extraction its own message stands; whatever `vornex` may
    // already lie in the destination is not started.
    if (!extractPayload(destination) || installer.silent)
        return;

    // The extraction has made the destination the working directory, so a
    // relative destination names the player from there.
    std::string player = destination[0] == '/' ? std::string(destination) + "/vornex"
                                               : std::string("./vornex");
    execl(player.c_str(), player.c_str(), "inst", static_cast<char*>(nullptr));
    reportError("Installation failed for unknown reason");
}

}  // namespace

void onFinish(Widget, XtPointer, XtPointer)
{
    if (runUnderway)
        return;
    runUnderway = true;

    if (installer.silent) {
        install(installer.destinationArg);
    } else {
        // A run that ends without the hand-over returns to the directory it
        // started in, so that a relative program path and a relative
        // destination mean the same in the next run. O_PATH, because a
        // directory that may be entered but not read must do as well.
        int startDirectory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        char* destination = readDestinationField();
        install(destination ? destination : "");
        XtFree(destination);
        if (startDirectory != -1) {
            fchdir(startDirectory);
            close(startDirectory);
        }
    }

    runUnderway = false;
}
