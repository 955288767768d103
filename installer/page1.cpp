// Page 1: the licence agreement.
#include "state.h"

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>

extern const char page1TopText[];
extern const char page1BottomText[];
extern const char licenseText[];

namespace {

void createLicense()
{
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
    XtVaGetValues(installer.page1licenseSW, XmNhorizontalScrollBar, &scrollBar, nullptr);
    XtUnmanageChild(scrollBar);
    XtVaGetValues(installer.page1licenseSW, XmNverticalScrollBar, &scrollBar, nullptr);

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

void createPage1(Pixmap logo)
{
    installer.page1form = XtVaCreateManagedWidget(
        "page1form", xmFormWidgetClass, installer.placeholder,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 2,
        XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 2,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 2,
        XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 2,
        nullptr);
    installer.page1logo = XtVaCreateManagedWidget(
        "page1logo", xmLabelWidgetClass, installer.page1form,
        XmNlabelType, XmPIXMAP, XmNlabelPixmap, logo,
        XmNmarginWidth, 0, XmNmarginHeight, 0,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 10,
        nullptr);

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

    installer.page1separator = XtVaCreateManagedWidget(
        "page1separator", xmSeparatorWidgetClass, installer.page1form,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, installer.page1logo,
        XmNtopOffset, 40,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        nullptr);
    installer.page1buttons = XtVaCreateManagedWidget(
        "page1buttons", xmFormWidgetClass, installer.page1form,
        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, installer.page1separator,
        XmNtopOffset, 10,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 10,
        XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 10,
        nullptr);

    // Labels, widths and sensitivity come from the resources; "Finish" is made
    // insensitive here as well, so no resource can enable it on this page.
    installer.page1finish = XtVaCreateManagedWidget(
        "page1finish", xmPushButtonWidgetClass, installer.page1buttons,
        XmNsensitive, False,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
    installer.page1accept = XtVaCreateManagedWidget(
        "page1accept", xmPushButtonWidgetClass, installer.page1buttons,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, installer.page1finish,
        XmNrightOffset, 20,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
    XmProcessTraversal(installer.page1accept, XmTRAVERSE_CURRENT);
    installer.page1back = XtVaCreateManagedWidget(
        "page1back", xmPushButtonWidgetClass, installer.page1buttons,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, installer.page1accept,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);
    installer.page1cancel = XtVaCreateManagedWidget(
        "page1cancel", xmPushButtonWidgetClass, installer.page1buttons,
        XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, installer.page1back,
        XmNrightOffset, 20,
        XmNtopAttachment, XmATTACH_FORM,
        nullptr);

    installer.page1Default = installer.page1accept;
}
