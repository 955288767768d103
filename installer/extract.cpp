// Extraction: finds the archive member by the trailer at the end of our own
// file and streams it through gunzip into tar in the destination.
#include "logic.h"
#include "state.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

// Linux 6.6; the C library may not name it yet. Its number is the same on
// every architecture of the common system call table.
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif

namespace {

const char kDamaged[] =
    "This setup file is damaged: the archive at its end is missing or incomplete.\n"
    "Please obtain a new copy of the setup file.";
const char kInstallFailed[] =
    "Installation failed.  Perhaps the destination directory is unwriteable or you\n"
    "are out of disk space?\n";
const char kPreferencesName[] = ".Quendral_LumaroSDK_60";
const char kPreferencesText[] = "Bandwidth=10485800\nMaxBandwidth=10485800\n";

// Setup files near 2 GiB are read on 32-bit systems too.
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets");

constexpr int kPipeSize = 1 << 20;

constexpr std::size_t kPreferencesPathSize = 4096;

// How long Cancel waits for gunzip and tar to stop, in 10 ms steps: they end
// at once at the end of their input, unless stalled.
constexpr int kCancelWaitSteps = 500;

// Set while the archive is copied into the pipeline; the second once Cancel
// has asked the copy to stop.
bool copyUnderway = false;
bool copyCancelled = false;

// The two programs of the unpacking pipeline, each found through PATH.
char* const kGunzipArgs[] = {const_cast<char*>("gunzip"), nullptr};
// "o": the members belong to the user who runs the installer, not to the
// packer's user id, also when that user is root. The archive's top directory
// is skipped, so that tar leaves the destination itself alone: given that
// member's mode (0777, say), or stripped of its sticky or set-group-ID bit
// while tar runs, it would let others change what is being unpacked. Packers
// write the top as "./" or "." (tar drops a trailing slash before it
// compares), as "././" (from "./.") or, with absolute names, as "/". Every
// other member, existing directories included, gets the archive's modes as a
// plain "tar xof -" gives them. The patterns must match whole names:
// --no-recursion keeps "." from matching every name below it, and --anchored,
// which governs the patterns after it and overrides a --no-anchored in
// TAR_OPTIONS, keeps it from matching a last part "." such as that of "lib/./".
char* const kTarArgs[] = {const_cast<char*>("tar"), const_cast<char*>("--no-recursion"),
                          const_cast<char*>("--anchored"), const_cast<char*>("--exclude=."),
                          const_cast<char*>("--exclude=./."), const_cast<char*>("--exclude=/"),
                          const_cast<char*>("-xof"), const_cast<char*>("-"), nullptr};

// Starts one program of the pipeline with the given standard input and output.
bool spawn(char* const args[], int input, int output, pid_t* child)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output != STDOUT_FILENO)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    // Nothing of ours (the X connection, the other pipe ends) leaks into it,
    // or gunzip would never see the end of its input.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The copy ignores the broken-pipe signal; the programs get the default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    int error = posix_spawnp(child, args[0], &actions, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0;
}

// After Cancel: waits a few seconds at most for both children to end.
void awaitBriefly(pid_t gunzip, pid_t tar)
{
    pid_t children[] = {gunzip, tar};
    int running = 2;
    for (int step = 0; running > 0 && step < kCancelWaitSteps; ++step) {
        for (pid_t& child : children) {
            if (child != 0 && waitpid(child, nullptr, WNOHANG) != 0) {
                child = 0;
                --running;
            }
        }
        if (running > 0)
            usleep(10000);
    }
}

