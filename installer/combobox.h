// An editable drop-down combo box built on Motif's XmComboBox, with the
// interface the destination page uses: the resources "type" (1: editable) and
// "arrowType" (0: a Motif arrow button), items added at 1-based positions, and
// a chosen visual for the drop-down list.
#pragma once

#include <Xm/Xm.h>

extern WidgetClass dtComboBoxWidgetClass;

// Visual and depth of the drop-down list of every combo box created later.
void DtComboBoxSetMenuVisual(Visual* visual, int depth);

// Adds `item` at `position` (1 is the first place; 0 or past the end
// appends). With `unique`, an item equal to one in the list is not added.
// After an add the field shows the item at the selected position, the first
// when none is selected.
void DtComboBoxAddItem(Widget comboBox, XmString item, int position, Boolean unique);
