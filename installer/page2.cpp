// Page 2: the destination directory, in a combo box with proposals.
#include "combobox.h"
#include "logic.h"
#include "state.h"

#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int destinationOffers(const char* home, bool usrLocalWritable,
                      char (&homePath)[kHomePathSize], DestinationOffer offers[3])
{
    bool haveHome = false;
    if (home) {
        int length = std::snprintf(homePath, sizeof homePath, "%s/Tavrisk8", home);
        haveHome = length >= 0 && length < kHomePathSize;
    }

    // Each offer keeps its position whether or not the home proposal is made.
    int count = 0;
    int usrLocalPosition = usrLocalWritable ? 1 : 2;
    int homePosition = usrLocalWritable ? 2 : 1;
    if (!usrLocalWritable && haveHome)
        offers[count++] = {homePath, homePosition};
    offers[count++] = {"/usr/local/Tavrisk8", usrLocalPosition};
    if (usrLocalWritable && haveHome)
        offers[count++] = {homePath, homePosition};
    offers[count++] = {"/opt/Tavrisk8", 3};
    return count;
}

namespace {

void offerProposals()
{
    char homePath[kHomePathSize];
    DestinationOffer offers[3];
    int count = destinationOffers(std::getenv("HOME"), access("/usr/local", W_OK) == 0,
                                  homePath, offers);
    for (int i = 0; i < count; ++i) {
        XmString item = compoundString(offers[i].text);
        DtComboBoxAddItem(installer.page2dircombobox, item, offers[i].position, True);
        XmStringFree(item);
    }
}

}  // namespace

void createPage2(Pixmap logo)
{
    installer.page2form = XtVaCreateWidget(
        "page2form", xmFormWidgetClass, installer.placeholder,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 2,
        XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 2,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 2,
        XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 2,
        nullptr);
    installer.page2logo = XtVaCreateManagedWidget(
        "page2logo", xmLabelWidgetClass, installer.page2form,
        XmNlabelType, XmPIXMAP, XmNlabelPixmap, logo,
        XmNmarginWidth, 0, XmNmarginHeight, 0,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 10,
        nullptr);
    installer.page2frame1 = XtVaCreateManagedWidget(
        "page2frame1", xmFrameWidgetClass, installer.page2form,
        XmNmarginHeight, 7, XmNmarginWidth, 7,
        XmNshadowType, XmSHADOW_ETCHED_IN,
        XmNheight, 45,
        XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, installer.page2logo,
        XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 20,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        nullptr);

    Display* display = XtDisplay(installer.toplevel);
    int screen = XDefaultScreen(display);
    DtComboBoxSetMenuVisual(XDefaultVisual(display, screen), XDefaultDepth(display, screen));
    installer.page2dircombobox = XtVaCreateManagedWidget(
        "page2dircombobox", dtComboBoxWidgetClass, installer.page2frame1,
        "type", 1, "arrowType", 0,
        nullptr);
    offerProposals();

    installer.page2dirlabel = XtVaCreateManagedWidget(
        "page2dirlabel", xmLabelWidgetClass, installer.page2form,
        XmNtopAttachment, XmATTACH_OPPOSITE_WIDGET, XmNtopWidget, installer.page2frame1,
        XmNtopOffset, -10,
        XmNleftAttachment, XmATTACH_OPPOSITE_WIDGET, XmNleftWidget, installer.page2frame1,
        XmNleftOffset, 5,
        nullptr);
    installer.page2separator = XtVaCreateManagedWidget(
        "page2separator", xmSeparatorWidgetClass, installer.page2form,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, installer.page2logo,
        XmNtopOffset, 40,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        nullptr);
    installer.page2buttons = XtVaCreateManagedWidget(
        "page2buttons", xmFormWidgetClass, installer.page2form,
        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, installer.page2separator,
        XmNtopOffset, 10,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
        XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 10,
        nullptr);

    installer.page2finish = XtVaCreateManagedWidget(
        "page2finish", xmPushButtonWidgetClass, installer.page2buttons,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
    installer.page2next = XtVaCreateManagedWidget(
        "page2next", xmPushButtonWidgetClass, installer.page2buttons,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, installer.page2finish,
        XmNrightOffset, 20,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
    installer.page2back = XtVaCreateManagedWidget(
        "page2back", xmPushButtonWidgetClass, installer.page2buttons,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, installer.page2next,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
    installer.page2cancel = XtVaCreateManagedWidget(
        "page2cancel", xmPushButtonWidgetClass, installer.page2buttons,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, installer.page2back,
        XmNrightOffset, 20,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);

    installer.page2Default = installer.page2finish;
}
