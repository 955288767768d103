// Page 1: the licence agreement.
#include "state.h"

#include <Xm/Label.h>
#include <Xm/Text.h>

// Defined elsewhere. The two label texts go through compoundString, so their newlines break lines,
// while licenseText is set into the text widget as it stands.
extern const char page1TopText[];
extern const char page1BottomText[];
extern const char licenseText[];

namespace {

// Must run after the logo and both labels exist, since the scrolled window is attached to all
// three.
void createLicense()
{
    // The text widget is created inside a scrolled window, its parent, and that parent is what
    // gets attached to the form below.
    installer.page1license = XmCreateScrolledText(installer.page1form,
                                                  const_cast<char*>("page1license"),
                                                  nullptr, 0);
    XtVaSetValues(installer.page1license,
                  XmNeditable, False,
                  XmNeditMode, XmMULTI_LINE_EDIT,
                  XmNcursorPositionVisible, False,
                  nullptr);
    XmTextSetString(installer.page1license, const_cast<char*>(licenseText));
    installer.page1licenseSW = XtParent(installer.page1license);

    // The text's own newlines are its only line breaks: no horizontal scrolling.
    Widget scrollBar = nullptr;
    // The horizontal bar is unmanaged and stays so. The variable is then reused for the vertical
    // bar, which is managed last, after the window and the text.
    XtVaGetValues(installer.page1licenseSW, XmNhorizontalScrollBar, &scrollBar, nullptr);
    XtUnmanageChild(scrollBar);
    XtVaGetValues(installer.page1licenseSW, XmNverticalScrollBar, &scrollBar, nullptr);

    // The licence sits right of the logo, from below the top label down to the bottom label, and
    // its right edge follows the bottom label's, 15 from the form. The bottom label hangs from the
    // logo's bottom, so the logo's height sets where the licence ends.
    XtVaSetValues(installer.page1licenseSW,
                  XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, installer.page1logo,
                  XmNleftOffset, 10,
                  XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, installer.page1toplabel,
                  XmNrightAttachment, XmATTACH_OPPOSITE_WIDGET,
                  XmNrightWidget, installer.page1bottomlabel,
                  XmNbottomAttachment, XmATTACH_WIDGET,
                  XmNbottomWidget, installer.page1bottomlabel,
                  nullptr);
    XtManageChild(installer.page1licenseSW);
    XtManageChild(installer.page1license);
    XtManageChild(scrollBar);
}

}  // namespace

// Only this page's form is managed here, so page 1 is what shows when main maps the window. The
// forms of pages 2 and 3 are created unmanaged.
void createPage1(Pixmap logo)
{
    installer.page1form = createPageForm("page1form");
    XtManageChild(installer.page1form);
    installer.page1logo = createPageLogo("page1logo", installer.page1form, logo);

    // Each compound string is freed once its label is created, as compoundString asks of its
    // caller.
    XmString text = compoundString(page1TopText);
    installer.page1toplabel = XtVaCreateManagedWidget(
        "page1toplabel", xmLabelWidgetClass, installer.page1form,
        XmNlabelString, text, XmNalignment, XmALIGNMENT_BEGINNING,
        XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, installer.page1logo,
        XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 10,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        nullptr);
    XmStringFree(text);
    text = compoundString(page1BottomText);
    installer.page1bottomlabel = XtVaCreateManagedWidget(
        "page1bottomlabel", xmLabelWidgetClass, installer.page1form,
        XmNlabelString, text, XmNalignment, XmALIGNMENT_BEGINNING,
        XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, installer.page1logo,
        XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, installer.page1logo,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 15,
        nullptr);
    XmStringFree(text);

    createLicense();

    // Buttons are named from the right: Finish outermost, then Accept, Back and Cancel.
    const char* const names[] = {"page1separator", "page1buttons", "page1finish",
                                 "page1accept", "page1back", "page1cancel"};
    Widget* const buttons[] = {&installer.page1finish, &installer.page1accept,
                               &installer.page1back, &installer.page1cancel};
    createButtonRow(installer.page1form, installer.page1logo, names,
                    &installer.page1separator, &installer.page1buttons, buttons);
    // Labels, widths and sensitivity come from the resources; "Finish" is made
    // insensitive here as well, so that no resource can enable it on this page.
    XtVaSetValues(installer.page1finish, XmNsensitive, False, nullptr);
    // Puts the keyboard focus on Accept, the same button that Return activates through
    // page1Default.
    XmProcessTraversal(installer.page1accept, XmTRAVERSE_CURRENT);

    installer.page1Default = installer.page1accept;
}
