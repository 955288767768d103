// Builds the real wizard window on the display and prints what tests measure:
//   widget_probe geometry [2|3]  every widget's name, class, place and state,
//                                after showing page 2 or 3 when asked
//   widget_probe proposals       the destination list and the field's text
//   widget_probe license         the licence text's value and the resources
//                                that keep it read-only
//   widget_probe labels          every label's and button's text and mnemonic
//   widget_probe typing          maps the window, prints "window: <id>", then
//                                serves events until the property PROBE_DONE
//                                is set on that window, and prints the focus
//                                widget and the licence text's value
// Coordinates are relative to the window's top-left corner. Texts are printed
// in hexadecimal, so that newlines and blanks in them survive the line format.
#include "state.h"

#include <Xm/ComboBox.h>
#include <Xm/Label.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <X11/IntrinsicP.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void printWidget(Widget w)
{
    Position x = 0;
    Position y = 0;
    XtTranslateCoords(w, 0, 0, &x, &y);
    Position originX = 0;
    Position originY = 0;
    XtTranslateCoords(installer.toplevel, 0, 0, &originX, &originY);
    Dimension border = w->core.border_width;
    std::printf("%s %s %d %d %d %d %d %d %d\n", XtName(w), XtClass(w)->core_class.class_name,
                x - border - originX, y - border - originY, w->core.width, w->core.height,
                XtIsManaged(w) ? 1 : 0, XtIsSensitive(w) ? 1 : 0,
                XtIsRealized(w) && XtIsWidget(w) ? 1 : 0);
}

void forEachChild(Widget w, void (*visit)(Widget))
{
    if (!XtIsComposite(w))
        return;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i)
        visit(children[i]);
}

void printTree(Widget w)
{
    printWidget(w);
    forEachChild(w, printTree);
}

void servePending()
{
    while (XtAppPending(installer.appContext))
        XtAppProcessEvent(installer.appContext, XtIMAll);
}

// Runs the event loop until the window is mapped and every event is served.
void settle()
{
    Display* display = XtDisplay(installer.toplevel);
    XWindowAttributes attributes;
    do {
        XSync(display, False);
        servePending();
        XGetWindowAttributes(display, XtWindow(installer.toplevel), &attributes);
    } while (attributes.map_state != IsViewable);
    XSync(display, False);
    servePending();
}

void printFocus()
{
    Widget focus = XmGetFocusWidget(installer.toplevel);
    std::printf("focus: %s\n", focus ? XtName(focus) : "(none)");
}

void printProposals()
{
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(installer.page2dircombobox, XmNitems, &items, XmNitemCount, &count, nullptr);
    for (int i = 0; i < count; ++i) {
        char* text = static_cast<char*>(XmStringUnparse(items[i], nullptr, XmCHARSET_TEXT,
                                                        XmCHARSET_TEXT, nullptr, 0,
                                                        XmOUTPUT_ALL));
        std::printf("item: %s\n", text);
        XtFree(text);
    }
    Widget field = nullptr;
    XtVaGetValues(installer.page2dircombobox, XmNtextField, &field, nullptr);
    char* text = nullptr;
    XtVaGetValues(field, XmNvalue, &text, nullptr);
    std::printf("field: %s\n", text);
    std::printf("fieldname: %s\n", XtName(field));
    XtFree(text);
}

// The text in hexadecimal, then a newline.
void printHex(const char* text)
{
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c)
        std::printf("%02x", *c);
    std::printf("\n");
}

void printLicenseValue()
{
    char* value = XmTextGetString(installer.page1license);
    std::printf("value: ");
    printHex(value);
    XtFree(value);
}

