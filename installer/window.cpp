// The wizard window: the toolkit, the logo, the pages, the error dialog and
// what the progress bar draws with.
#include "state.h"

#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/MwmUtil.h>
#include <Xm/Xm.h>
#include <X11/xpm.h>

extern const char* const fallbackResources[];
extern const char* const logoXpm[];

namespace {

const char kProgressFontName[] = "-adobe-helvetica-medium-r-*-*-14-*-*-*-*-*-*-*";

// Border, title, window menu and minimise: no resize handles, no maximise.
constexpr int kDecorations = MWM_DECOR_BORDER | MWM_DECOR_TITLE | MWM_DECOR_MENU |
                             MWM_DECOR_MINIMIZE;
static_assert(kDecorations == 58, "window decorations");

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
}

}  // namespace

void buildWindow(int* argc, char** argv)
{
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

