// The wizard window: the toolkit, the logo, the pages, the error dialog and
// what the progress bar draws with.
#include "state.h"

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>
#include <Xm/MessageB.h>
#include <Xm/MwmUtil.h>
#include <Xm/Protocols.h>
#include <Xm/XmP.h>
#include <Xm/Xm.h>
#include <X11/xpm.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern const char* const fallbackResources[];
extern const char* const logoXpm[];

namespace {

const char kProgressFontName[] = "-adobe-helvetica-medium-r-*-*-14-*-*-*-*-*-*-*";

// Border, title, window menu and minimise: no resize handles, no maximise.
constexpr int kDecorations = MWM_DECOR_BORDER | MWM_DECOR_TITLE | MWM_DECOR_MENU |
                             MWM_DECOR_MINIMIZE;
static_assert(kDecorations == 58, "window decorations");

// libXm reads the home directory once, keeps it, and copies it into
// 1024-byte buffers whenever it looks up an icon file; a longer HOME makes it
// abort. It is therefore made to read "/" in that case. The program's own
// uses of HOME (the proposals, the preferences file) read the variable itself.
void keepToolkitHomeShort()
{
    const char* home = std::getenv("HOME");
    if (!home || std::strlen(home) < 1024)
        return;
    std::string saved = home;
    setenv("HOME", "/", 1);
    XmeGetHomeDirName();
    setenv("HOME", saved.c_str(), 1);
}

Pixmap createLogoPixmap()
{
    Display* display = XtDisplay(installer.toplevel);
    XpmAttributes attributes;
    attributes.valuemask = XpmCloseness;
    // More than a channel's range: any colour the colormap holds will do.
    attributes.closeness = 65536;
    Pixmap logo = None;
    Pixmap mask = None;
    // On failure the labels get None and show no picture; the wizard still works.
    XpmCreatePixmapFromData(display, XtWindow(installer.toplevel),
                            const_cast<char**>(logoXpm), &logo, &mask, &attributes);
    return logo;
}

void createErrorDialog()
{
    installer.errorDialog = XmCreateErrorDialog(installer.toplevel,
                                                const_cast<char*>("ErrorDialog"), nullptr, 0);
    XtVaSetValues(XtParent(installer.errorDialog), XmNtitle, "Error", nullptr);
    XtVaSetValues(installer.errorDialog,
                  XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL,
                  XmNnoResize, True,
                  nullptr);
    XtUnmanageChild(XmMessageBoxGetChild(installer.errorDialog, XmDIALOG_HELP_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(installer.errorDialog, XmDIALOG_CANCEL_BUTTON));
}

void wireCallbacks()
{
    XtAddCallback(installer.page1accept, XmNactivateCallback, onAccept, nullptr);
    XtAddCallback(installer.page1cancel, XmNactivateCallback, onCancel, nullptr);
    XtAddCallback(installer.page2back, XmNactivateCallback, onBack, nullptr);
    XtAddCallback(installer.page2cancel, XmNactivateCallback, onCancel, nullptr);
    XtAddCallback(installer.page2finish, XmNactivateCallback, onFinish, nullptr);
    XtAddCallback(installer.page3progressbar, XmNexposeCallback, drawProgressBar, nullptr);
    // Closing the window from the window manager is Cancel.
    XtVaSetValues(installer.toplevel, XmNdeleteResponse, XmDO_NOTHING, nullptr);
    Atom deleteWindow = XInternAtom(XtDisplay(installer.toplevel), "WM_DELETE_WINDOW", False);
    XmAddWMProtocolCallback(installer.toplevel, deleteWindow, onCancel, nullptr);
}

}  // namespace

Widget createPageForm(const char* name)
{
    return XtVaCreateWidget(
        name, xmFormWidgetClass, installer.placeholder,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 2,
        XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 2,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 2,
        XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 2,
        nullptr);
}

Widget createPageLogo(const char* name, Widget page, Pixmap logo)
{
    return XtVaCreateManagedWidget(
        name, xmLabelWidgetClass, page,
        XmNlabelType, XmPIXMAP, XmNlabelPixmap, logo,
        XmNmarginWidth, 0, XmNmarginHeight, 0,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 10,
        nullptr);
}

void createButtonRow(Widget page, Widget logo, const char* const names[6],
                     Widget* separator, Widget* row, Widget* const buttons[4])
{
    *separator = XtVaCreateManagedWidget(
        names[0], xmSeparatorWidgetClass, page,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, logo, XmNtopOffset, 40,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        nullptr);
    *row = XtVaCreateManagedWidget(
        names[1], xmFormWidgetClass, page,
        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, *separator, XmNtopOffset, 10,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 10,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
        nullptr);
    // From the right; no left edge is attached, so each keeps its own width.
    *buttons[0] = XtVaCreateManagedWidget(
        names[2], xmPushButtonWidgetClass, *row,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
    *buttons[1] = XtVaCreateManagedWidget(
        names[3], xmPushButtonWidgetClass, *row,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, *buttons[0], XmNrightOffset, 20,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
    *buttons[2] = XtVaCreateManagedWidget(
        names[4], xmPushButtonWidgetClass, *row,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, *buttons[1],
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
    *buttons[3] = XtVaCreateManagedWidget(
        names[5], xmPushButtonWidgetClass, *row,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, *buttons[2], XmNrightOffset, 20,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
}

void buildWindow(int* argc, char** argv)
{
    keepToolkitHomeShort();
    installer.toplevel = XtVaAppInitialize(
        &installer.appContext, "TavriskKxInstaller", nullptr, 0, argc, argv,
        const_cast<String*>(fallbackResources),
        XmNmappedWhenManaged, False,
        XmNmwmDecorations, kDecorations,
        nullptr);
    // Realised now so that the logo and the GC can be made on its window; it is
    // not mapped until the whole window stands.
    XtRealizeWidget(installer.toplevel);
    Pixmap logo = createLogoPixmap();

    installer.placeholder = XtVaCreateManagedWidget("placeholder", xmFormWidgetClass,
                                                    installer.toplevel, nullptr);
    createAcceleratorMenu();
    createPage1(logo);
    createPage2(logo);
    createPage3(logo);
    createErrorDialog();
    wireCallbacks();

    Display* display = XtDisplay(installer.toplevel);
    Window window = XtWindow(installer.toplevel);
    installer.progressGC = XCreateGC(display, window, 0, nullptr);
    installer.progressFont = XLoadQueryFont(display, kProgressFontName);
    if (installer.progressFont)
        XSetFont(display, installer.progressGC, installer.progressFont->fid);
}

