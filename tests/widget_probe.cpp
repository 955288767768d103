// Builds the real wizard window on the display and prints what tests measure:
//   widget_probe geometry [2|3]  every widget's name, class, place and state,
//                                after showing page 2 or 3 when asked
//   widget_probe proposals       the destination list and the field's text
// Coordinates are relative to the window's top-left corner.
#include "state.h"

#include <Xm/ComboBox.h>
#include <Xm/Xm.h>
#include <X11/IntrinsicP.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void printTree(Widget w)
{
    printWidget(w);
    if (!XtIsComposite(w))
        return;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; ++i)
        printTree(children[i]);
}

// Runs the event loop until the window is mapped and every event is served.
void settle()
{
    Display* display = XtDisplay(installer.toplevel);
    XWindowAttributes attributes;
    do {
        XSync(display, False);
        while (XtAppPending(installer.appContext))
            XtAppProcessEvent(installer.appContext, XtIMAll);
        XGetWindowAttributes(display, XtWindow(installer.toplevel), &attributes);
    } while (attributes.map_state != IsViewable);
    XSync(display, False);
    while (XtAppPending(installer.appContext))
        XtAppProcessEvent(installer.appContext, XtIMAll);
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
    if (argc > 2 && std::strcmp(argv[2], "2") == 0)
        onAccept(nullptr, nullptr, nullptr);
    if (argc > 2 && std::strcmp(argv[2], "3") == 0) {
        XtUnmanageChild(installer.page1form);
        XtManageChild(installer.page3form);
    }
    XMapWindow(XtDisplay(installer.toplevel), XtWindow(installer.toplevel));
    settle();
    printTree(installer.toplevel);
    Widget focus = XmGetFocusWidget(installer.toplevel);
    std::printf("focus: %s\n", focus ? XtName(focus) : "(none)");
    return 0;
}
