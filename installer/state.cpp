// The process-wide state record and the one routine that shows failures.
#include "state.h"

#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <cstdio>

// Static storage zero-initialises every field, so silent starts at 0 and progressFont at null
// until they are set.
Installer installer;

XmString compoundString(const char* text)
{
    return XmStringCreateLtoR(const_cast<char*>(text),
                              const_cast<char*>(XmSTRING_DEFAULT_CHARSET));
}

// In the wizard the text is set and the modal dialog managed; nothing here waits for it to be
// dismissed.
void reportError(const char* message)
{
    if (installer.silent) {
        std::fprintf(stderr, "%s\n", message);
        return;
    }
    XmString text = compoundString(message);
    XtVaSetValues(installer.errorDialog, XmNmessageString, text, nullptr);
    XmStringFree(text);
    XtManageChild(installer.errorDialog);
}

void reportFormatted(const char* tooLong, const char* format, const char* a, const char* b,
                     const char* c)
{
    char message[kMessageSize];
    int length = std::snprintf(message, sizeof message, format, a, b, c);
    // A negative snprintf result, or one of 1024 or more, means the text failed or would be cut,
    // and tooLong is shown instead.
    reportError(length >= 0 && length < kMessageSize ? message : tooLong);
}