void printLicense()
{
    Boolean editable = True;
    Boolean cursorVisible = True;
    Boolean wordWrap = True;
    int editMode = -1;
    XtVaGetValues(installer.page1license, XmNeditable, &editable,
                  XmNcursorPositionVisible, &cursorVisible, XmNwordWrap, &wordWrap,
                  XmNeditMode, &editMode, nullptr);
    Widget horizontal = nullptr;
    Widget vertical = nullptr;
    XtVaGetValues(installer.page1licenseSW, XmNhorizontalScrollBar, &horizontal,
                  XmNverticalScrollBar, &vertical, nullptr);
    std::printf("editable: %d\n", editable ? 1 : 0);
    std::printf("cursorPositionVisible: %d\n", cursorVisible ? 1 : 0);
    std::printf("wordWrap: %d\n", wordWrap ? 1 : 0);
    std::printf("editMode: %s\n", editMode == XmMULTI_LINE_EDIT ? "multi" : "single");
    std::printf("horizontalScrollBar: %s\n",
                horizontal ? (XtIsManaged(horizontal) ? "managed" : "unmanaged") : "none");
    std::printf("verticalScrollBar: %s\n",
                vertical ? (XtIsManaged(vertical) ? "managed" : "unmanaged") : "none");
    printLicenseValue();
}

// "label: <name> <mnemonic or -> <text in hex>" for every label and button.
void printLabels(Widget w)
{
    if (XtIsSubclass(w, xmLabelWidgetClass)) {
        XmString label = nullptr;
        KeySym mnemonic = NoSymbol;
        XtVaGetValues(w, XmNlabelString, &label, XmNmnemonic, &mnemonic, nullptr);
        // Line breaks come out as newlines: a separator maps back to "\n".
        XmString separator = XmStringSeparatorCreate();
        Arg args[3];
        XtSetArg(args[0], XmNpattern, "\n");
        XtSetArg(args[1], XmNpatternType, XmCHARSET_TEXT);
        XtSetArg(args[2], XmNsubstitute, separator);
        XmParseMapping newline = XmParseMappingCreate(args, 3);
        XmStringFree(separator);
        char* text = label ? static_cast<char*>(XmStringUnparse(
                                 label, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, &newline, 1,
                                 XmOUTPUT_ALL))
                           : nullptr;
        XmParseMappingFree(newline);
        const char* keysym = mnemonic != NoSymbol && mnemonic != XK_VoidSymbol
                                 ? XKeysymToString(mnemonic)
                                 : nullptr;
        std::printf("label: %s %s ", XtName(w), keysym ? keysym : "-");
        printHex(text ? text : "");
        XtFree(text);
        if (label)
            XmStringFree(label);
    }
    forEachChild(w, printLabels);
}

bool propertySet = false;
Atom doneAtom = None;

void onProperty(Widget, XtPointer, XEvent* event, Boolean*)
{
    if (event->type == PropertyNotify && event->xproperty.atom == doneAtom)
        propertySet = true;
}

// Events reach the program in the order the server made them, so every key
// typed before the property was set has been served when its notice arrives.
void serveUntilDone()
{
    Display* display = XtDisplay(installer.toplevel);
    doneAtom = XInternAtom(display, "PROBE_DONE", False);
    XtAddEventHandler(installer.toplevel, PropertyChangeMask, False, onProperty, nullptr);
    std::printf("window: %lu\n", XtWindow(installer.toplevel));
    std::fflush(stdout);
    while (!propertySet)
        XtAppProcessEvent(installer.appContext, XtIMAll);
    servePending();
}

}  // namespace

int main(int argc, char** argv)
{
    installer.argv = argv;
    buildWindow(&argc, argv);
    const char* mode = argc > 1 ? argv[1] : "geometry";

    if (std::strcmp(mode, "proposals") == 0) {
        printProposals();
        return 0;
    }
    if (std::strcmp(mode, "license") == 0) {
        printLicense();
        return 0;
    }
    if (std::strcmp(mode, "labels") == 0) {
        printLabels(installer.toplevel);
        return 0;
    }
    if (std::strcmp(mode, "typing") == 0) {
        alarm(120);  // never outlive a test that forgot to finish
        XMapWindow(XtDisplay(installer.toplevel), XtWindow(installer.toplevel));
        settle();
        serveUntilDone();
        printFocus();
        printLicenseValue();
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[2], "2") == 0)
        onAccept(nullptr, nullptr, nullptr);
    if (argc > 2 && std::strcmp(argv[2], "3") == 0) {
        XtUnmanageChild(installer.page1form);
        XtManageChild(installer.page3form);
    }
    XMapWindow(XtDisplay(installer.toplevel), XtWindow(installer.toplevel));
    settle();
    printTree(installer.toplevel);
    printFocus();
    return 0;
}
