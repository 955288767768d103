// Moving between pages 1 and 2, Cancel, and the keyboard accelerators.
#include "state.h"

#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Read back as a KeySym through the variable argument list, so passed as one.
constexpr KeySym kNoMnemonic = 0;

void focusDefaultButton()
{
    if (XtIsManaged(installer.page1form))
        XmProcessTraversal(installer.page1Default, XmTRAVERSE_CURRENT);
    else if (XtIsManaged(installer.page2form))
        XmProcessTraversal(installer.page2Default, XmTRAVERSE_CURRENT);
}

// Return: the default button's callbacks run directly, whatever its state.
void activateDefaultButton()
{
    if (XtIsManaged(installer.page1form))
        XtCallCallbacks(installer.page1Default, XmNactivateCallback, nullptr);
    else if (XtIsManaged(installer.page2form))
        XtCallCallbacks(installer.page2Default, XmNactivateCallback, nullptr);
}

// The menu's five buttons in order; the index arrives as client data.
void onAccelerator(Widget, XtPointer clientData, XtPointer)
{
    // Keys typed in the destination field are typing, not commands.
    Widget field = nullptr;
    XtVaGetValues(installer.page2dircombobox, XmNtextField, &field, nullptr);
    if (field && XmGetFocusWidget(installer.toplevel) == field) {
        XtDispatchEventToWidget(field, XtLastEventProcessed(XtDisplay(installer.toplevel)));
        return;
    }

    switch (static_cast<int>(reinterpret_cast<std::intptr_t>(clientData))) {
    case 0:
        activateDefaultButton();
        break;
    case 1:
        onCancel(nullptr, nullptr, nullptr);
        break;
    case 2:
        onBack(nullptr, nullptr, nullptr);
        break;
    case 3:
        onAccept(nullptr, nullptr, nullptr);
        break;
    case 4:
        onFinish(nullptr, nullptr, nullptr);
        break;
    default:
        break;
    }
}

}  // namespace

void createAcceleratorMenu()
{
    // Never posted: it only carries the accelerators for the whole window.
    installer.dummypopup = XmVaCreateSimplePopupMenu(
        installer.placeholder, const_cast<char*>("dummypopup"), onAccelerator,
        XmVaPUSHBUTTON, nullptr, kNoMnemonic, "<Key>Return", nullptr,
        XmVaPUSHBUTTON, nullptr, kNoMnemonic, "<Key>C", nullptr,
        XmVaPUSHBUTTON, nullptr, kNoMnemonic, "<Key>B", nullptr,
        XmVaPUSHBUTTON, nullptr, kNoMnemonic, "<Key>A", nullptr,
        XmVaPUSHBUTTON, nullptr, kNoMnemonic, "<Key>F", nullptr,
        nullptr);
}

void onAccept(Widget, XtPointer, XtPointer)
{
    // The page to show is managed before the other is unmanaged.
    XtManageChild(installer.page2form);
    XtUnmanageChild(installer.page1form);
    // The directory label straddles the frame's edge and must lie above it.
    Display* display = XtDisplay(installer.toplevel);
    XRaiseWindow(display, XtWindow(installer.page2dirlabel));
    XRaiseWindow(display, XtWindow(installer.page2buttons));
    focusDefaultButton();
}

void onBack(Widget, XtPointer, XtPointer)
{
    XtManageChild(installer.page1form);
    XtUnmanageChild(installer.page2form);
    focusDefaultButton();
}

void onCancel(Widget, XtPointer, XtPointer)
{
    // During the copy the extraction ends the program itself, once it has
    // stopped gunzip and tar and put the destination's mode back.
    if (!cancelCopy())
        std::exit(0);
}
