// The installation routine: checks the destination, unpacks the archive there
// and hands over to the installed player.
#include "state.h"

#include <Xm/Xm.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Creates a missing destination, proves that a file can be made in it and
// enters it. It is made through a handle on its parent and opened without
// following a link, and it must belong to whoever owns the probe file: a user
// who may write to the parent cannot slip a link or a directory of theirs in
// after mkdir, not even by swapping the parent. Only the last component of the
// path is made.
bool createDestination(const char* destination)
{
    std::string path = destination;
    // A trailing "/" would let the open follow a link of that name.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string::size_type slash = path.rfind('/');
    std::string parentPath = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    int parent = open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent == -1 || mkdirat(parent, name.c_str(), 0777) == -1) {
        if (parent != -1)
            close(parent);
        reportFormatted(kPathTooLong, "Can not make directory %s", destination);
        return false;
    }
    int made = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(parent);
    int probe = made == -1 ? -1
                           : openat(made, "test",
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool sound = false;
    if (probe != -1) {
        struct stat directory;
        struct stat file;
        sound = fstat(made, &directory) == 0 && fstat(probe, &file) == 0 &&
                directory.st_uid == file.st_uid;
        close(probe);
        unlinkat(made, "test", 0);
        sound = sound && fchdir(made) == 0;
    }
    if (made != -1)
        close(made);
    if (!sound)
        reportFormatted(kPathTooLong, "Can not write to directory %s", destination);
    return sound;
}

// Checks the destination, unpacks the archive there and, in the wizard, hands
// over to the player. Returns only when the run ends without the hand-over.
void installArchive(const char* destination, const ArchiveMember& archive)
{
    struct stat status;
    bool made = stat(destination, &status) == -1;
    if (made && !createDestination(destination))
        return;
    // A directory made here is already the working directory.
    if (access(made ? "." : destination, W_OK) != 0) {
        reportError("You do not have write permission for the destination directory.");
        return;
    }

    if (!installer.silent) {
        XtUnmanageChild(installer.page2form);
        XtManageChild(installer.page3form);
    }

    // After a failed extraction its own message stands; whatever `vornex` may
    // already lie in the destination is not started.
    if (!extractPayload(destination, made, archive) || installer.silent)
        return;

    // The player is started from the working directory, the destination as it
    // was entered, whatever its name leads to by now. Its argv[0] names it as
    // the user gave the destination.
    std::string player = destination[0] == '/' ? std::string(destination) + "/vornex"
                                               : std::string("./vornex");
    execl("./vornex", player.c_str(), "inst", static_cast<char*>(nullptr));
    reportError("Installation failed for unknown reason");
}

// Checks the destination and our own file, then installs from the program that
// is running.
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
    // Another user may have put a FIFO or a device at that name: the check
    // must not wait for a writer, nor take a terminal.
    int checked = open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int program = checked == -1 ? -1 : openRunningProgram(checked);
    if (program == -1) {
        reportFormatted(kPathTooLong,
                        "unable to read %s.  Please do chmod 0500 %s and try again\n", self,
                        self);
        return;
    }
    // A damaged setup file is refused before anything is created or shown.
    ArchiveMember archive;
    if (findArchiveMember(program, &archive))
        installArchive(destination, archive);
    close(program);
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
