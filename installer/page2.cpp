// Page 2: the destination directory, in a combo box with proposals.
#include "combobox.h"
#include "logic.h"
#include "state.h"

#include <Xm/Frame.h>
#include <Xm/Label.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// With HOME=/home/u and /usr/local writable, the offers are /usr/local/Tavrisk8 at 1,
// /home/u/Tavrisk8 at 2 and /opt/Tavrisk8 at 3. With /usr/local not writable, the home proposal
// takes position 1 and /usr/local moves to 2. With HOME unset only two offers remain: /usr/local
// at 1 or 2, and /opt at 3.
int destinationOffers(const char* home, bool usrLocalWritable,
                      char (&homePath)[kHomePathSize], DestinationOffer offers[3])
{
    bool haveHome = false;
    if (home) {
        // snprintf reports the length it needed, so a HOME longer than 4086 characters (plus the 9
        // of /Tavrisk8 and the NUL) drops the home proposal instead of offering a cut path.
        int length = std::snprintf(homePath, sizeof homePath, "%s/Tavrisk8", home);
        haveHome = length >= 0 && length < kHomePathSize;
    }

    // Each offer keeps its position whether or not the home proposal is made.
    int count = 0;
    int usrLocalPosition = usrLocalWritable ? 1 : 2;
    int homePosition = usrLocalWritable ? 2 : 1;
    // Offers are listed in ascending position, so the home proposal goes before /usr/local exactly
    // when it takes position 1.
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
    // Writability is tested with access, which checks the real user, not the effective one.
    int count = destinationOffers(std::getenv("HOME"), access("/usr/local", W_OK) == 0,
                                  homePath, offers);
    for (int i = 0; i < count; ++i) {
        XmString item = compoundString(offers[i].text);
        // Each item is added at its offer's own position, and its compound string is freed
        // straight after.
        DtComboBoxAddItem(installer.page2dircombobox, item, offers[i].position, True);
        XmStringFree(item);
    }
}

}  // namespace

// The form is left unmanaged; onAccept manages it when the licence is accepted.
void createPage2(Pixmap logo)
{
    installer.page2form = createPageForm("page2form");
    installer.page2logo = createPageLogo("page2logo", installer.page2form, logo);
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
    const char* const names[] = {"page2separator", "page2buttons", "page2finish",
                                 "page2next", "page2back", "page2cancel"};
    Widget* const buttons[] = {&installer.page2finish, &installer.page2next,
                               &installer.page2back, &installer.page2cancel};
    createButtonRow(installer.page2form, installer.page2logo, names,
                    &installer.page2separator, &installer.page2buttons, buttons);

    // Return on this page runs Finish's callbacks, that is, onFinish.
    installer.page2Default = installer.page2finish;
}
