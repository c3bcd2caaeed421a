#pragma once
// Marks a text of the standard C++ layers for the translation catalogue
// (the build's lupdate takes it for QT_TRANSLATE_NOOP). It is the text
// itself here; the Qt view that shows it passes it through
// QCoreApplication::translate with the same context.
#define KELVARO_TR_NOOP(context, text) text
