// Page 3: "Installing..." above a progress bar drawn by the program.
#include "logic.h"
#include "state.h"

#include <Xm/DrawingA.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>

#include <cstdio>
#include <cstring>

// The result truncates toward zero: 50.5 percent of a 301-pixel bar gives the product 15200.5,
// then 152.005, so 152 pixels.
int filledWidth(float percent, int barWidth)
{
    // The product is rounded to single precision before the division.
    float product = percent * static_cast<float>(barWidth);
    return static_cast<int>(static_cast<double>(product) / 100.0);
}

// The percentage is truncated, not rounded: 99.9 shows as 99%.
void formatPercentText(float percent, char (&text)[kPercentTextSize])
{
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(percent));
}

// y is a baseline for XDrawString. A 300 by 20 bar with ascent 11, descent 3 and a 24-pixel text
// gives x 138 and y (20-14)/2+11 = 14. Without a font the text starts at 150,10.
void percentTextPosition(int barWidth, int barHeight, bool haveFont, int ascent,
                         int descent, int textWidth, int* x, int* y)
{
    if (haveFont) {
        *x = (barWidth - textWidth) / 2;
        *y = (barHeight - ascent - descent) / 2 + ascent;
    } else {
        *x = barWidth / 2;
        *y = barHeight / 2;
    }
}

// The form is created unmanaged and has no button row. The drawing area inside the frame is
// painted by drawProgressBar, the expose callback wired in window.cpp.
void createPage3(Pixmap logo)
{
    installer.page3form = createPageForm("page3form");
    installer.page3logo = createPageLogo("page3logo", installer.page3form, logo);
    installer.page3progresslabel = XtVaCreateManagedWidget(
        "page3progresslabel", xmLabelWidgetClass, installer.page3form,
        XmNalignment, XmALIGNMENT_BEGINNING,
        XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, installer.page3logo,
        XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 10,
        nullptr);
    installer.page3progressframe = XtVaCreateManagedWidget(
        "page3progressframe", xmFrameWidgetClass, installer.page3form,
        XmNshadowType, XmSHADOW_IN, XmNshadowThickness, 1,
        XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, installer.page3logo,
        XmNleftOffset, 10,
        XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, installer.page3progresslabel,
        XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 10,
        nullptr);
    installer.page3progressbar = XtVaCreateManagedWidget(
        "page3progressbar", xmDrawingAreaWidgetClass, installer.page3progressframe,
        nullptr);
}

// Reads the shared progressPercent and compares the resulting width with lastBarWidth, which it
// updates, so each change in the filled width repaints the whole bar.
void drawProgressBar(Widget w, XtPointer, XtPointer)
{
    Dimension width = 0;
    Dimension height = 0;
    Pixel foreground = 0;
    Pixel background = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height,
                  XmNforeground, &foreground, XmNbackground, &background, nullptr);

    float percent = installer.progressPercent;
    int filled = filledWidth(percent, width);
    // Most blocks leave the filled width as it was: nothing to draw then.
    if (filled == installer.lastBarWidth)
        return;
    installer.lastBarWidth = filled;

    Display* display = XtDisplay(w);
    Window window = XtWindow(w);
    GC gc = installer.progressGC;
    // The empty part is painted first, then the filled part: at 50% of 300 pixels, background
    // covers x 150 to 300 and foreground x 0 to 150.
    XSetForeground(display, gc, background);
    XFillRectangle(display, window, gc, filled, 0, width - filled, height);
    XSetForeground(display, gc, foreground);
    XFillRectangle(display, window, gc, 0, 0, filled, height);

    char text[kPercentTextSize];
    formatPercentText(percent, text);
    int length = static_cast<int>(std::strlen(text));
    XFontStruct* font = installer.progressFont;
    int x;
    int y;
    percentTextPosition(width, height, font != nullptr, font ? font->ascent : 0,
                        font ? font->descent : 0, font ? XTextWidth(font, text, length) : 0,
                        &x, &y);
    // The percentage is drawn in the screen's white pixel, on top of both parts.
    XSetForeground(display, gc, WhitePixelOfScreen(XtScreen(w)));
    XDrawString(display, window, gc, x, y, text, length);
}
