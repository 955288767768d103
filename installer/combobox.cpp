// The combo box: a subclass of XmComboBox that takes the resources "type" and
// "arrowType" at creation and gives its drop-down list a chosen visual.
#include "combobox.h"

#include <Xm/ComboBoxP.h>
#include <Xm/List.h>
#include <Xm/TextF.h>

#include <cstddef>

namespace {

struct DtComboBoxPart {
    unsigned char arrowType;  // 0: Motif's own arrow button, the only kind drawn
};

struct DtComboBoxRec {
    CorePart core;
    CompositePart composite;
    ConstraintPart constraint;
    XmManagerPart manager;
    XmComboBoxPart combo_box;
    DtComboBoxPart dt_combo_box;
};

// Editable: a text field with a drop-down list.
constexpr unsigned char kEditable = 1;

Visual* menuVisual = nullptr;
int menuDepth = 0;

// "type" is XmComboBox's own kind of box under the name that callers use; it
// must be known before XmComboBox builds its children. The margins are kept
// tight so that the box, font and shadows included, stands 27 pixels high.
XtResource resources[] = {
    {const_cast<char*>("type"), const_cast<char*>("Type"), const_cast<char*>(XmRComboBoxType),
     sizeof(unsigned char), offsetof(DtComboBoxRec, combo_box.type), XmRImmediate,
     reinterpret_cast<XtPointer>(static_cast<long>(kEditable))},
    {const_cast<char*>("arrowType"), const_cast<char*>("ArrowType"),
     const_cast<char*>(XmRUnsignedChar), sizeof(unsigned char),
     offsetof(DtComboBoxRec, dt_combo_box.arrowType), XmRImmediate, nullptr},
    {const_cast<char*>(XmNmarginHeight), const_cast<char*>(XmCMarginHeight),
     const_cast<char*>(XmRVerticalDimension), sizeof(Dimension),
     offsetof(DtComboBoxRec, combo_box.margin_height), XmRImmediate, nullptr},
};

void initialize(Widget, Widget comboBox, ArgList, Cardinal*)
{
    // The field's text sits right inside its shadow; the box shrinks with it.
    Widget field = CB_EditBox(comboBox);
    Dimension before = field->core.height;
    XtVaSetValues(field, XmNmarginHeight, 0, nullptr);
    XtWidgetGeometry preferred;
    XtQueryGeometry(field, nullptr, &preferred);
    if (preferred.height < before) {
        reinterpret_cast<XmComboBoxWidget>(comboBox)->combo_box.ideal_ebheight =
            preferred.height;
        comboBox->core.height -= before - preferred.height;
    }
    // The list's shell takes the visual that was set before the box was made.
    Widget shell = CB_ListShell(comboBox);
    if (menuVisual && shell)
        XtVaSetValues(shell, XmNvisual, menuVisual, XmNdepth, menuDepth, nullptr);
}

}  // namespace

extern "C" {
XmComboBoxClassRec dtComboBoxClassRec = {
    {
        // core
        reinterpret_cast<WidgetClass>(&xmComboBoxClassRec),  // superclass
        const_cast<char*>("DtComboBox"),                     // class_name
        sizeof(DtComboBoxRec),                               // widget_size
        nullptr,                                             // class_initialize
        nullptr,                                             // class_part_initialize
        False,                                               // class_inited
        initialize,                                          // initialize
        nullptr,                                             // initialize_hook
        XtInheritRealize,                                    // realize
        nullptr,                                             // actions
        0,                                                   // num_actions
        resources,                                           // resources
        XtNumber(resources),                                 // num_resources
        NULLQUARK,                                           // xrm_class
        True,                                                // compress_motion
        XtExposeCompressMaximal,                             // compress_exposure
        True,                                                // compress_enterleave
        False,                                               // visible_interest
        nullptr,                                             // destroy
        XtInheritResize,                                     // resize
        XtInheritExpose,                                     // expose
        nullptr,                                             // set_values
        nullptr,                                             // set_values_hook
        XtInheritSetValuesAlmost,                            // set_values_almost
        nullptr,                                             // get_values_hook
        XtInheritAcceptFocus,                                // accept_focus
        XtVersion,                                           // version
        nullptr,                                             // callback_private
        XtInheritTranslations,                               // tm_table
        XtInheritQueryGeometry,                              // query_geometry
        XtInheritDisplayAccelerator,                         // display_accelerator
        nullptr,                                             // extension
    },
    {
        // composite
        XtInheritGeometryManager,
        XtInheritChangeManaged,
        XtInheritInsertChild,
        XtInheritDeleteChild,
        nullptr,
    },
    {
        // constraint
        nullptr,                          // resources
        0,                                // num_resources
        sizeof(XmManagerConstraintRec),   // constraint_size
        nullptr,                          // initialize
        nullptr,                          // destroy
        nullptr,                          // set_values
        nullptr,                          // extension
    },
    {
        // manager
        XtInheritTranslations,
        nullptr,  // syn_resources
        0,
        nullptr,  // syn_constraint_resources
        0,
        XmInheritParentProcess,
        nullptr,
    },
    {
        // combo box
        nullptr,
    },
};
}

WidgetClass dtComboBoxWidgetClass = reinterpret_cast<WidgetClass>(&dtComboBoxClassRec);

void DtComboBoxSetMenuVisual(Visual* visual, int depth)
{
    menuVisual = visual;
    menuDepth = depth;
}

void DtComboBoxAddItem(Widget comboBox, XmString item, int position, Boolean unique)
{
    int count = 0;
    XtVaGetValues(comboBox, XmNitemCount, &count, nullptr);
    if (position <= 0 || position > count)
        position = 0;  // XmComboBox appends at 0
    XmComboBoxAddItem(comboBox, item, position, unique);

    int newCount = 0;
    XmStringTable items = nullptr;
    int selected = 0;
    XtVaGetValues(comboBox, XmNitemCount, &newCount, XmNitems, &items,
                  XmNselectedPosition, &selected, nullptr);
    if (newCount == count)
        return;  // refused as a duplicate: nothing changes
    if (selected < 0 || selected >= newCount)
        selected = 0;
    char* text = static_cast<char*>(XmStringUnparse(items[selected], nullptr, XmCHARSET_TEXT,
                                                    XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    Widget field = nullptr;
    XtVaGetValues(comboBox, XmNtextField, &field, nullptr);
    XmTextFieldSetString(field, text);
    XtFree(text);
}
