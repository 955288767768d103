// The installer's one process-wide record of state, and the routines that the
// parts of the program call across files.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/Xm.h>

#include <cstdint>

struct Installer {
    // State words.
    char** argv;                 // main's argument vector; entry 0 names our own file
    int silent;                  // 1 for the silent run, 0 for the wizard
    const char* destinationArg;  // silent run: the destination from the command line
    XtAppContext appContext;
    Widget toplevel;
    Widget errorDialog;          // the message box; its parent is the dialog shell
    Widget page1Default;
    Widget page2Default;
    float progressPercent;
    int lastBarWidth;
    GC progressGC;
    XFontStruct* progressFont;   // null when the percentage font could not be loaded

    // Widgets, by their widget names.
    Widget placeholder;
    Widget dummypopup;

    Widget page1form, page1logo, page1toplabel, page1bottomlabel, page1license,
        page1licenseSW, page1separator, page1buttons, page1finish, page1accept,
        page1back, page1cancel;

    Widget page2form, page2logo, page2frame1, page2dircombobox, page2dirlabel,
        page2separator, page2buttons, page2finish, page2next, page2back,
        page2cancel;

    Widget page3form, page3logo, page3progresslabel, page3progressframe,
        page3progressbar;
};

extern Installer installer;

// Size of every formatted message, terminating NUL included.
constexpr int kMessageSize = 1024;

// A compound string of a text; each newline starts a new line. The caller
// frees it with XmStringFree.
XmString compoundString(const char* text);

// Shows a message: in the error dialog in the wizard, on standard error in the
// silent run. Returns at once.
void reportError(const char* message);

// Reports `format` filled with up to three texts. A message that would not fit
// its buffer is never cut: `tooLong` is reported instead.
void reportFormatted(const char* tooLong, const char* format, const char* a,
                     const char* b = nullptr, const char* c = nullptr);

// Starts the toolkit and builds the whole window, realised but not mapped
// (window.cpp). The toolkit takes its own options out of argc and argv.
void buildWindow(int* argc, char** argv);

// Installation (install.cpp).
void onFinish(Widget, XtPointer, XtPointer);

// Where the archive member lies in our own file, open on `file`.
struct ArchiveMember {
    int file;
    long long offset;
    std::uint32_t size;
};

// Opens the program that is running, to read the archive from: the file that
// argv[0] names may be another of that name, or may have been replaced since
// the start. `checked` is argv[0]'s file, open; it serves instead only where
// the running program cannot be reached (no /proc, or the program was started
// as the dynamic loader's argument). `checked` is given back or closed. -1
// when the running program cannot be opened.
int openRunningProgram(int checked);

// Finds the archive member by the trailer at the end of our own file, open on
// `self`. Reports the file as damaged and gives false when the trailer is
// malformed or names more bytes than the file holds.
bool findArchiveMember(int self, ArchiveMember* member);

// Extraction (extract.cpp). `entered`: the destination, made by this run, is
// already the working directory; otherwise it is entered by its name. True
// when gunzip and tar both succeeded.
bool extractPayload(const char* destination, bool entered, const ArchiveMember& archive);

// Cancel while the archive is copied: the copy stops, and the extraction ends
// the program once gunzip and tar have stopped and the destination has its
// mode back. False when no copy is under way.
bool cancelCopy();

// Pieces that every page has (window.cpp): its form, unmanaged, filling
// `placeholder` less 2 on each side; the logo at 10,10 of the page; and the
// separator 40 below the logo with the row of four buttons under it. `names`
// gives the separator, the row and the buttons from the right.
Widget createPageForm(const char* name);
Widget createPageLogo(const char* name, Widget page, Pixmap logo);
void createButtonRow(Widget page, Widget logo, const char* const names[6],
                     Widget* separator, Widget* row, Widget* const buttons[4]);

// Pages. Each builds its widgets under `placeholder`.
void createAcceleratorMenu();
void createPage1(Pixmap logo);
void createPage2(Pixmap logo);
void createPage3(Pixmap logo);

// Navigation (navigation.cpp).
void onAccept(Widget, XtPointer, XtPointer);
void onBack(Widget, XtPointer, XtPointer);
void onCancel(Widget, XtPointer, XtPointer);

// Progress bar (page3.cpp).
void drawProgressBar(Widget w, XtPointer, XtPointer);