// Waits for a child; true when it exited with status 0.
bool succeeded(pid_t child)
{
    int status;
    while (waitpid(child, &status, 0) == -1) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts "gunzip | tar xof -" in the working directory. Gives the descriptor
// that feeds gunzip and the two children.
bool startPipeline(int* input, pid_t* gunzip, pid_t* tar)
{
    int toGunzip[2];
    int toTar[2];
    if (pipe2(toGunzip, O_CLOEXEC) == -1)
        return false;
    if (pipe2(toTar, O_CLOEXEC) == -1) {
        close(toGunzip[0]);
        close(toGunzip[1]);
        return false;
    }
    // A deeper pipe lets gunzip read in large gulps while we write 8 KiB
    // blocks; it is only a hint, the default works too.
    fcntl(toGunzip[1], F_SETPIPE_SZ, kPipeSize);
    bool gunzipStarted = spawn(kGunzipArgs, toGunzip[0], toTar[1], gunzip);
    bool tarStarted = gunzipStarted && spawn(kTarArgs, toTar[0], STDOUT_FILENO, tar);
    close(toGunzip[0]);
    close(toTar[0]);
    close(toTar[1]);
    if (!tarStarted) {
        close(toGunzip[1]);
        if (gunzipStarted)
            succeeded(*gunzip);
        return false;
    }
    *input = toGunzip[1];
    return true;
}

// Set by the toolkit once the full pipe into gunzip has room again, or has
// lost its reader.
bool pipelineWritable = false;

void onPipelineWritable(XtPointer, int*, XtInputId*)
{
    pipelineWritable = true;
}

// The wizard's pipe into gunzip does not block. While it is full the toolkit
// waits for room in it and for the window's events together, so that the
// window is served, and Cancel stops the copy, even when tar has stopped
// reading for good. A pipe whose reader has ended is reported as an error,
// which the toolkit hands to read inputs alone: the input asks for both, so
// that the wait ends then too and the next write fails.
void awaitRoomInPipeline(int pipeline)
{
    pipelineWritable = false;
    XtInputId input = XtAppAddInput(
        installer.appContext, pipeline,
        reinterpret_cast<XtPointer>(XtInputWriteMask | XtInputReadMask), onPipelineWritable,
        nullptr);
    while (!pipelineWritable && !copyCancelled)
        XtAppProcessEvent(installer.appContext, XtIMAll);
    XtRemoveInput(input);
}

// Writes a whole block unless the file or pipe fails or Cancel stops the copy.
void writeBlock(int fd, const char* data, std::size_t count)
{
    while (count > 0 && !copyCancelled) {
        ssize_t written = write(fd, data, count);
        if (written == -1) {
            if (errno == EAGAIN) {
                awaitRoomInPipeline(fd);
                continue;
            }
            if (errno == EINTR)
                continue;
            return;  // the pipeline's statuses tell what went wrong
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
}

// Serves every pending event so that the window stays responsive. Each kind of
// input is served as it comes: asking for the next X event when only a timer
// is due would block until the user happens to move.
void dispatchPendingEvents()
{
    XtInputMask pending;
    while ((pending = XtAppPending(installer.appContext)) != 0)
        XtAppProcessEvent(installer.appContext, pending);
}

// Copies the archive member into the pipeline, keeping the percentage (and in
// the wizard the bar) current after every block, until the end of the file or
// until Cancel.
void copyMember(const ArchiveMember& archive, int pipeline)
{
    char block[kBlockSize];
    std::uint32_t written = 0;
    off_t position = archive.offset;
    ssize_t n;
    // Reading goes on to the end of the file; the trailer's bytes are read but
    // never written.
    while (!copyCancelled && (n = pread(archive.file, block, sizeof block, position)) > 0) {
        position += n;
        std::uint32_t count = static_cast<std::uint32_t>(n);
        if (count > archive.size - written)
            count = archive.size - written;
        writeBlock(pipeline, block, count);
        written += count;
        installer.progressPercent = progressPercentage(written, archive.size);
        if (!installer.silent) {
            drawProgressBar(installer.page3progressbar, nullptr, nullptr);
            dispatchPendingEvents();
        }
    }
}

// The destination keeps the mode it had before, should tar have changed it
// all the same: a tar on PATH that skips no member, or a top directory written
// in a way the patterns do not name ("./././", say). The directory is
// reached through its handle (O_PATH), never by a name, and the mode left may
// deny its owner any access to it: chmod through the handle's /proc entry
// needs none, nor does fchmodat2 where there is no /proc; "." needs search
// permission and is the last resort.
void restoreDirectoryMode(int directory, mode_t before)
{
    struct stat now;
    if (fstat(directory, &now) != 0 || (now.st_mode & 07777) == before)
        return;
    char handle[32];
    std::snprintf(handle, sizeof handle, "/proc/self/fd/%d", directory);
    if (chmod(handle, before) == 0 ||
        syscall(SYS_fchmodat2, directory, "", before, AT_EMPTY_PATH) == 0)
        return;
    chmod(".", before);
}

// Whether only the running user can change what stands in the home
// directory open on `home`: it is their own and no one else may write to it,
// as a login over the network demands.
bool homeIsOwn(int home)
{
    struct stat status;
    return fstat(home, &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Only a regular file, or a new one, takes the preferences: opening a FIFO for
// writing would wait for a reader, and a device or a directory is left as it
// is. In a home that only the running user can change, their own symbolic
// link is followed. In any other (root with a user's HOME, a HOME that others
// may write) no link is followed, and a file with a second hard link is left
// alone: either could lead to any file, and the name may change between the
// look and the open. The open cannot block, and what it opened is checked
// again, in case the name changed.
void writePreferencesInto(int home)
{
    bool ownHome = homeIsOwn(home);
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat status;
    bool exists = fstatat(home, kPreferencesName, &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(status.st_mode)) {
        if (!ownHome || status.st_uid != geteuid())
            return;
        if (fstatat(home, kPreferencesName, &status, 0) == 0 && !S_ISREG(status.st_mode))
            return;
    } else if (exists && !S_ISREG(status.st_mode)) {
        return;
    } else {
        flags |= O_NOFOLLOW;
    }
    int fd = openat(home, kPreferencesName, flags, 0666);
    if (fd == -1)
        return;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        (ownHome || status.st_nlink == 1) && ftruncate(fd, 0) == 0)
        writeBlock(fd, kPreferencesText, sizeof kPreferencesText - 1);
    close(fd);
}

// The preferences file in HOME. HOME is looked up once: whose it is, and the
// file in it, are both taken from one handle, so that another user who may
// change a link on the way to it cannot lead the steps apart.
void writePreferences()
{
    const char* home = std::getenv("HOME");
    if (!home)
        return;
    // "HOME/<name>" must fit a path of 4096 bytes, its NUL included; a path
    // that does not counts as a file that cannot be created.
    if (std::strlen(home) + 1 + sizeof kPreferencesName > kPreferencesPathSize)
        return;
    // An empty HOME makes the path "/<name>".
    int directory = open(home[0] != '\0' ? home : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory == -1)
        return;
    writePreferencesInto(directory);
    close(directory);
}

}  // namespace

bool locateArchive(const char* window, std::size_t length, long long fileSize,
                   long long* memberOffset, std::uint32_t* memberSize)
{
    // The last byte, the final LF, is never part of the number.
    if (length < 2)
        return false;
    std::size_t end = length - 1;
    std::size_t lf = end;
    while (lf > 0 && window[lf - 1] != '\n')
        --lf;
    if (lf == 0)
        return false;
    --lf;

    // After white space, a decimal number, optionally signed.
    std::size_t i = lf;
    while (i < end && std::isspace(static_cast<unsigned char>(window[i])))
        ++i;
    bool negative = false;
    if (i < end && (window[i] == '+' || window[i] == '-'))
        negative = window[i++] == '-';
    if (i == end || !std::isdigit(static_cast<unsigned char>(window[i])))
        return false;
    long long number = 0;
    while (i < end && std::isdigit(static_cast<unsigned char>(window[i]))) {
        number = number * 10 + (window[i++] - '0');
        if (number > INT32_MAX)
            return false;
    }
    if (negative || number == 0)
        return false;

    // The member ends right before the trailer's LF; anything after the number
    // counts toward the trailer's length.
    long long trailerLength = static_cast<long long>(length - lf);
    long long offset = fileSize - trailerLength - number;
    if (offset < 0)
        return false;
    *memberOffset = offset;
    *memberSize = static_cast<std::uint32_t>(number);
    return true;
}

float progressPercentage(std::uint32_t written, std::uint32_t total)
{
    float quotient = static_cast<float>(written) / static_cast<float>(total);
    return quotient * 100.0f;
}

int openRunningProgram(int checked)
{
    // Started as the dynamic loader's argument, the running program is the
    // loader, and only argv[0] names the setup file.
    if (getauxval(AT_BASE) == 0)
        return checked;
    int running = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (running == -1 && errno == ENOENT)
        return checked;  // no /proc
    close(checked);
    return running;
}

bool findArchiveMember(int self, ArchiveMember* member)
{
    char window[kBlockSize];
    struct stat status;
    ssize_t length = -1;
    if (fstat(self, &status) == 0) {
        off_t windowStart = status.st_size > static_cast<off_t>(kBlockSize)
                                ? status.st_size - static_cast<off_t>(kBlockSize)
                                : 0;
        length = pread(self, window, sizeof window, windowStart);
    }
    if (length < 0 || !locateArchive(window, static_cast<std::size_t>(length), status.st_size,
                                     &member->offset, &member->size)) {
        reportError(kDamaged);
        return false;
    }
    member->file = self;
    return true;
}

bool cancelCopy()
{
    if (!copyUnderway)
        return false;
    copyCancelled = true;
    return true;
}

bool extractPayload(const char* destination, bool entered, const ArchiveMember& archive)
{
    if (!entered) {
        mkdir(destination, 0700);
        if (chdir(destination) == -1) {
            reportFormatted("Can not enter the destination directory.",
                            "Can not enter directory %s", destination);
            return false;
        }
    }
    // From here on the destination is only the working directory: another
    // user may make its name lead elsewhere meanwhile.
    int directory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat before;
    bool modeKnown = directory != -1 && fstat(directory, &before) == 0;

    int pipeline;
    pid_t gunzip;
    pid_t tar;
    if (!startPipeline(&pipeline, &gunzip, &tar)) {
        reportError("Can not start gunzip and tar to unpack the archive.");
        if (directory != -1)
            close(directory);
        return false;
    }

    // A reader that ends early must not end the installer: the write fails
    // and the statuses tell.
    struct sigaction ignore = {};
    struct sigaction previous;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    // The silent run waits in write; the wizard waits with the window served.
    if (!installer.silent)
        fcntl(pipeline, F_SETFL, fcntl(pipeline, F_GETFL) | O_NONBLOCK);
    copyUnderway = true;
    copyMember(archive, pipeline);
    copyUnderway = false;
    close(pipeline);
    if (copyCancelled) {
        // Cancel ends the program, as soon as tar can no longer change the
        // destination's mode after it has been put back. A gunzip or tar
        // that is stalled is left behind after a few seconds.
        awaitBriefly(gunzip, tar);
        if (modeKnown)
            restoreDirectoryMode(directory, before.st_mode & 07777);
        std::exit(0);
    }
    bool gunzipSucceeded = succeeded(gunzip);
    bool tarSucceeded = succeeded(tar);
    sigaction(SIGPIPE, &previous, nullptr);
    if (modeKnown)
        restoreDirectoryMode(directory, before.st_mode & 07777);
    if (directory != -1)
        close(directory);

    if (!gunzipSucceeded || !tarSucceeded) {
        reportError(kInstallFailed);
        return false;
    }
    if (!installer.silent)
        writePreferences();
    return true;
}
